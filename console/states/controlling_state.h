#pragma once
// State 102: the level that controls the temperature. Its four monitors turn
// set-point requests and stability into events; the levels below freeze them
// during a transition and release them after it.

#include "console/monitors/monitors.h"
#include "console/states/root_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCControllingStateMonitors {
    std::unique_ptr<TCUserTempMonitor> UserTempMonitor;
    std::unique_ptr<TCChangeSetPointMonitor> ChangeSetPointMonitor;
    std::unique_ptr<TCOverrideSetPointMonitor> OverrideSetPointMonitor;
    std::unique_ptr<TCStabilityMonitor> StabilityMonitor;
    static const states::TLevelMonitors<TCControllingStateMonitors> kLevel;
};

class TCControllingState : public states::TLevel<TCRootState, 102, TCControllingStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;

    // A transition starts: the temperature counts as not stable, ordinary
    // set-point changes wait, a new set point aborts the transition.
    void Freeze();
    // The transition ended: set points are taken again.
    void Unfreeze();
    // Writes the pending set point to the hardware and clears it.
    void ApplySetPoint();
};
