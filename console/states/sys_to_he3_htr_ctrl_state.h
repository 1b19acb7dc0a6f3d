#pragma once
// State 502: hands the control from the system heater to the helium-3 heater.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCSysToHe3HtrCtrlStateMonitors {
    std::unique_ptr<TCSysToHe3HtrCtrlMonitor> SysToHe3HtrCtrlMonitor;
    static const states::TLevelMonitors<TCSysToHe3HtrCtrlStateMonitors> kLevel;
};

class TCSysToHe3HtrCtrlState : public states::TLevel<TCLowTempEntryState, 502, TCSysToHe3HtrCtrlStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
