/*
 * Top of the state tree: creates or inherits the root monitor, reports the state's path and ID,
 * and handles what the levels below pass up. Shut-down and probe-out lead to stand-by, a start
 * re-runs hardware setup through the waiting level, and each TCDoneEvent steps the chain stand-by,
 * waiting for hardware, initialise hardware, controlling. A pump failure is reported and restarts
 * the pump at a bounded rate.
 */
#include "console/states/root_state.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "console/states/controlling_state.h"
#include "console/states/initialize_hardware_state.h"
#include "console/states/standby_state.h"
#include "console/states/state_support.h"
#include "console/states/waiting_for_hardware_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCRootState::Class() {
    // ID 0 with no parent class marks the root of the tree.
    static const TCStateClass c{0, nullptr};
    return c;
}

// The root's monitor, there for the whole life of the machine.
const TLevelMonitors<TCRootStateMonitors> TCRootStateMonitors::kLevel{{Field<&TCRootState::RootMonitor>()}};

TCRootState::TCRootState() {
    EnsureTheMonitorList();
    kLevel.Create(*this);
    if (THe3_Base* hw = theHe3Hardware(); hw && !hw->GetRedirectionsEnabled())
        hw->SetRedirectionsEnabled(true);
}

TCRootState::TCRootState(TCState& theState, const TCStateClass& target) {
    // The old state finishes its levels up to the target before its monitors are taken over.
    theState.FinalizeUpTo(target);
    if (auto* old = dynamic_cast<TCRootState*>(&theState)) {
        // The pump restart time carries over with the monitors, so the restart limit holds across
        // state changes.
        kLevel.Take(*this, *old);
        m_dPumpResetTime = old->m_dPumpResetTime;
    }
    if (!RootMonitor)
        kLevel.Create(*this);
}

QString TCRootState::GetStateNumber() const { return StateClass().Path(); }
QString TCRootState::GetStateID() const { return QString::number(StateClass().ID); }

TCRootState::~TCRootState() { kLevel.Release(*this); }

void TCRootState::FinalizeUpTo(const TCStateClass&) { finalized = true; }

std::unique_ptr<TCState> TCRootState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    switch (theEvent) {
    case TCShutDownEvent:
    case TCProbeOutEvent:
    case TCHe3ShutDownEvent:
        if (IsA(TCStandByState::Class()))
            return Consume(theEvent);
        return GoTo<TCStandByState>(*this, theEvent);
    case TCStartEvent:
    case TCInitHardwareErrorEvent:
        // The hardware is initialised again; the entry test's answer is not used.
        EntryTests();
        if (IsA(TCWaitingForHardwareState::Class())) {
            // Already waiting, the event is rewritten to initialise instead of building the level
            // again.
            theEvent = TCInitializeEvent;
            return nullptr;
        }
        return GoTo<TCWaitingForHardwareState>(*this, theEvent);
    case TCInitializeEvent: {
        const TCEvent e = EntryTests();
        // A quiet entry test goes to stand-by; any answer replaces the event for the next pass.
        if (e == TCNoEvent)
            return GoTo<TCStandByState>(*this, theEvent);
        theEvent = e;
        return nullptr;
    }
    case TCKYROFailureEvent:
    case TCRetryEvent:
    case TCReInitializeEvent:
    case TCInconsistentStateEvent: theEvent = TCInitializeEvent; return nullptr;
    case TCPumpFailureEvent: {
        const QString text = QStringLiteral("Pump Failure\\r") + hw.ReadPumpStatusString();
        User().SendMessage(TCInitializeEvent, text);
        ShowError(TCPumpFailureEvent, text);
        theEvent = TCInitializeEvent;
        if (hw.GetPumpState() == PumpFailure) {
            // At most one restart every 10 s, however often the failure is reported.
            const double now = NowDays();
            // 0.000116 days is about 10.02 s: after a restart at 0.5 days, the next one waits
            // until past 0.500116.
            if (m_dPumpResetTime == 0.0 || now - 0.000116 > m_dPumpResetTime) {
                hw.StopPump();
                // A clock reading of zero is stored as 1e-12 so it is not taken for "none yet".
                m_dPumpResetTime = now > 0.0 ? now : 1e-12;
                // Above the turbo transition temperature the pump stays stopped; below it, it
                // restarts after a one-second pause.
                if (hw.GetTemperature() < Config().OnTurboPumpTransPoint) {
                    WaitMs(1000);
                    hw.StartPump();
                }
            }
        }
        return nullptr;
    }
    case TCDoneEvent:
        if (IsA(TCStandByState::Class()))
            return GoTo<TCWaitingForHardwareState>(*this, theEvent);
        if (IsA(TCWaitingForHardwareState::Class()))
            return GoTo<TCInitializeHardwareState>(*this, theEvent);
        if (IsA(TCInitializeHardwareState::Class()))
            return GoTo<TCControllingState>(*this, theEvent);
        // A TCDoneEvent from any other class is only reported to the user.
        User().SendMessage(TCUserMessageEvent, QStringLiteral("Unhandled TCDone Event"));
        theEvent = TCUserMessageEvent;
        return nullptr;
    case TCHighVacuumFailureEvent: {
        const QString text = QStringLiteral("Irrecoverable vacuum failure while doing low temperatures!");
        User().SendMessage(TCInitializeEvent, text);
        ShowError(TCHighVacuumFailureEvent, text);
        return GoTo<TCStandByState>(*this, theEvent);
    }
    case TCHe3LeakedOutEvent: return GoTo<TCStandByState>(*this, theEvent);
    default: return Consume(theEvent);
    }
}
