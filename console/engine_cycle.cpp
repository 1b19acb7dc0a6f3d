/*
 * Drives the console's control loop one timer tick at a time. The first tick creates the state
 * engine and reports a failed start. Every later tick reads one hardware data point through
 * ReadPoint, so 24 ticks make a full cycle. After a full cycle, CheckFullCycle runs its checks,
 * Evolve advances the state engine until it waits for an event, operator messages go through the
 * error logger and a record goes to the diagnostics log. Counts of failures in a row lead to
 * warnings and, past a limit, to the crash or hardware failure handlers, which restart the engine
 * from its root state. Window effects go only through the hooks.
 */
#include "console/engine_cycle.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/log_fields.h"
#include "console/monitors/monitor_support.h"
#include "console/non_blocking_message_logic.h"
#include "console/session_bus_need.h"
#include "console/state_engine.h"
#include "console/states/he3_standby_state.h"
#include "console/states/root_state.h"
#include "console/states/standby_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"
#include "hostlink/diagnostics_log.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"
#include "platform/errors.h"

#include <array>
#include <cmath>

namespace {

// Kept in a function-local static so it exists before any window installs it; while it is empty,
// EngineButtonCaption does nothing.
std::function<void(const QString&)>& ButtonCaptionHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// One second as a fraction of a day, the unit TimeOfDay uses: 1/86400.
constexpr double kOneSecondDays = 1.0 / 86400.0;

// Time of day as a fraction of a day in [0, 1): at noon, 43200000 ms / 86400000 gives 0.5.
double TimeOfDay() { return platform::Clock().Now().time().msecsSinceStartOfDay() / 86400000.0; }

int SecondsSinceMidnight() {
    // Rounded to whole seconds, so 1500 ms after midnight gives 2; the spin-down countdown counts
    // in these.
    return static_cast<int>(std::lround(platform::Clock().Now().time().msecsSinceStartOfDay() / 1000.0));
}

// A failure's class name and message, which Text joins as "class; message" for the log and the
// warnings.
struct TFailure {
    QString ClassName;
    QString Message;
    QString Text() const { return ClassName + QStringLiteral("; ") + Message; }
};

// The program's own Exception type gives its class name and message; any other std::exception is
// labelled "Exception", with what() decoded in the local 8-bit encoding.
TFailure FailureOf(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return {ours->ClassName(), ours->Message()};
    return {QStringLiteral("Exception"), QString::fromLocal8Bit(e.what())};
}

// The class name that marks a failure of the host interface; ReadDataPoint counts these apart from
// hardware failures, and Evolve words their warning differently.
const QString kHostErrorClass = QStringLiteral("EOleSysError");

// A non-waiting warning that times out after 10, with help context 112.
void Warn(const QString& text) { theErrorLogger().SetError(112, WARNING_MESSAGE, text, 10, false); }

// Reads the operation of one data point; the back-end keeps the value for
// the monitors and the log.
void ReadPoint(THe3_Base& hw, int point) {
    // Points 0 to 23 make up the kDataPoints of a cycle; any other number, such as the 99 that a
    // failure event sets, reads nothing.
    switch (point) {
    case 0: hw.StrobeHeartbeat(); break;
    case 1: hw.ReadMainTemperatureSetpoint(); break;
    case 2: hw.GetHe3PIDEnabled(); break;
    case 3: hw.GetDirectTemperatureSetPoint(); break;
    case 4: hw.GetHe3TempSetPoint(); break;
    case 5: hw.GetSystemUsingHe3Thermometer(); break;
    case 6: hw.SystemTemperature(); break;
    case 7: hw.GetHe3Temperature(); break;
    case 8: hw.GetTemperatureStatus(); break;
    case 9: hw.SystemTemperatureStatus(); break;
    case 10: hw.GetHe3HeaterCurrent(); break;
    case 11: hw.GetHe3SupplyValveOpen(); break;
    case 12: hw.GetHe3ByPassValveOpen(); break;
    case 13: hw.GetHe3Pressure(); break;
    case 14: hw.GetPumpState(); break;
    case 15: hw.GetPumpSpeed(); break;
    case 16: hw.GetPumpTemperature(); break;
    case 17: hw.GetPumpCurrent(); break;
    case 18: hw.GetHe3ProbeInserted(); break;
    case 19: hw.ReadHeaterStatus(); break;
    case 20: hw.TimeTempHe3Stable(); break;
    case 21: hw.GetHe3ThermometerExcitation(); break;
    case 22: hw.ChamberStatus(); break;
    case 23: hw.He3ThermometerResistance(false); break;
    default: break;
    }
}

// Whether the configuration file holds a user calibration table that a CAN
// module ignores.
bool CheckKYROTempTable() {
    // Only hardware types 2, 3 and 4 are checked; any other type answers false without reading the
    // file.
    const qint32 type = He3HardwareType();
    if (type != 2 && type != 3 && type != 4)
        return false;
    // A configuration value that cannot be read counts as no table.
    try {
        return !ReadConfigValue(QStringLiteral("User Thermometer Calibration Table"), QStringLiteral("ResTempPairs"))
                    .isEmpty();
    } catch (...) {
        return false;
    }
}

// a.b.c.d as its four numbers; all zero unless four integers. Compared
// part by part: a weighted sum would let 1.10 outweigh 2.0.
std::array<int, 4> VersionParts(const QString& version) {
    const QStringList parts = QString(version).replace(QLatin1Char('.'), QLatin1Char(',')).split(QLatin1Char(','));
    std::array<int, 4> numbers{};
    // Any count of parts other than four gives all zeros.
    if (parts.size() != 4)
        return {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].trimmed().toInt(&ok);
        // A single part that is not an integer, such as in "1.2.x.4", also gives all zeros.
        if (!ok)
            return {};
    }
    return numbers;
}

} // namespace

