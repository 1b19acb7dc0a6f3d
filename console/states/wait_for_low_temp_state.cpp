/*
 * Handles the waiting step of the high-to-low sequence. Test events poll the monitor list, entry
 * goes through EnterLevel with Freeze, and done or abort stops the stability monitor's forcing
 * before the event passes on.
 */
#include "console/states/wait_for_low_temp_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCWaitForLowTempStateMonitors> TCWaitForLowTempStateMonitors::kLevel{
    {Field<&TCWaitForLowTempState::WaitForLowTempMonitor>()}};

std::unique_ptr<TCState> TCWaitForLowTempState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel(*this, theEvent, [this] { Freeze(); });
    case TCDoneEvent:
        StabilityMonitor->StopForcingEvent();
        // Done also restores change monitoring before the parent moves on to the low range.
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        return Super::EvolveState(theEvent);
    case TCAbortEvent: StabilityMonitor->StopForcingEvent(); return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
