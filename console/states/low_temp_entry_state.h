#pragma once
// State 405: the low range; chooses between the system heater and the
// helium-3 heater and watches the pump and the high vacuum.

#include "console/monitors/monitors.h"
#include "console/states/top_level_lo_state.h"

#include <memory>

class TCLowTempEntryState : public TCTopLevel_LoState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCLowTempEntryState();
    // Builds the successor of theState; target is the class of the object being built.
    TCLowTempEntryState(TCState& theState, const TCStateClass& target);
    ~TCLowTempEntryState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCPumpMonitor> PumpMonitor;
    std::unique_ptr<TCHighVacuumMonitor> HighVacuumMonitor;
};
