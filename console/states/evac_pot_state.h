#pragma once
// State 604: evacuates the helium-3 pot before circulation starts again.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"

#include <memory>

class TCEvacPotState : public TCHe3HtrCtrlState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCEvacPotState();
    // Builds the successor of theState; target is the class of the object being built.
    TCEvacPotState(TCState& theState, const TCStateClass& target);
    ~TCEvacPotState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCEvacPotMonitor> EvacPotMonitor;
};