void EngineButtonCaption(const QString& caption) {
    if (ButtonCaptionHook())
        ButtonCaptionHook()(caption);
}

void SetEngineButtonCaptionHook(std::function<void(const QString&)> hook) { ButtonCaptionHook() = std::move(hook); }

QString ConfigVersionText(const QString& version) {
    const THe3Configuration& c = He3Config();
    // Each piece starts with a carriage return, the character on which the error log splits an
    // entry into lines.
    QString text = c.ConfigFileID.isEmpty() ? QStringLiteral("\rID tag not found in config file")
                                            : QStringLiteral("\rConfig file ") + c.ConfigFileID;
    if (VersionParts(version) < VersionParts(c.MinProgVersion))
        text += QStringLiteral("\r       Config File seems to requiere software upgrade");
    return text;
}

TEngineCycle::TEngineCycle(TEngineTimer& timer, TEngineCycleHooks hooks) : m_timer(timer), m_hooks(std::move(hooks)) {}

double TEngineCycle::TickTimeOfDay() {
    const qint64 ms = platform::Clock().MonotonicMs();
    // The wall clock is read again on the first call, when the monotonic count went backwards, or
    // once a second has passed; otherwise the last reading is carried forward.
    if (m_iWallReadMs < 0 || ms < m_iWallReadMs || ms - m_iWallReadMs >= 1000) {
        m_dWallTimeOfDay = TimeOfDay();
        m_iWallReadMs = ms;
        return m_dWallTimeOfDay;
    }
    // Example: a reading of 0.5 taken 400 ms ago gives 0.5 + 400/86400000. A sum that reaches 1.0
    // wraps to the new day, as the wall clock would.
    const double t = m_dWallTimeOfDay + (ms - m_iWallReadMs) / 86400000.0;
    return t < 1.0 ? t : t - 1.0;
}

void TEngineCycle::Rearm(int ms) {
    // The requested interval passes through the platform's effective timer interval before the
    // timer starts.
    m_timer.SetInterval(platform::EffectiveTimerInterval(ms));
    m_timer.Start();
}

