#pragma once
// State 503: the host system's heater controls with the helium-3 thermometer.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCSysHtrCtrlStateMonitors {
    std::unique_ptr<TCSysHtrCtrlMonitor> SysHtrCtrlMonitor;
    static const states::TLevelMonitors<TCSysHtrCtrlStateMonitors> kLevel;
};

class TCSysHtrCtrlState : public states::TLevel<TCLowTempEntryState, 503, TCSysHtrCtrlStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
