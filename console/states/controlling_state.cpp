/*
 * Handles the events of the level that controls the temperature. Set-point events write the
 * pending set point to the hardware through ApplySetPoint. Stability events set the hardware's
 * temperature status to chasing, stable or near. Initialize runs the entry tests and falls back to
 * the top-level entry state when they fail. Freeze and Unfreeze switch between the change and
 * override set-point monitors and force or release the stability monitor's unstable event. Any
 * other event goes on to the root level.
 */
#include "console/states/controlling_state.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "console/states/level_handling.h"
#include "console/states/top_level_entry_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them, then in the order of
// their exit actions, then of their entry tests: the user temperature's runs,
// only the set point's answer counts.
const TLevelMonitors<TCControllingStateMonitors> TCControllingStateMonitors::kLevel{
    {Field<&TCControllingState::UserTempMonitor>(), Field<&TCControllingState::StabilityMonitor>(),
     Field<&TCControllingState::OverrideSetPointMonitor>(), Field<&TCControllingState::ChangeSetPointMonitor>()},
    {Field<&TCControllingState::UserTempMonitor>(), Field<&TCControllingState::ChangeSetPointMonitor>(),
     Field<&TCControllingState::OverrideSetPointMonitor>(), Field<&TCControllingState::StabilityMonitor>()},
    {Entry<&TCControllingState::UserTempMonitor>(TEntryAnswer::NotUsed),
     Entry<&TCControllingState::ChangeSetPointMonitor>()}};

std::unique_ptr<TCState> TCControllingState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    switch (theEvent) {
    case TCUserSetWarmEvent:
    // A set point from the user or from a host redirect is written at once and the event is
    // consumed, so the levels above never see it.
    case TCUserSetCoolEvent: ApplySetPoint(); return Consume(theEvent);
    case TCWentUnstableEvent:
    case TCPumpSpeedUnstableEvent: hw.SetTemperatureStatus(tsChasing); return Consume(theEvent);
    case TCGotStableEvent:
        // When the hardware reports a new set point, the stable status is not set. Instead the
        // redirect's set point, ramp time and approach code go into the user object. The flag then
        // makes ApplySetPoint take the hardware's main set point.
        if (hw.GetResetHaveNewSetPoint()) {
            // A host redirect arrived meanwhile: it is a new request, not stability.
            TUser& user = User();
            user.SetSetPoint(hw.GetUserSetPoint());
            user.RampTime = hw.RequestedRampTime;
            user.ApproachCode = hw.RequestedApproachCode;
            user.m_bRedirectSetpoint = true;
        } else {
            hw.SetTemperatureStatus(tsStable);
        }
        return Consume(theEvent);
    case TCWithinRailsEvent: hw.SetTemperatureStatus(tsNear); return Consume(theEvent);
    case TCInitializeEvent:
        // Overrides wait for a transition that freezes the level.
        Disable(OverrideSetPointMonitor.get());
        // When the entry tests pass, the root level goes on initialising. Otherwise the pending
        // events are dropped and the engine moves to the top-level entry state.
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        ClearEvents();
        return GoTo<TCTopLevelEntryState>(*this, theEvent);
    default: return Super::EvolveState(theEvent);
    }
}

void TCControllingState::Freeze() {
    // The forced event keeps instability reported until Unfreeze stops it. ClearEvents drops what
    // was queued before the freeze.
    StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
    Disable(ChangeSetPointMonitor.get());
    Enable(OverrideSetPointMonitor.get());
    ClearEvents();
}

void TCControllingState::Unfreeze() {
    Enable(ChangeSetPointMonitor.get());
    Disable(OverrideSetPointMonitor.get());
    StabilityMonitor->StopForcingEvent();
}

void TCControllingState::ApplySetPoint() {
    THe3_Base& hw = Hardware();
    TUser& user = User();
    const float main = hw.ReadMainTemperatureSetpoint();
    // A redirect writes the hardware's main set point, for example 1.5, whatever the user holds.
    // Otherwise the user's own set point is written.
    const float value = user.m_bRedirectSetpoint ? main : user.GetSetPoint();
    const qint32 type = He3HardwareType();
    // For types 2 and 3, the write is skipped when the helium-3 PID is already on with exactly
    // this value, compared as double. Other types always write.
    if (type == 2 || type == 3) {
        if (!(hw.GetHe3PIDEnabled() && hw.GetHe3TempSetPoint() == static_cast<double>(value)))
            hw.SetActiveTempSetPoint(value);
    } else {
        hw.SetActiveTempSetPoint(value);
    }
    hw.RequestedRampTime = user.RampTime;
    hw.RequestedApproachCode = user.ApproachCode;
    hw.SetTemperatureStatus(tsChasing);
    // Both flags are cleared only after the hardware write, so the request counts as handled only
    // once it is applied.
    user.ResetHaveSetPointFlag();
    user.m_bRedirectSetpoint = false;
}
