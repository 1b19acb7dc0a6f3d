#pragma once
// State 101: waits for steady helium-3 thermometer readings.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCInitializeHardwareStateMonitors {
    std::unique_ptr<TCInitializeHardwareMonitor> InitializeHardwareMonitor;
    static const states::TLevelMonitors<TCInitializeHardwareStateMonitors> kLevel;
};

class TCInitializeHardwareState : public states::TLevel<TCRootState, 101, TCInitializeHardwareStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
