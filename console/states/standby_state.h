#pragma once
// State 103: out of temperature control.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"

#include <memory>

class TCStandByState : public TCRootState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCStandByState();
    // Builds the successor of theState; target is the class of the object being built.
    TCStandByState(TCState& theState, const TCStateClass& target);
    ~TCStandByState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCStandByMonitor> StandByMonitor;
};
