#pragma once
// State 401: the host system's heater with the slow response (high vacuum).

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_hi_state.h"

#include <memory>

// The monitors of the level.
struct TCControlSystemHtr_SlowStateMonitors {
    std::unique_ptr<TCControlSystemHtr_SlowMonitor> ControlSystemHtr_SlowMonitor;
    static const states::TLevelMonitors<TCControlSystemHtr_SlowStateMonitors> kLevel;
};

class TCControlSystemHtr_SlowState
    : public states::TLevel<TCTopLevel_HiState, 401, TCControlSystemHtr_SlowStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
