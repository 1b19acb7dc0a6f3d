#pragma once
// State 107: slows and stops the turbo pump before the shut-down completes.

#include "console/monitors/monitors.h"
#include "console/states/standby_state.h"

#include <memory>

class TCSpinDownPumpState : public TCStandByState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCSpinDownPumpState();
    // Builds the successor of theState; target is the class of the object being built.
    TCSpinDownPumpState(TCState& theState, const TCStateClass& target);
    ~TCSpinDownPumpState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCSpinDownPumpMonitor> SpinDownPumpMonitor;
};
