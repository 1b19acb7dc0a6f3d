/*
 * Chooses the heater level for the low range and moves between them: a set point across a boundary
 * starts a hand-over, the hand-over's TCDoneEvent lands on the heater it led to, and an abort
 * returns to the heater it left. On entry the hardware picks the first heater; other events go up.
 */
#include "console/states/low_temp_entry_state.h"

#include "console/he3_configuration.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/he3_to_sys_htr_ctrl_state.h"
#include "console/states/level_handling.h"
#include "console/states/sys_htr_ctrl_state.h"
#include "console/states/sys_to_he3_htr_ctrl_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit
// actions, then in the order of their entry tests.
const TLevelMonitors<TCLowTempEntryStateMonitors> TCLowTempEntryStateMonitors::kLevel{
    {Field<&TCLowTempEntryState::PumpMonitor>(5), Field<&TCLowTempEntryState::HighVacuumMonitor>()},
    {Entry<&TCLowTempEntryState::HighVacuumMonitor>(), Entry<&TCLowTempEntryState::PumpMonitor>()}};

std::unique_ptr<TCState> TCLowTempEntryState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCSetPointTooHighEvent: {
        // A set point exactly at the boundary stays in this range: the high
        // range takes only what lies above it.
        const double sp = User().GetSetPoint();
        // Example with illustrative points 2 and 10: a warm set point of 5 hands over to the
        // system heater unless already there, while 12 or 1 goes to the parent.
        if (sp <= c.LowToHiTransPoint && sp >= c.OffHe3HtrCtrlTransPoint && !IsA(TCSysHtrCtrlState::Class()))
            return GoTo<TCHe3ToSysHtrCtrlState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    }
    case TCUserSetCoolEvent:
    case TCSetPointTooLowEvent: {
        const double sp = User().GetSetPoint();
        if (sp <= c.OnHe3HtrCtrlTransPoint && !IsA(TCHe3HtrCtrlState::Class()))
            return GoTo<TCSysToHe3HtrCtrlState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    }
    case TCInitializeEvent:
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        // A system already using the helium-3 thermometer stays on the system heater even with the
        // helium-3 PID on; the system heater is also the fallback.
        if (hw.GetSystemUsingHe3Thermometer())
            return GoTo<TCSysHtrCtrlState>(*this, theEvent);
        if (hw.GetHe3PIDEnabled())
            return GoTo<TCHe3HtrCtrlState>(*this, theEvent);
        return GoTo<TCSysHtrCtrlState>(*this, theEvent);
    case TCDoneEvent:
        if (IsA(TCHe3ToSysHtrCtrlState::Class()))
            return GoTo<TCSysHtrCtrlState>(*this, theEvent);
        if (IsA(TCSysToHe3HtrCtrlState::Class()))
            return GoTo<TCHe3HtrCtrlState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    case TCAbortEvent:
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        // The heater level built next sees an initialise event and runs its entry tests; outside a
        // hand-over no state is built and the rewritten event returns to the caller.
        theEvent = TCInitializeEvent;
        if (IsA(TCSysToHe3HtrCtrlState::Class()))
            return GoTo<TCSysHtrCtrlState>(*this, theEvent);
        if (IsA(TCHe3ToSysHtrCtrlState::Class()))
            return GoTo<TCHe3HtrCtrlState>(*this, theEvent);
        return nullptr;
    default: return Super::EvolveState(theEvent);
    }
}
