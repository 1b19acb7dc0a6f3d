#pragma once
// State 601: the helium-3 heater controls with helium-4 cooling only.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCNoHe3CoolingStateMonitors {
    std::unique_ptr<TCNoHe3CoolingMonitor> NoHe3CoolingMonitor;
    static const states::TLevelMonitors<TCNoHe3CoolingStateMonitors> kLevel;
};

class TCNoHe3CoolingState : public states::TLevel<TCHe3HtrCtrlState, 601, TCNoHe3CoolingStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