// Restarts with the interval set last, so the 10 s retry pace or the normal pace that Evolve chose
// carries over to the end of Tick.
void TEngineCycle::Rearm() { m_timer.Start(); }

void TEngineCycle::StatusLine(const QString& text, TStatusStyle style) {
    if (m_hooks.StatusLine)
        m_hooks.StatusLine(text, style);
}

void TEngineCycle::ProcessMessages() {
    if (m_hooks.ProcessMessages)
        m_hooks.ProcessMessages();
}

void TEngineCycle::LogRecord(TCEvent event, bool forForm) {
    THe3_Base* hw = theHe3Hardware();
    if (!hw || !theStateEngine())
        return;
    // When the log does not write records, a record is made only for the dialog: forForm must be
    // set and the dialog must report that it is visible.
    if (!theDiagnosticsLog().WritesRecords() && !(forForm && m_hooks.LogFormVisible && m_hooks.LogFormVisible()))
        return;
    try {
        FillLogFields(QString());
        WriteLogLine(event, hw->GetTimeStamp());
    } catch (...) {
        // The log is a record, not a control: its errors stop nothing.
    }
}

void TEngineCycle::Tick() {
    // Stopped first, so that no timer event starts another tick while window messages run inside
    // this one.
    m_timer.Stop();
    try {
        // Without an engine, the tick creates one. A failed creation ends the tick, and only the
        // answer that retries starts the timer again.
        if (!theStateEngine() && !CreateEngine())
            return;

        // 2. The engine must exist; a close that waits for it goes now.
        TStateEngine* engine = theStateEngine();
        // CreateEngine answers true without an engine when a failed creation got an answer other
        // than 1, 3 or 4; the next tick then tries again.
        if (!engine) {
            Rearm();
            return;
        }
        if (ClosingFromTessaro() || CloseButtonPressed) {
            // An engine that is no longer enabled has finished shutting down: the window gets its
            // close request and the timer stays off.
            if (!engine->Enabled()) {
                if (m_hooks.PostClose)
                    m_hooks.PostClose();
                return;
            }
            // The close waits for the shut-down. A restart took it back (a
            // hardware failure, a new engine after a failed start, a set
            // point in stand-by): it is asked for again, or the console
            // would control on and never close.
            if (engine->theState && !engine->theState->IsA(TCStandByState::Class()))
                engine->ShutDown();
        }

        // 3. Midnight between two ticks.
        const double timeOfDay = TickTimeOfDay();
        double now = timeOfDay;
        // Midnight passed since the last tick: a now of 0.0002 after a last time of 0.9998 becomes
        // 1.0002, so the time keeps rising.
        if (now < m_dLastTime)
            now += 1.0;
        // Still earlier than the last tick even after the wrap: this tick is skipped and tried
        // again in 1 ms.
        if (now < m_dLastTime) {
            Rearm(1);
            return;
        }

        // Both checks answer false only after handing over to the hardware failure handler, which
        // rearms the timer itself.
        if (!ReadDataPoint(now))
            return;
        if (!CheckFullCycle())
            return;
        // The status line shows the state's description on every tick, and the spin-down countdown
        // while in state 107.
        ShowSpinDown();

        // 7.
        LogRecord(engine->theEvent, false);
        THe3_Base* hw = theHe3Hardware();
        // 8. Not yet a full cycle: the tick ends here, and the window's
        // messages run right after it, as they would at this point.
        if (hw && hw->m_iDataPoint < kDataPoints) {
            m_dLastTime = timeOfDay;
            Rearm(1);
            return;
        }
        // Before an evolution they run first, so that it sees what they asked for.
        ProcessMessages();
        // The messages may have ended or replaced the engine and the hardware, so both are fetched
        // again.
        engine = theStateEngine();
        if (!engine)
            return;
        hw = theHe3Hardware();

        // 9. A full cycle: evolve.
        if (hw) {
            // The point count starts over before evolving. The set-point phase is 2 during the
            // evolution and is set to 0 after it.
            hw->m_iDataPoint = 0;
            hw->SetSetpointPhase(2);
        }
        m_bFirstCycleComplete = true;
        // Flips once per full cycle, so the heartbeat is lit on every other cycle.
        m_bStatusToggle = !m_bStatusToggle;
        if (m_hooks.Heartbeat)
            m_hooks.Heartbeat(m_bStatusToggle);
        // False means Evolve either rearmed the timer itself or found the engine gone or a close
        // at once, and in those cases the timer stays off.
        if (!Evolve())
            return;

        // 10.
        if ((hw = theHe3Hardware()))
            hw->SetSetpointPhase(0);
        if ((engine = theStateEngine())) {
            if (FatalEvents().Contains(engine->theEvent)) {
                // Only the answer to the message of this pass counts.
                const quint16 answer = m_bFatalShown ? NonBlockingMessageLogic().GetReturnValue() : NO_ANSWER;
                // The operator's Abort shuts the insert down, as a request of its own.
                if (answer == 3)
                    engine->NoteShutDownAsked();
                // Answer 3 gives the shut-down event and answer 4 the start event. Anything else,
                // including no fatal message shown in this pass, gives initialize.
                engine->theEvent = answer == 3 ? TCHe3ShutDownEvent : answer == 4 ? TCStartEvent : TCInitializeEvent;
            } else {
                if (TUser* user = theUser())
                    user->ClearMessages();
                // A pending retry or re-initialization becomes initialize for the next cycle;
                // every other event becomes the test event.
                engine->theEvent = (engine->theEvent == TCRetryEvent || engine->theEvent == TCReInitializeEvent)
                                       ? TCInitializeEvent
                                       : TCTestEvent;
            }
        }
        // Runs at the interval Evolve left: 10 s after a retry, otherwise the effective 1 ms.
        Rearm();
    } catch (const std::exception& e) {
        // Nothing may cross the event loop: log it and try again later.
        LogComment(FailureOf(e).Text());
        Rearm(1000);
    }
}

