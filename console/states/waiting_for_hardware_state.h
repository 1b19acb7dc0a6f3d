/*
 * Declares the level numbered 100 under the root state. Its monitor set holds one hardware-waiting
 * monitor, which a static table describes to the level template, and EvolveState picks the state
 * that follows an event.
 */
#pragma once
// State 100: the hardware check.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCWaitingForHardwareStateMonitors {
    std::unique_ptr<TCWaitingForHardwareMonitor> WaitingForHardwareMonitor;
    static const states::TLevelMonitors<TCWaitingForHardwareStateMonitors> kLevel;
};

class TCWaitingForHardwareState : public states::TLevel<TCRootState, 100, TCWaitingForHardwareStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
