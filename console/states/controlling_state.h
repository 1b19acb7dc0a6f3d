#pragma once
// State 102: the level that controls the temperature. Its four monitors turn
// set-point requests and stability into events; the levels below freeze them
// during a transition and release them after it.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"

#include <memory>

class TCControllingState : public TCRootState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCControllingState();
    // Builds the successor of theState; target is the class of the object being built.
    TCControllingState(TCState& theState, const TCStateClass& target);
    ~TCControllingState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    // A transition starts: the temperature counts as not stable, ordinary
    // set-point changes wait, a new set point aborts the transition.
    void Freeze();
    // The transition ended: set points are taken again.
    void Unfreeze();
    // Writes the pending set point to the hardware and clears it.
    void ApplySetPoint();

    std::unique_ptr<TCUserTempMonitor> UserTempMonitor;
    std::unique_ptr<TCChangeSetPointMonitor> ChangeSetPointMonitor;
    std::unique_ptr<TCOverrideSetPointMonitor> OverrideSetPointMonitor;
    std::unique_ptr<TCStabilityMonitor> StabilityMonitor;
};
