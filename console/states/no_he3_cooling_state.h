#pragma once
// State 601: the helium-3 heater controls with helium-4 cooling only.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"

#include <memory>

class TCNoHe3CoolingState : public TCHe3HtrCtrlState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCNoHe3CoolingState();
    // Builds the successor of theState; target is the class of the object being built.
    TCNoHe3CoolingState(TCState& theState, const TCStateClass& target);
    ~TCNoHe3CoolingState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCNoHe3CoolingMonitor> NoHe3CoolingMonitor;
};
