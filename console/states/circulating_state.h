#pragma once
// State 600: helium-3 circulates; the pump speed follows the set point.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"

#include <memory>

class TCCirculatingState : public TCHe3HtrCtrlState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCCirculatingState();
    // Builds the successor of theState; target is the class of the object being built.
    TCCirculatingState(TCState& theState, const TCStateClass& target);
    ~TCCirculatingState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCPumpSpeedMonitor> PumpSpeedMonitor;
    std::unique_ptr<TCCirculatingMonitor> CirculatingMonitor;
    std::unique_ptr<TCBlockTempMonitor> BlockTempMonitor;
};
