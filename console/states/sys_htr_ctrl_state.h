#pragma once
// State 503: the host system's heater controls with the helium-3 thermometer.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"

#include <memory>

class TCSysHtrCtrlState : public TCLowTempEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCSysHtrCtrlState();
    // Builds the successor of theState; target is the class of the object being built.
    TCSysHtrCtrlState(TCState& theState, const TCStateClass& target);
    ~TCSysHtrCtrlState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCSysHtrCtrlMonitor> SysHtrCtrlMonitor;
};