bool TEngineCycle::CreateEngine() {
    bool raised = false;
    QString failure;
    try {
        // If the constructor throws, its failure text goes into the fatal message below.
        SetTheStateEngine(std::make_unique<TStateEngine>());
    } catch (const std::exception& e) {
        raised = true;
        failure = FailureOf(e).Text();
    }

    TErrorLogger& logger = theErrorLogger();
    // The hardware is looked at only when an engine exists.
    THe3_Base* hw = theStateEngine() ? theHe3Hardware() : nullptr;
    bool shown = true;
    // The first condition that holds picks the message. Each is shown with bWait set, so SetError
    // blocks until the operator closes it.
    if (raised)
        logger.SetError(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("Unable to create engine! ") + failure, NO_TIMEOUT,
                        true);
    else if (ActivationMissing())
        logger.SetError(0, FATAL_ERROR_MESSAGE, QStringLiteral("Quelvo must be activated from Nivora Tessaro."),
                        NO_TIMEOUT, true);
    else if (hw && hw->m_bCriticalError && !hw->m_bRetryOK)
        logger.SetError(0, FATAL_ERROR_MESSAGE, QStringLiteral("Unable to create engine!") + hw->m_sErrorMessage,
                        NO_TIMEOUT, true);
    else if (hw && hw->m_bCriticalError)
        logger.SetError(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("Unable to create engine!") + hw->m_sErrorMessage,
                        10, true);
    else if (hw && hw->m_bHe3TempError)
        logger.SetError(0, FATAL_ERROR_RETRY_MESSAGE, hw->m_sErrorMessage, 10, true);
    else
        shown = false;

    // An answer is read only when a message was shown.
    const quint16 answer = shown ? NonBlockingMessageLogic().GetReturnValue() : NO_ANSWER;
    // Answers 1, 3 and 4 drop the engine. Answer 4 rearms so the next tick creates the engine
    // again, while 1 and 3 abort the start.
    if (answer == 1 || answer == 3 || answer == 4) {
        SetTheStateEngine(nullptr);
        if (answer == 4) {
            Rearm();
            return false;
        }
        StatusLine(QStringLiteral("ABORTED by user."), TStatusStyle::Aborted);
        if (m_hooks.DropStayOnTop)
            m_hooks.DropStayOnTop();
        // A close asked for before (the host's, a signal's) needs no engine.
        if (!ActivatedByHost() || ClosingFromTessaro() || CloseButtonPressed) {
            CloseButtonPressed = true;
            if (m_hooks.CloseWindow)
                m_hooks.CloseWindow();
        }
        return false;
    }
    // Any other answer keeps the engine that was made, even one whose hardware reported an error,
    // and the start is announced.
    if (theStateEngine())
        ShowStartMessages();
    return true;
}

