#pragma once
// State 500: the insert's helium-3 heater controls the temperature.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCHe3HtrCtrlStateMonitors {
    std::unique_ptr<TCHe3HtrCtrlMonitor> He3HtrCtrlMonitor;
    static const states::TLevelMonitors<TCHe3HtrCtrlStateMonitors> kLevel;
};

class TCHe3HtrCtrlState : public states::TLevel<TCLowTempEntryState, 500, TCHe3HtrCtrlStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
