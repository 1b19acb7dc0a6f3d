#pragma once
// State 501: hands the control from the helium-3 heater to the system heater.

#include "console/monitors/monitors.h"
#include "console/states/low_temp_entry_state.h"

#include <memory>

class TCHe3ToSysHtrCtrlState : public TCLowTempEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCHe3ToSysHtrCtrlState();
    // Builds the successor of theState; target is the class of the object being built.
    TCHe3ToSysHtrCtrlState(TCState& theState, const TCStateClass& target);
    ~TCHe3ToSysHtrCtrlState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCHe3ToSysHtrCtrlMonitor> He3ToSysHtrCtrlMonitor;
};