void TEngineCycle::ShowStartMessages() {
    TErrorLogger& logger = theErrorLogger();
    if (CheckKYROTempTable())
        logger.SetError(0, INFO_MESSAGE,
                        QStringLiteral("Warning: Calibration tables found in He3 Configuration file will not be used. "
                                       "He3 CAN module uses calibration tables stored in the module SROM."),
                        10, true);
    // A console that lacks what its set points travel on says so where the
    // operator looks first, and the message stays until it was read.
    const QString busLack = ConsoleBusNeed().StartMessageTail();
    const QString start =
        QStringLiteral("Starting He3 engine version ") + Version + ConfigVersionText(Version) + busLack;
    if (busLack.isEmpty())
        logger.SetError(0, INFO_MESSAGE, start, 10, false);
    else
        logger.SetError(0, WARNING_MESSAGE, start, NO_TIMEOUT, false);
    LogComment(start);
    TStateEngine* engine = theStateEngine();
    // Crash recovery is reported only when the engine starts with the start event and has either a
    // crash or an unfinished shut-down to take up.
    if (engine && engine->theEvent == TCStartEvent && (engine->bReallyCrashed || engine->bFinishesShutDown)) {
        const QString recovery =
            engine->bFinishesShutDown
                ? QStringLiteral(" ---Crash recovery--- finishing the shut-down that was cut short")
                : QStringLiteral(" ---Crash recovery---");
        logger.SetError(120, WARNING_MESSAGE, recovery, 10, false);
        // The log shows where a run took up the one that crashed.
        LogComment(recovery);
    }
    if (m_hooks.DropStayOnTop)
        m_hooks.DropStayOnTop();
}

bool TEngineCycle::ReadDataPoint(double now) {
    THe3_Base* hw = theHe3Hardware();
    // Without hardware there is nothing to read, and the tick goes on.
    if (!hw)
        return true;
    try {
        // m_bReadNow marks a reading in progress and is cleared on both the success path and the
        // failure path.
        hw->m_bReadNow = true;
        // Point 7 reads the He3 temperature itself, so the timer for the extra reading starts over
        // there.
        if (hw->m_iDataPoint == 7)
            m_dHe3Time = now;
        // Between those points, the He3 temperature is read at most once a second on top of the
        // current point. With m_dHe3Time at 0.5, a tick at 0.5 + 1/86400 reads it.
        if (now >= m_dHe3Time + kOneSecondDays) {
            hw->GetHe3Temperature();
            m_dHe3Time = now;
        }
        ReadPoint(*hw, hw->m_iDataPoint);
        ++hw->m_iDataPoint;
        hw->m_bReadNow = false;
        // Only exceptions in a row count: one good reading resets the count.
        m_iHardwareExceptionCount = 0;
    } catch (const std::exception& e) {
        // The failed point is skipped, so the cycle still reaches 24.
        ++hw->m_iDataPoint;
        hw->m_bReadNow = false;
        const TFailure f = FailureOf(e);
        LogComment(f.Text());
        if (f.ClassName == kHostErrorClass) {
            // Host errors go to a process-wide counter. The 3rd raises a warning and the 10th runs
            // the crash handler; the equality tests make each fire once as the count climbs.
            const qint32 count = ++hostlink::HostErrorCount();
            if (count == 3)
                Warn(QStringLiteral("Tessaro interface error; ") + f.Text());
            if (count == 10)
                TessaroCrashHandler();
        } else {
            ++m_iHardwareExceptionCount;
            if (m_iHardwareExceptionCount == 3)
                Warn(QStringLiteral("Hardware error; ") + f.Text());
            // The 10th hardware exception in a row restarts the cycle at point 0 and hands over to
            // the failure handler, which rearms the timer.
            if (m_iHardwareExceptionCount == 10) {
                hw->m_iDataPoint = 0;
                HardwareFailureHandler();
                return false;
            }
        }
        try {
            hw->GetResetHaveNewSetPoint();
        } catch (...) {
            // Counted with the next reading.
        }
    }
    return true;
}

