/*
 * Declares level 103 directly below the root, with one stand-by monitor listed in the static table
 * kLevel, and overrides EvolveState for its event handling.
 */
#pragma once
// State 103: out of temperature control.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCStandByStateMonitors {
    std::unique_ptr<TCStandByMonitor> StandByMonitor;
    static const states::TLevelMonitors<TCStandByStateMonitors> kLevel;
};

class TCStandByState : public states::TLevel<TCRootState, 103, TCStandByStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
