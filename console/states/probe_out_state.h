#pragma once
// State 104: the probe is out; waits for it to be inserted again.

#include "console/monitors/monitors.h"
#include "console/states/standby_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCProbeOutStateMonitors {
    std::unique_ptr<TCProbeOutMonitor> ProbeOutMonitor;
    static const states::TLevelMonitors<TCProbeOutStateMonitors> kLevel;
};

class TCProbeOutState : public states::TLevel<TCStandByState, 104, TCProbeOutStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