bool TEngineCycle::CheckFullCycle() {
    THe3_Base* hw = theHe3Hardware();
    // Runs only on the tick whose reading finished point 23, when the count equals 24.
    if (!hw || hw->m_iDataPoint != kDataPoints)
        return true;
    if (hw->m_bCriticalError) {
        const QString text =
            QStringLiteral("Hardware error; ") +
            (hw->m_sErrorMessage.isEmpty() ? QStringLiteral("code %1").arg(hw->m_iError) : hw->m_sErrorMessage);
        LogComment(text);
        // Counts full cycles that end in a critical error: the 2nd in a row warns and the 4th
        // hands over to the failure handler. A cycle without one resets the count.
        ++m_iHardwareErrorCount;
        if (m_iHardwareErrorCount == 2)
            Warn(text);
        if (m_iHardwareErrorCount == 4) {
            hw->m_iDataPoint = 0;
            HardwareFailureHandler();
            return false;
        }
    } else {
        m_iHardwareErrorCount = 0;
    }
    // Temperature errors warn on every full cycle, with no count; the error logger drops the
    // repeats while the failure lasts.
    if (hw->m_bSystemTempError || hw->m_bNeckTempError || hw->m_bSystemTempStatusError || hw->m_bHe3TempStatusError) {
        const QString text = QStringLiteral("Hardware error; ") + hw->m_sErrorMessage;
        LogComment(text);
        Warn(text);
    }
    return true;
}

void TEngineCycle::ShowSpinDown() {
    TStateEngine* engine = theStateEngine();
    if (!engine || !engine->theState)
        return;
    const QString id = engine->theState->GetStateID();
    const QString description = StateDescription(id.toInt());
    if (id != QLatin1String("107")) {
        StatusLine(description);
        // Any state other than 107 clears the countdown, so a later spin-down starts a fresh 60
        // seconds.
        m_iSpindownStart = 0;
        return;
    }
    const int seconds = SecondsSinceMidnight();
    // The countdown starts on the first tick in state 107.
    if (m_iSpindownStart == 0)
        m_iSpindownStart = seconds;
    int left = 60 - (seconds - m_iSpindownStart);
    if (left < 0)
        left = 0;
    StatusLine(description + QString::asprintf(" (%.2d secs)", left));
    // At zero the pump stops and the user is told. Passing midnight also ends the wait: a start of
    // 86390 and a now of 5 give 60 - (5 - 86390) = 86445, which is above 60.
    if (left <= 0 || left > 60) {
        if (THe3_Base* hw = theHe3Hardware())
            hw->StopPump();
        if (TUser* user = theUser())
            user->m_bSpinDownTimeout = true;
    }
}

