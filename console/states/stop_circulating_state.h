#pragma once
// State 602: stops the circulation; the pot is burnt empty first.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCStopCirculatingStateMonitors {
    std::unique_ptr<TCStopCirculatingMonitor> StopCirculatingMonitor;
    static const states::TLevelMonitors<TCStopCirculatingStateMonitors> kLevel;
};

class TCStopCirculatingState : public states::TLevel<TCHe3HtrCtrlState, 602, TCStopCirculatingStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
