#pragma once
// State 600: helium-3 circulates; the pump speed follows the set point.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCCirculatingStateMonitors {
    std::unique_ptr<TCPumpSpeedMonitor> PumpSpeedMonitor;
    std::unique_ptr<TCCirculatingMonitor> CirculatingMonitor;
    std::unique_ptr<TCBlockTempMonitor> BlockTempMonitor;
    static const states::TLevelMonitors<TCCirculatingStateMonitors> kLevel;
};

class TCCirculatingState : public states::TLevel<TCHe3HtrCtrlState, 600, TCCirculatingStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
