#pragma once
// State 501: hands the control from the helium-3 heater to the system heater.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCHe3ToSysHtrCtrlStateMonitors {
    std::unique_ptr<TCHe3ToSysHtrCtrlMonitor> He3ToSysHtrCtrlMonitor;
    static const states::TLevelMonitors<TCHe3ToSysHtrCtrlStateMonitors> kLevel;
};

class TCHe3ToSysHtrCtrlState : public states::TLevel<TCLowTempEntryState, 501, TCHe3ToSysHtrCtrlStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
