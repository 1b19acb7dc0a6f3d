#pragma once
// State 303: the low temperature range.

#include "console/monitors/monitors.h"
#include "console/states/top_level_entry_state.h"

#include <memory>

class TCTopLevel_LoState : public TCTopLevelEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCTopLevel_LoState();
    // Builds the successor of theState; target is the class of the object being built.
    TCTopLevel_LoState(TCState& theState, const TCStateClass& target);
    ~TCTopLevel_LoState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCTopLevel_LoMonitor> TopLevel_LoMonitor;
};