bool TEngineCycle::Evolve() {
    // Reset on each pass, so Tick reads an answer only for a fatal message shown in this pass.
    m_bFatalShown = false;
    int i = 0;
    for (;;) {
        TStateEngine* engine = theStateEngine();
        if (!engine || ClosingAtOnce)
            return false;
        const TCEvent pending = engine->theEvent;
        // The loop ends when no event is pending, when a retry or re-initialization waits for the
        // next cycle, or on a fatal event, whose answer Tick handles.
        if (pending == TCNoEvent || pending == TCRetryEvent || pending == TCReInitializeEvent ||
            FatalEvents().Contains(pending))
            return true;

        // 9.1 A new state is written to the log.
        if (engine->theState) {
            const int id = engine->theState->GetStateID().toInt();
            if (id != m_iLastState) {
                LogComment(QStringLiteral("--> ") + StateDescription(id));
                m_iLastState = id;
            }
        }
        // 9.2 Events that never end wait for the next tick.
        if (++i > kMaxEvolutions) {
            Rearm(1000);
            return false;
        }
        // 9.3
        if (engine->ShutingDown())
            engine->theEvent = TCHe3ShutDownEvent;

        // 9.4
        try {
            std::unique_ptr<TCState> result;
            if (engine->theState) {
                try {
                    result = engine->theState->EvolveState(engine->theEvent);
                } catch (const std::exception& e) {
                    const TFailure f = FailureOf(e);
                    Warn((f.ClassName == kHostErrorClass ? QStringLiteral("Tessaro interface error; ")
                                                         : QStringLiteral("Hardware interface error; ")) +
                         f.Text());
                    LogComment(f.Text());
                    // Counts EvolveState failures in a row; one evolution that returns resets the
                    // count.
                    ++m_iEvolveError;
                    TUser* user = theUser();
                    // Stand-by is forced only when the user wants to shut down, and only from the
                    // third failure in a row.
                    if (user && user->WantsToShutDown() && m_iEvolveError >= 3) {
                        // A shut-down that keeps failing ends in stand-by all the same,
                        // which skips the stand-by entry and the spin-down: the insert's
                        // own loop and pump go off here, each on its own.
                        monitors::OnItsOwn([] { monitors::SetHe3PIDEnabled(false); });
                        monitors::OnItsOwn([] { monitors::Hardware().SetHe3HeaterCurrent(0.0f); });
                        monitors::OnItsOwn([] { monitors::Hardware().StopPump(); });
                        engine->theState.reset();
                        engine->theState = std::make_unique<TCHe3StandByState>();
                        engine->theEvent = TCDoneEvent;
                        user->He3EngineHasShutDown();
                        user->m_bSpinDownTimeout = false;
                    }
                    Rearm(1000);
                    return false;
                }
            }
            m_iEvolveError = 0;
            // After each evolution, system or neck temperature errors raise a warning unless the
            // He3 temperature error is set.
            if (THe3_Base* hw = theHe3Hardware(); hw && !hw->m_sErrorMessage.isEmpty() && !hw->m_bHe3TempError &&
                                                  (hw->m_bSystemTempError || hw->m_bNeckTempError))
                Warn(hw->m_sErrorMessage);
            // The state is replaced only when EvolveState returned a different state; a null
            // result keeps the current one.
            if (result && result.get() != engine->theState.get())
                engine->theState = std::move(result);
            // Crash recovery information is written after each evolution that did not throw.
            engine->WriteCrashRecoveryInfo();
        } catch (const std::exception& e) {
            const TFailure f = FailureOf(e);
            // Any other failure becomes the shut-down event while shutting down. Otherwise it
            // becomes the failure event, which the step below hands to the failure handler.
            if (engine->ShutingDown()) {
                engine->theEvent = TCHe3ShutDownEvent;
            } else {
                engine->theEvent = TCKYROFailureEvent;
                if (TUser* user = theUser())
                    user->SendMessage(TCKYROFailureEvent, f.Message);
                LogComment(f.Message + QStringLiteral(" - ") + f.ClassName);
            }
        }

        // 9.5
        ProcessMessages();
        // Window messages run between evolutions and may end the engine, so it is fetched again.
        engine = theStateEngine();
        if (!engine)
            return false;

        // 9.6 The operator message of the event.
        const TCEvent event = engine->theEvent;
        // Fatal events also set m_bFatalShown, instructional messages stay until they are closed,
        // and the rest time out after 15.
        if (MessageEvents().Contains(event)) {
            const QString msg = theUser() ? theUser()->GetMessage(event) : QString();
            TSeverity severity = WARNING_MESSAGE;
            quint32 delay = 15;
            if (FatalEvents().Contains(event)) {
                severity = FATAL_ERROR_MESSAGE;
                m_bFatalShown = true;
            } else if (ErrorEvents().Contains(event)) {
                severity = ERROR_MESSAGE;
            } else if (InstructionalEvents().Contains(event)) {
                severity = INSTRUCTIONAL_MESSAGE;
                delay = NO_TIMEOUT;
            }
            theErrorLogger().SetError(EventHelpContext(event), severity, msg, delay, false);
        }

        // 9.7
        if (event == TCKYROFailureEvent) {
            // Data point 99 lies past every point, so the first tick after the handler's restart
            // evolves at once, without readings.
            if (THe3_Base* hw = theHe3Hardware())
                hw->m_iDataPoint = 99;
            HardwareFailureHandler();
            return false;
        }
        if (event == TCRetryEvent) {
            // Retrying slows the timer to 10 s, and the cleared event ends the loop on its next
            // pass.
            m_timer.SetInterval(10000);
            StatusLine(QStringLiteral("Waiting for error to clear . . ."));
            engine->theEvent = TCNoEvent;
        } else {
            // Otherwise the tick's reference time is reset, so the midnight check compares against
            // the end of this evolution.
            m_dLastTime = TimeOfDay();
            m_timer.SetInterval(platform::EffectiveTimerInterval(1));
        }

        // 9.8
        if (!theStateEngine())
            return false;
        // Each evolution also makes a record, when the log or the visible dialog can take it.
        LogRecord(engine->theEvent, true);
        if (m_hooks.LogToForm)
            m_hooks.LogToForm();
    }
}

