#pragma once
// State 405: the low range; chooses between the system heater and the
// helium-3 heater and watches the pump and the high vacuum.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_lo_state.h"

#include <memory>

// The monitors of the level.
struct TCLowTempEntryStateMonitors {
    std::unique_ptr<TCPumpMonitor> PumpMonitor;
    std::unique_ptr<TCHighVacuumMonitor> HighVacuumMonitor;
    static const states::TLevelMonitors<TCLowTempEntryStateMonitors> kLevel;
};

class TCLowTempEntryState : public states::TLevel<TCTopLevel_LoState, 405, TCLowTempEntryStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
