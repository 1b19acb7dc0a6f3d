#pragma once
// State 100: the hardware check.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"

#include <memory>

class TCWaitingForHardwareState : public TCRootState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCWaitingForHardwareState();
    // Builds the successor of theState; target is the class of the object being built.
    TCWaitingForHardwareState(TCState& theState, const TCStateClass& target);
    ~TCWaitingForHardwareState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCWaitingForHardwareMonitor> WaitingForHardwareMonitor;
};
