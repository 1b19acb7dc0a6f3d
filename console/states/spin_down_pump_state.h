#pragma once
// State 107: slows and stops the turbo pump before the shut-down completes.

#include "console/monitors/monitors.h"
#include "console/states/standby_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCSpinDownPumpStateMonitors {
    std::unique_ptr<TCSpinDownPumpMonitor> SpinDownPumpMonitor;
    static const states::TLevelMonitors<TCSpinDownPumpStateMonitors> kLevel;
};

class TCSpinDownPumpState : public states::TLevel<TCStandByState, 107, TCSpinDownPumpStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
