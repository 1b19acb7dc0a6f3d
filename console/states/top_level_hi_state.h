#pragma once
// State 300: the host system's heater controls the temperature.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_entry_state.h"

#include <memory>

// The monitors of the level.
struct TCTopLevel_HiStateMonitors {
    std::unique_ptr<TCHiTempPumpMonitor> HiTempPumpMonitor;
    std::unique_ptr<TCTopLevel_HiMonitor> TopLevel_HiMonitor;
    static const states::TLevelMonitors<TCTopLevel_HiStateMonitors> kLevel;
};

class TCTopLevel_HiState : public states::TLevel<TCTopLevelEntryState, 300, TCTopLevel_HiStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
