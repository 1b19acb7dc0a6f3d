#pragma once
// State 402: cools the system to the temperature where high vacuum can start.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_hi_to_lo_state.h"

#include <memory>

// The monitors of the level.
struct TCHiToLo_GotoTempForHighVacStateMonitors {
    std::unique_ptr<TCHiToLo_GotoTempFOrHighVacMonitor> HiToLo_GotoTempForHighVacMonitor;
    static const states::TLevelMonitors<TCHiToLo_GotoTempForHighVacStateMonitors> kLevel;
};

class TCHiToLo_GotoTempForHighVacState
    : public states::TLevel<TCTopLevel_HiToLoState, 402, TCHiToLo_GotoTempForHighVacStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
