/*
 * Routes events at the helium-3 heater-control level and chooses its sub-level from two things.
 * One is the user's set point measured against the configuration's transition points; the other is
 * which sub-level is current, tested with IsA. A warming set point leads through stop-circulating
 * or pot evacuation, and a cooling one starts circulation. Done, pot and time-out events move the
 * sequence on, and Abort steps back. A pump failure is reported, and a failed pump is restarted.
 * Unhandled events go to Super.
 */
#include "console/states/he3_htr_ctrl_state.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "console/states/circulating_state.h"
#include "console/states/evac_pot_state.h"
#include "console/states/level_handling.h"
#include "console/states/no_he3_cooling_state.h"
#include "console/states/one_shot_state.h"
#include "console/states/start_circulating_state.h"
#include "console/states/stop_circulating_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCHe3HtrCtrlStateMonitors> TCHe3HtrCtrlStateMonitors::kLevel{
    {Field<&TCHe3HtrCtrlState::He3HtrCtrlMonitor>(4)}};

std::unique_ptr<TCState> TCHe3HtrCtrlState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCUserSetWarmEvent: {
        const double sp = User().GetSetPoint();
        // The points are tested from the highest down. For example, with OffHe3HtrCtrlTransPoint
        // 10 and OffCircTransPoint 5, a set point of 6 stops circulation unless the level is
        // already without cooling.
        if (sp >= c.OffHe3HtrCtrlTransPoint)
            return Super::EvolveState(theEvent);
        if (sp >= c.OffCircTransPoint && !IsA(TCNoHe3CoolingState::Class()))
            return GoTo<TCStopCirculatingState>(*this, theEvent);
        if (sp >= c.OffPotTransPoint && !IsA(TCCirculatingState::Class()) && !IsA(TCNoHe3CoolingState::Class()))
            return GoTo<TCEvacPotState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    }
    case TCUserSetCoolEvent: {
        const double sp = User().GetSetPoint();
        // Cooling to OnCircTransPoint or below starts circulation, unless the level already
        // circulates or runs one shot.
        if (sp <= c.OnCircTransPoint && !IsA(TCCirculatingState::Class()) && !IsA(TCOneShotState::Class()))
            return GoTo<TCStartCirculatingState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    }
    case TCInitializeEvent:
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        // When the entry tests fail, the set point picks the first sub-level: no cooling at or
        // above OnCircTransPoint, start circulating below it.
        if (User().GetSetPoint() >= c.OnCircTransPoint)
            return GoTo<TCNoHe3CoolingState>(*this, theEvent);
        return GoTo<TCStartCirculatingState>(*this, theEvent);
    case TCPumpFailureEvent: {
        const QString text = QStringLiteral("Pump Failure while doing low temperatures\\r") + hw.ReadPumpStatusString();
        User().SendMessage(TCRetryEvent, text);
        ShowError(TCPumpFailureEvent, text);
        // Without helium-3 cooling, the failure is dropped. Otherwise theEvent becomes
        // TCRetryEvent and stays pending for the engine, since nullptr means no transition.
        if (IsA(TCNoHe3CoolingState::Class())) {
            theEvent = TCNoEvent;
        } else {
            LogComment(QStringLiteral("Pump Error while He3 PID active"));
            theEvent = TCRetryEvent;
        }
        // Only a pump in PumpFailure is stopped and started again, with 1000 ms between the two.
        if (hw.GetPumpState() == PumpFailure) {
            hw.StopPump();
            WaitMs(1000);
            hw.StartPump();
        }
        return nullptr;
    }
    case TCDoneEvent:
        // Done ends a step: starting or evacuating leads to circulating, stopping leads to no
        // cooling.
        if (IsA(TCStartCirculatingState::Class()) || IsA(TCEvacPotState::Class()))
            return GoTo<TCCirculatingState>(*this, theEvent);
        if (IsA(TCStopCirculatingState::Class()))
            return GoTo<TCNoHe3CoolingState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    case TCPotNearEmptyEvent:
    case TCPotDidntGoEmptyEvent: return GoTo<TCCirculatingState>(*this, theEvent);
    case TCTimeOutEvent:
        // A time-out moves to one shot only from circulating.
        if (IsA(TCCirculatingState::Class()))
            return GoTo<TCOneShotState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    case TCAbortEvent:
        // Abort re-enables ordinary set-point changes and initialises the sub-level it steps back
        // to: start leads to no cooling, stop to circulating, and evacuation to one shot. Any
        // other sub-level keeps the Initialize event pending with no transition.
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        theEvent = TCInitializeEvent;
        if (IsA(TCStartCirculatingState::Class()))
            return GoTo<TCNoHe3CoolingState>(*this, theEvent);
        if (IsA(TCStopCirculatingState::Class()))
            return GoTo<TCCirculatingState>(*this, theEvent);
        if (IsA(TCEvacPotState::Class()))
            return GoTo<TCOneShotState>(*this, theEvent);
        return nullptr;
    // Pump-speed requests end here, so the levels above never receive them.
    case TCSetPumpSpeedEvent: return Consume(theEvent);
    case TCTemperatureAbortedEvent:
        // The direct set point goes to KYROTempForHe3Cooling's value for this hardware before
        // Super handles the abort.
        hw.SetDirectTemperatureSetPoint(KYROTempForHe3Cooling(hw));
        return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
