#pragma once
// State 400: the host system's heater with the fast response.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_hi_state.h"

#include <memory>

// The monitors of the level.
struct TCControlSystemHtr_FastStateMonitors {
    std::unique_ptr<TCControlSystemHtr_FastMonitor> ControlSystemHtr_FastMonitor;
    static const states::TLevelMonitors<TCControlSystemHtr_FastStateMonitors> kLevel;
};

class TCControlSystemHtr_FastState
    : public states::TLevel<TCTopLevel_HiState, 400, TCControlSystemHtr_FastStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
