#pragma once
// State 502: hands the control from the system heater to the helium-3 heater.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"

#include <memory>

class TCSysToHe3HtrCtrlState : public TCLowTempEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCSysToHe3HtrCtrlState();
    // Builds the successor of theState; target is the class of the object being built.
    TCSysToHe3HtrCtrlState(TCState& theState, const TCStateClass& target);
    ~TCSysToHe3HtrCtrlState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCSysToHe3HtrCtrlMonitor> SysToHe3HtrCtrlMonitor;
};
