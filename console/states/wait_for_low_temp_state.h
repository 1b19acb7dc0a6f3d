#pragma once
// State 404: waits for the low temperature with the chamber at high vacuum.

#include "console/monitors/monitors.h"
#include "console/states/top_level_hi_to_lo_state.h"

#include <memory>

class TCWaitForLowTempState : public TCTopLevel_HiToLoState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCWaitForLowTempState();
    // Builds the successor of theState; target is the class of the object being built.
    TCWaitForLowTempState(TCState& theState, const TCStateClass& target);
    ~TCWaitForLowTempState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCWaitForLowTempMonitor> WaitForLowTempMonitor;
};
