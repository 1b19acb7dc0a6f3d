#pragma once
// State 605: one-shot operation; the condensed charge evaporates without refill.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"

#include <memory>

class TCOneShotState : public TCHe3HtrCtrlState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCOneShotState();
    // Builds the successor of theState; target is the class of the object being built.
    TCOneShotState(TCState& theState, const TCStateClass& target);
    ~TCOneShotState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCPumpSpeedMonitor> PumpSpeedMonitor;
    std::unique_ptr<TCEvacSupplyMonitor> EvacSupplyMonitor;
    std::unique_ptr<TCOneShotMonitor> OneShotMonitor;
};
