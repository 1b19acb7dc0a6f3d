#pragma once
// State 500: the insert's helium-3 heater controls the temperature.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"

#include <memory>

class TCHe3HtrCtrlState : public TCLowTempEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCHe3HtrCtrlState();
    // Builds the successor of theState; target is the class of the object being built.
    TCHe3HtrCtrlState(TCState& theState, const TCStateClass& target);
    ~TCHe3HtrCtrlState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCHe3HtrCtrlMonitor> He3HtrCtrlMonitor;
};
