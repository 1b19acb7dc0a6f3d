#pragma once
// State 403: pumps the sample chamber to high vacuum.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_hi_to_lo_state.h"

#include <memory>

// The monitors of the level.
struct TCHiToLo_AchieveHiVacStateMonitors {
    std::unique_ptr<TCHiToLo_AchieveHiVacMonitor> HiToLo_AchieveHiVacMonitor;
    static const states::TLevelMonitors<TCHiToLo_AchieveHiVacStateMonitors> kLevel;
};

class TCHiToLo_AchieveHiVacState
    : public states::TLevel<TCTopLevel_HiToLoState, 403, TCHiToLo_AchieveHiVacStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
