#pragma once
// State 104: the probe is out; waits for it to be inserted again.

#include "console/monitors/monitors.h"
#include "console/states/standby_state.h"

#include <memory>

class TCProbeOutState : public TCStandByState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCProbeOutState();
    // Builds the successor of theState; target is the class of the object being built.
    TCProbeOutState(TCState& theState, const TCStateClass& target);
    ~TCProbeOutState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCProbeOutMonitor> ProbeOutMonitor;
};
