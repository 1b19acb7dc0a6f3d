#pragma once
// State 101: waits for steady helium-3 thermometer readings.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"

#include <memory>

class TCInitializeHardwareState : public TCRootState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCInitializeHardwareState();
    // Builds the successor of theState; target is the class of the object being built.
    TCInitializeHardwareState(TCState& theState, const TCStateClass& target);
    ~TCInitializeHardwareState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCInitializeHardwareMonitor> InitializeHardwareMonitor;
};
