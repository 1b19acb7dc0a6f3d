#pragma once
// State 603: condenses helium-3 into the pot and starts circulating it.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCStartCirculatingStateMonitors {
    std::unique_ptr<TCStartCirculatingMonitor> StartCirculatingMonitor;
    static const states::TLevelMonitors<TCStartCirculatingStateMonitors> kLevel;
};

class TCStartCirculatingState : public states::TLevel<TCHe3HtrCtrlState, 603, TCStartCirculatingStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
