#pragma once
// State 404: waits for the low temperature with the chamber at high vacuum.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_hi_to_lo_state.h"

#include <memory>

// The monitors of the level.
struct TCWaitForLowTempStateMonitors {
    std::unique_ptr<TCWaitForLowTempMonitor> WaitForLowTempMonitor;
    static const states::TLevelMonitors<TCWaitForLowTempStateMonitors> kLevel;
};

class TCWaitForLowTempState : public states::TLevel<TCTopLevel_HiToLoState, 404, TCWaitForLowTempStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
