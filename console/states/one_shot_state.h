#pragma once
// State 605: one-shot operation; the condensed charge evaporates without refill.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCOneShotStateMonitors {
    std::unique_ptr<TCPumpSpeedMonitor> PumpSpeedMonitor;
    std::unique_ptr<TCEvacSupplyMonitor> EvacSupplyMonitor;
    std::unique_ptr<TCOneShotMonitor> OneShotMonitor;
    static const states::TLevelMonitors<TCOneShotStateMonitors> kLevel;
};

class TCOneShotState : public states::TLevel<TCHe3HtrCtrlState, 605, TCOneShotStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
