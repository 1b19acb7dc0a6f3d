#pragma once
// State 200: selects the temperature range.

#include "console/monitors/monitors.h"
#include "console/states/controlling_state.h"

#include <memory>

class TCTopLevelEntryState : public TCControllingState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCTopLevelEntryState();
    // Builds the successor of theState; target is the class of the object being built.
    TCTopLevelEntryState(TCState& theState, const TCStateClass& target);
    ~TCTopLevelEntryState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCTopLevelEntryMonitor> TopLevelEntryMonitor;
};
