/*
 * Handles the range-selection level's events for every state below it. A set point change goes
 * from the high range to the high-to-low sequence when the set point falls below
 * HiToLowTransPoint. It goes from the low range to the high range when the set point rises above
 * LowToHiTransPoint. Otherwise the change passes to the parent level. When the level is entered,
 * the temperature picks the range, and recovery events reset set points before a range is entered
 * again.
 */
#include "console/states/top_level_entry_state.h"

#include "console/he3_configuration.h"
#include "console/states/level_handling.h"
#include "console/states/top_level_hi_state.h"
#include "console/states/top_level_hi_to_lo_state.h"
#include "console/states/top_level_lo_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCTopLevelEntryStateMonitors> TCTopLevelEntryStateMonitors::kLevel{
    {Field<&TCTopLevelEntryState::TopLevelEntryMonitor>()}};

std::unique_ptr<TCState> TCTopLevelEntryState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent: {
        const double sp = User().GetSetPoint();
        // The checks use IsA, so they hold for any state below the high or low level. A set point
        // between the two transition points changes nothing here.
        if (sp < c.HiToLowTransPoint && IsA(TCTopLevel_HiState::Class()))
            return GoTo<TCTopLevel_HiToLoState>(*this, theEvent);
        if (sp > c.LowToHiTransPoint && IsA(TCTopLevel_LoState::Class()))
            return GoTo<TCTopLevel_HiState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    }
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent:
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        // With transition points 1.5 and 2.5 the midpoint is 2.0: at 2.0 or below the low range
        // starts, above it the high range.
        if (hw.GetTemperature() <= (c.HiToLowTransPoint + c.LowToHiTransPoint) / 2)
            return GoTo<TCTopLevel_LoState>(*this, theEvent);
        return GoTo<TCTopLevel_HiState>(*this, theEvent);
    case TCDoneEvent:
        if (IsA(TCTopLevel_HiToLoState::Class()))
            return GoTo<TCTopLevel_LoState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    case TCAbortEvent:
        // Change monitoring is restored and override monitoring stopped. Only the high-to-low
        // sequence goes back to the high range; any other state stays, with TCInitializeEvent as
        // its event.
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        theEvent = TCInitializeEvent;
        if (IsA(TCTopLevel_HiToLoState::Class()))
            return GoTo<TCTopLevel_HiState>(*this, theEvent);
        return nullptr;
    case TCHighVacuumLostEvent: {
        TUser& user = User();
        // The user's set point is saved before the direct set point is forced to
        // LowToHiTransPoint, and written back afterwards.
        const float sp = user.GetSetPoint();
        theEvent = TCInitializeEvent;
        hw.SetHe3PIDEnabled(false);
        hw.SetDirectTemperatureSetPoint(c.LowToHiTransPoint);
        user.SetSetPoint(sp);
        return GoTo<TCTopLevel_HiToLoState>(*this, theEvent);
    }
    case TCTemperatureAbortedEvent: {
        TUser& user = User();
        hw.SetActiveTempSetPoint(static_cast<float>(hw.SystemTemperature()));
        user.SetSetPoint(hw.GetActiveTempSetPoint());
        // The value is rounded to three significant digits, so 1.23456 becomes 1.23 and is shown
        // as 1.230.
        const double sp = QString::number(user.GetSetPoint(), 'g', 3).toDouble();
        user.SendMessage(TCUserMessageEvent, QStringLiteral("Abort: Temperature Set Point has been reset to ") +
                                                 QString::number(sp, 'f', 3));
        theEvent = TCUserMessageEvent;
        return nullptr;
    }
    default: return Super::EvolveState(theEvent);
    }
}