void TEngineCycle::RequestEngineShutDown() {
    TStateEngine* engine = theStateEngine();
    // Only an enabled engine is shut down; a request made after it is disabled does nothing.
    if (!engine || !engine->Enabled())
        return;
    engine->ShutDown();
    StatusLine(QStringLiteral("Shutting Down"), TStatusStyle::ShuttingDown);
    if (m_hooks.HideLoggingDialog)
        m_hooks.HideLoggingDialog();
}

void TEngineCycle::TessaroCrashHandler() {
    const QString text = QStringLiteral("Tessaro failure - shuting down.");
    Warn(text);
    LogComment(text);
    RequestEngineShutDown();
    if (m_hooks.StopLogging)
        m_hooks.StopLogging();
    // The next tick then waits for the shut-down and posts the window's close.
    CloseButtonPressed = true;
}

void TEngineCycle::HardwareFailureHandler() {
    StatusLine(QStringLiteral("Waiting for hardware to reset . . ."));
    if (TStateEngine* engine = theStateEngine()) {
        // The old state is destroyed before the hardware calls below.
        engine->theState.reset();
        if (THe3_Base* hw = theHe3Hardware()) {
            // The hardware may be what failed: these two are a courtesy.
            try {
                hw->WriteDisplayHe3Temperature(false);
            } catch (...) {
            }
            try {
                hw->SetSystemUsingHe3Thermometer(false);
            } catch (...) {
            }
        }
        // The engine restarts from the root state with the start event.
        engine->theState = std::make_unique<TCRootState>();
        engine->theEvent = TCStartEvent;
    }
    // Both failure counts start over, so a recovered system again needs ten exceptions or four bad
    // cycles in a row to fail.
    m_iHardwareErrorCount = 0;
    m_iHardwareExceptionCount = 0;
    // The next tick comes after 27 s.
    Rearm(27000);
}
