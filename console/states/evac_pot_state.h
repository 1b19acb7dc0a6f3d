#pragma once
// State 604: evacuates the helium-3 pot before circulation starts again.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCEvacPotStateMonitors {
    std::unique_ptr<TCEvacPotMonitor> EvacPotMonitor;
    static const states::TLevelMonitors<TCEvacPotStateMonitors> kLevel;
};

class TCEvacPotState : public states::TLevel<TCHe3HtrCtrlState, 604, TCEvacPotStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
