/*
 * The model behind the gas-handling window. Tick reads one value per call from the process-wide
 * hardware object, creating that object first when there is none, and every 20th call ends a cycle
 * that applies the pump rules, logs in debug mode and calls OnRefresh. The drawing methods
 * (Pictures, Arrows, PotPicture, the error texts) read only the fields cached by those reads.
 * Manual control of valves, pump and set points goes through permissions the operator toggles, and
 * asks its questions through ui::ModalUi or the AskValue callback. The pump flags m_bONImage,
 * m_bPumpOverride, m_bPumpShutdown and m_bWasFailure are shared by the automatic rules and the
 * button.
 */
#include "gasmonitor/gasvale_model.h"

#include "gasmonitor/gasvale_hardware.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/number_text.h"
#include "platform/program_path.h"
#include "platform/regional_settings.h"
#include "widgets/modal_ui.h"

#include <cmath>

namespace {

// True for the states in which the pump turns; PumpAnimated uses it to decide whether the pump
// animation runs.
bool IsRunningPumpState(TPumpState s) {
    switch (s) {
    case PumpStarting:
    case PumpTuning:
    case PumpNormalOperation:
    case PumpBraking:
    case PumpHighLoad1:
    case PumpHighLoad2: return true;
    default: return false;
    }
}

} // namespace

TGasvaleModel::TGasvaleModel() = default;

void TGasvaleModel::LogMessage(const QString& text, bool cycleLine) {
    // A cycle line lasts only until the next message replaces it, so the debug "Data Acquisition
    // Cycle n" lines take up one log line between other messages.
    if (m_bCycleLineON && !m_Log.isEmpty())
        m_Log.removeLast();
    // Cycle lines are stored without a time; every other line gets "date:time " in the regional
    // short date and long time formats.
    if (cycleLine) {
        m_Log << text;
    } else {
        const platform::TDateTime now = platform::Now();
        m_Log << platform::FormatShortDate(now) + QLatin1Char(':') + platform::FormatLongTime(now) + QLatin1Char(' ') +
                     text;
    }
    // Remembers whether the line just added may be replaced by the next call.
    m_bCycleLineON = cycleLine;
    if (OnLogChanged)
        OnLogChanged();
}

// A query with wParam 1 is answered 2 while a wizard runs and 1 when none does; any other wParam
// gets 0.
qint64 TGasvaleModel::WizardQuery(qint64 wParam) const {
    if (wParam != 1)
        return 0;
    return WizardRunning ? 2 : 1;
}

// Outside a Nivora install the host model is 1 and nothing more is needed; with one, a Nivora host
// that cannot be connected leaves FatalError set.
void TGasvaleModel::Activate() {
    m_iHardwareType = gasvale::ReadHardwareType();
    if (!platform::StartedFromNivoraInstall(QStringLiteral("gasvale"))) {
        m_iTessaroType = 1;
        return;
    }
    m_iTessaroType = 2;
    bool connected = false;
    try {
        connected = hostlink::gasmonitor::ConnectNivoraHost();
    } catch (const std::exception&) {
        // The host application runs but would not hand out its object: as absent.
    }
    if (!connected) {
        FatalError = true;
        FatalMessage = QStringLiteral("Gasvale.exe requires Nivora Tessaro to be running.");
    }
}

// Each failure (no factory or a null back-end, a critical error reported by the new object,
// m_iTrvError 1) sets FatalError with its message and leaves no hardware object in place.
void TGasvaleModel::CreateHe3Object() {
    try {
        std::unique_ptr<THe3_Base> hw;
        if (HardwareFactory)
            hw = HardwareFactory(m_iHardwareType, m_iTessaroType);
        if (!hw) {
            FatalError = true;
            FatalMessage = QStringLiteral("No hardware interface for hardware type %1").arg(m_iHardwareType);
            return;
        }
        if (hw->m_bCriticalError) {
            FatalError = true;
            FatalMessage = hw->m_sErrorMessage;
            return;
        }
        if (hw->m_iTrvError == 1) {
            FatalError = true;
            FatalMessage = QStringLiteral("FATAL ERROR: Tessaro is not running.");
            return;
        }
        THe3_Base* p = hw.get();
        // The object goes to the holder before InitializeHardware or FindHardwareSettings runs, so
        // theHe3Hardware already returns it during those calls; an exception from them frees it
        // again.
        gasvale::SetTheHe3Hardware(std::move(hw));
        // With no console state in the registry (-1) the hardware is initialized; with any state,
        // FindHardwareSettings is called instead.
        if (gasvale::ReadRunningState() < 0)
            p->InitializeHardware();
        else
            p->FindHardwareSettings();
    } catch (const std::exception& e) {
        gasvale::SetTheHe3Hardware(nullptr);
        FatalError = true;
        FatalMessage = QString::fromUtf8(e.what());
    }
}

// Returns the delay in ms before the next tick: -1 after a fatal creation error, 1000 without
// hardware, 16 until the first cycle has ended and 50 after. One value is read per tick, so a
// cycle takes 20 ticks: 20 × 16 = 320 ms at start, 20 × 50 = 1000 ms later.
int TGasvaleModel::Tick() {
    if (!gasvale::theHe3Hardware()) {
        CreateHe3Object();
        if (FatalError)
            return -1;
    }
    THe3_Base* hw = gasvale::theHe3Hardware();
    if (!hw)
        return 1000;
    hw->m_bReadNow = true;
    try {
        ReadStep(*hw);
        hw->m_bReadNow = false;
        // m_iReadDataCount is still 0 here, so on the Nivora host the tick that strobes the
        // heartbeat checks the system temperature read one tick after the last heartbeat: nonzero
        // resets the error count, zero adds one.
        if (m_iTessaroType == 2 && m_iReadDataCount == 0) {
            if (m_dSystemTemperature != 0)
                m_iTessaroError = 0;
            else
                ++m_iTessaroError;
        }
    } catch (const std::exception&) {
        // On the Nivora host a failed read counts only on the heartbeat tick, once per cycle; on
        // the other host each failed read is logged.
        if (m_iTessaroType == 2) {
            if (m_iReadDataCount == 0)
                ++m_iTessaroError;
        } else {
            LogMessage(QStringLiteral("Hardware Interface Error"));
        }
    }
    // Five counted failures (for example a system temperature of 0 in five cycles in a row)
    // release and reconnect the host, and counting starts again.
    if (m_iTessaroError > 4) {
        ReconnectHost();
        m_iTessaroError = 0;
    }
    // Outside the reading itself (the status text, the automatic pump stop)
    // a failure is logged too, and acquisition goes on.
    try {
        m_sTemperatureStatusString = hw->TemperatureStatusStr(m_tTemperatureStatus);
        // The counter is raised after the read, so step 19 is read before EndOfCycle runs; it then
        // wraps to 0.
        if (++m_iReadDataCount > 19) {
            m_iReadDataCount = 0;
            EndOfCycle(*hw);
        }
    } catch (const std::exception& e) {
        LogMessage(QStringLiteral("Hardware Interface Error: ") + QString::fromUtf8(e.what()));
    }
    return m_bRefreshRunning ? 50 : 16;
}

// Blocks the caller for 2 s between release and reconnect; the result of the reconnect is not
// checked, and further failures count in Tick.
void TGasvaleModel::ReconnectHost() {
    hostlink::gasmonitor::ReleaseHost();
    platform::Clock().SleepMs(2000);
    try {
        hostlink::gasmonitor::ConnectNivoraHost();
    } catch (const std::exception&) {
        // Still no host object: the next failures count up to another try.
    }
}

// Steps 0 to 19 in order, one hardware call each; a count outside that range reads nothing.
void TGasvaleModel::ReadStep(THe3_Base& hw) {
    switch (m_iReadDataCount) {
    case 0: hw.StrobeHeartbeat(); break;
    case 1: m_dSystemTemperature = hw.SystemTemperature(); break;
    case 2: m_dNeckTemperature = hw.NeckTemperature(); break;
    case 3: m_dHe3HeaterCurrent = hw.GetHe3HeaterCurrent(); break;
    case 4: m_bHe3PIDEnabled = hw.GetHe3PIDEnabled(); break;
    case 5: m_tTemperatureStatus = hw.GetTemperatureStatus(); break;
    case 6: m_bHe3ProbeInserted = hw.GetHe3ProbeInserted(); break;
    case 7: m_bHe3SupplyValveOpen = hw.GetHe3SupplyValveOpen(); break;
    case 8: m_bHe3TankValveOpen = hw.GetHe3TankValveOpen(); break;
    case 9: m_bHe3FillValveOpen = hw.GetHe3FillValveOpen(); break;
    case 10: m_bHe3BypassValveOpen = hw.GetHe3ByPassValveOpen(); break;
    case 11: m_tPumpState = hw.GetPumpState(); break;
    case 12: m_sReadPumpStatusString = hw.ReadPumpStatusString(); break;
    case 13: m_iPumpSpeed = hw.GetPumpSpeed(); break;
    case 14: m_iPumpTemperature = hw.GetPumpTemperature(); break;
    case 15: m_dHe3Pressure = hw.GetHe3Pressure(); break;
    case 16: m_dHe3Temperature = hw.GetHe3Temperature(); break;
    case 17: m_dHe3Resistance = hw.He3ThermometerResistance(false); break;
    case 18: m_iChamberStatus = hw.ChamberStatus(); break;
    case 19: m_dSystemSetpoint = hw.GetDirectTemperatureSetPoint(); break;
    default: break;
    }
}

// Runs once per 20 ticks. The hardware's error message is cleared after each cycle, so in debug
// mode it is logged once per cycle in which it was set; the cycle number runs 1 to 9999 and then
// starts at 1 again.
void TGasvaleModel::EndOfCycle(THe3_Base& hw) {
    NoteRefresh();
    DecideRedraw();
    if (OnRefresh)
        OnRefresh();
    if (DebugMode) {
        if (!hw.m_sErrorMessage.isEmpty())
            LogMessage(hw.m_sErrorMessage);
        else if (hw.m_iError != 0)
            LogMessage(QStringLiteral("Hardware error: code = %1").arg(hw.m_iError));
        m_iCycleCount = m_iCycleCount >= 9999 ? 1 : m_iCycleCount + 1;
        LogMessage(QStringLiteral("Data Acquisition Cycle %1").arg(m_iCycleCount), true);
    }
    hw.m_sErrorMessage.clear();
}

// Only the first cycle end logs "Done initializing"; m_bRefreshRunning also switches Tick from 16
// to 50 ms.
void TGasvaleModel::NoteRefresh() {
    if (!m_bRefreshRunning) {
        m_bRefreshRunning = true;
        LogMessage(QStringLiteral(" Done initializing"));
    }
}

void TGasvaleModel::DecideRedraw() {
    // A stopped pump ends the operator's override, so a probe-out stop applies again the next time
    // the pump is started without the probe.
    if (m_tPumpState == PumpStopped)
        m_bPumpOverride = false;
    CheckProbeOut();
    FollowPumpFailure();
}

// With the probe in, both flags reset so that a later removal stops the pump again. With the probe
// out and the pump turning, the pump is stopped once, unless the operator started it knowingly, a
// wizard runs, or it was already stopped; m_bPumpShutdown keeps the stop and its log line from
// repeating every cycle.
bool TGasvaleModel::CheckProbeOut() {
    if (m_bHe3ProbeInserted) {
        m_bPumpOverride = false;
        m_bPumpShutdown = false;
        return false;
    }
    if (m_iPumpSpeed > 0 && !m_bPumpOverride && !WizardRunning && !m_bPumpShutdown) {
        if (THe3_Base* hw = gasvale::theHe3Hardware())
            hw->StopPump();
        m_bONImage = true;
        LogMessage(QStringLiteral(" --- Probe OUT - Shutting down Pump ---"));
        m_bPumpShutdown = true;
        return true;
    }
    return false;
}

// Only in normal operation is a pot picture named; empty otherwise. A system temperature of 2.8 or
// more shows an empty pot whatever the pressure; else pressure 150 gives ALMOST_FULL_POT, 450
// EMPTY_POT.
QString TGasvaleModel::PotPicture() const {
    if (m_tPumpState != PumpNormalOperation)
        return {};
    if (m_dSystemTemperature >= 2.8)
        return QStringLiteral("EMPTY_POT");
    const double p = m_dHe3Pressure;
    if (p < 90)
        return QStringLiteral("FULL_POT");
    if (p < 200)
        return QStringLiteral("ALMOST_FULL_POT");
    if (p < 300)
        return QStringLiteral("HALF_FULL_POT");
    if (p < 400)
        return QStringLiteral("ALMOST_EMPTY_POT");
    return QStringLiteral("EMPTY_POT");
}

TGasvaleModel::TPictures TGasvaleModel::Pictures() const {
    // A name is the orientation prefix plus the state, for example an open supply valve gives
    // "HOR_OPEN_VALVE".
    const auto valve = [](const char* lie, bool open) {
        return QLatin1String(lie) + (open ? QStringLiteral("_OPEN_VALVE") : QStringLiteral("_CLOSED_VALVE"));
    };
    TPictures p;
    p.SupplyValve = valve("HOR", m_bHe3SupplyValveOpen);
    p.TankValve = valve("HOR", m_bHe3TankValveOpen);
    p.ByPassValve = valve("VER", m_bHe3BypassValveOpen);
    p.FillValve = valve("VER", m_bHe3FillValveOpen);
    // m_bONImage shows ON when a click on the button would start the pump, OFF when it would stop
    // it.
    p.PumpButton = m_bONImage ? QStringLiteral("ON_PUMP_BUTTON") : QStringLiteral("OFF_PUMP_BUTTON");
    return p;
}

// No arrows unless the pump is starting or in normal operation; with both valves closed only the
// two pump-side arrows show. With both open, pressure below 4 sends flow to the supply, otherwise
// a speed above 12 marks the pump overloaded (reported by PumpErrorText), and otherwise Unchanged
// is set.
TGasvaleModel::TArrows TGasvaleModel::Arrows() const {
    TArrows a;
    if (m_tPumpState != PumpNormalOperation && m_tPumpState != PumpStarting)
        return a;
    a.FillPortToDiaPump = a.TurboToFillPort = true;
    const bool supply = m_bHe3SupplyValveOpen, bypass = m_bHe3BypassValveOpen;
    if (bypass && !supply) {
        a.ValvesToPot = true;
        a.ValvesToPotLeft = true;
    } else if (!bypass && supply) {
        a.DiaPumpToSupply = true;
        a.ValvesToPot = true;
    } else if (bypass && supply) {
        if (m_dHe3Pressure < 4.0) {
            a.DiaPumpToSupply = true;
        } else if (m_iPumpSpeed > 12) {
            a.DiaPumpToSupply = true;
            a.Overloaded = true;
        } else {
            a.Unchanged = true;
        }
    }
    return a;
}

// In the fault states the hardware's own status text is shown; otherwise the only pump error is
// the overload found by Arrows.
QString TGasvaleModel::PumpErrorText() const {
    switch (m_tPumpState) {
    case PumpFailure:
    case PumpWaitingForInterlock:
    case NoResponse:
    case BadResponse:
    case RS232Failure: return QStringLiteral("Pump: ") + m_sReadPumpStatusString;
    default: break;
    }
    return Arrows().Overloaded ? QStringLiteral("Pump might be overloaded") : QString();
}

bool TGasvaleModel::PumpAnimated() const { return IsRunningPumpState(m_tPumpState); }

// The first error that applies is reported: a critical error, a temperature sensor or status
// error, a thermometer error while the probe is in, then a Tessaro error count of 2 or more. The
// resistance test is written so that a NaN reading also counts as an error.
QString TGasvaleModel::HardwareErrorText() const {
    THe3_Base* hw = gasvale::theHe3Hardware();
    if (!hw)
        return {};
    const bool kyro = m_iHardwareType == 1;
    if (hw->m_bCriticalError) {
        if (!hw->m_sErrorMessage.isEmpty())
            return hw->m_sErrorMessage;
        return (kyro ? QStringLiteral("KYRO-4100: error code ") : QStringLiteral("He3 module: error code ")) +
               QString::number(hw->m_iError);
    }
    if (hw->m_bSystemTempError || hw->m_bNeckTempError || hw->m_bSystemTempStatusError || hw->m_bHe3TempStatusError)
        return hw->m_sErrorMessage;
    if (m_bHe3ProbeInserted && (hw->m_bHe3TempError || !(m_dHe3Resistance > 0 && m_dHe3Resistance < 1e6)))
        return kyro ? QStringLiteral("KYRO-4100: thermometer error") : QStringLiteral("He3 module: thermometer error");
    if (m_iTessaroError < 2)
        return {};
    return QStringLiteral("Tessaro OLE Interface Error");
}

// Only while pump control is allowed: entering PumpFailure shows OFF so that a click stops the
// pump, and a stopped pump after that failure shows ON again. Returns whether the button changed.
bool TGasvaleModel::FollowPumpFailure() {
    if (!Allowed(pmPump))
        return false;
    if (m_tPumpState == PumpFailure && !m_bWasFailure) {
        m_bWasFailure = true;
        m_bONImage = false;
        return true;
    }
    if (m_tPumpState == PumpStopped && m_bWasFailure) {
        m_bWasFailure = false;
        m_bONImage = true;
        return true;
    }
    return false;
}

// Non-finite values show "---"; with a comma separator 1.234 at 2 decimals gives "1,23".
QString TGasvaleModel::FixedText(double value, int decimals) {
    if (!std::isfinite(value))
        return QStringLiteral("---");
    QString text = QString::number(value, 'f', decimals);
    const QChar separator = platform::Regional().DecimalSeparator;
    if (separator != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), separator);
    return text;
}

QList<TGasvaleModel::TPrintLine> TGasvaleModel::PrintedReport() const {
    // Four blank lines, the title and one more blank line carry the flag true; each log line
    // follows indented by 9 spaces with the flag false.
    QList<TPrintLine> lines(4, TPrintLine{QString(), true});
    lines << TPrintLine{QStringLiteral("       Veltrane Gasvale Log"), true} << TPrintLine{QString(), true};
    for (const QString& line : m_Log)
        lines << TPrintLine{QString(9, QLatin1Char(' ')) + line, false};
    return lines;
}

// ---- Manual control -------------------------------------------------------

void TGasvaleModel::TogglePermission(TPermission p) {
    // Indexed by p, so the entries follow the order of the three permission values.
    static const char* const kQuestions[] = {
        "The Quelvo is active. Are you sure you wish to allow manual valve control?",
        "The Quelvo is active. Are you sure you wish to allow manual pump control?",
        "The Quelvo is active. Are you sure you wish to allow manual setpoint control?",
    };
    // Withdrawing needs no confirmation; granting asks only when the console's state is 107 or
    // above, i.e. it controls the insert.
    if (m_bAllowed[p]) {
        m_bAllowed[p] = false;
        return;
    }
    if (gasvale::ReadRunningState() >= 107 &&
        ui::ModalUi().MessageDlg(QLatin1String(kQuestions[p]), ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    m_bAllowed[p] = true;
    // Granting pump control makes the button match the pump: OFF (a click stops it) when it runs
    // normally, tunes or has failed, ON otherwise.
    if (p == pmPump)
        m_bONImage =
            !(m_tPumpState == PumpNormalOperation || m_tPumpState == PumpTuning || m_tPumpState == PumpFailure);
}

void TGasvaleModel::WithdrawPermissions() {
    m_bAllowed[pmValves] = m_bAllowed[pmPump] = m_bAllowed[pmSetPoints] = false;
}

bool TGasvaleModel::CheckPermission(TPermission p) {
    if (m_bAllowed[p])
        return true;
    // The warning tells whether a running wizard is the reason control is off.
    ui::ModalUi().MessageDlg(WizardRunning ? QStringLiteral("Manual control is DISABLED - Wizard Running.")
                                           : QStringLiteral("Manual control is DISABLED."),
                             ui::mtWarning, ui::mbOK);
    return false;
}

bool TGasvaleModel::ValveDoubleClick(TValve valve) {
    // The supply and bypass valves are switched by the hardware under the valve permission; each
    // state is read back after the switch, so the cache shows what the hardware reports.
    if (valve == vSupply || valve == vBypass) {
        if (!CheckPermission(pmValves))
            return false;
        THe3_Base* hw = gasvale::theHe3Hardware();
        if (!hw)
            return false;
        if (valve == vSupply) {
            hw->SetHe3SupplyValveOpen(!m_bHe3SupplyValveOpen);
            m_bHe3SupplyValveOpen = hw->GetHe3SupplyValveOpen();
        } else {
            hw->SetHe3ByPassValveOpen(!m_bHe3BypassValveOpen);
            m_bHe3BypassValveOpen = hw->GetHe3ByPassValveOpen();
        }
        return true;
    }
    // The fill and tank valves are turned by hand: the operator is asked to.
    THe3_Base* hw = gasvale::theHe3Hardware();
    if (!hw)
        return false;
    const bool fill = valve == vFill;
    // The fill and tank valves need no permission: the question names the opposite of the cached
    // state, and after OK the hardware's own value, not the cache, is toggled.
    const bool open = fill ? m_bHe3FillValveOpen : m_bHe3TankValveOpen;
    const QString text = QStringLiteral("This is a manual valve. Please ") +
                         (open ? QStringLiteral(" close the valve and press OK when ready")
                               : QStringLiteral(" open the valve and press OK when ready"));
    if (ui::ModalUi().MessageDlg(text, ui::mtConfirmation, ui::mbOK | ui::mbCancel) != ui::mrOk)
        return false;
    if (fill) {
        hw->SetHe3FillValveOpen(!hw->GetHe3FillValveOpen());
        m_bHe3FillValveOpen = hw->GetHe3FillValveOpen();
    } else {
        hw->SetHe3TankValveOpen(!hw->GetHe3TankValveOpen());
        m_bHe3TankValveOpen = hw->GetHe3TankValveOpen();
    }
    return true;
}

bool TGasvaleModel::PumpButtonClick() {
    if (!CheckPermission(pmPump))
        return false;
    THe3_Base* hw = gasvale::theHe3Hardware();
    if (!hw)
        return false;
    // A running pump with the button at OFF is stopped; in every other case a start is attempted.
    if (m_tPumpState != PumpStopped && !m_bONImage) {
        hw->StopPump();
        m_bONImage = true;
        m_bPumpOverride = false;
    } else {
        // Without the probe the start needs a confirmation, and the override keeps CheckProbeOut
        // from stopping the pump just started.
        if (!m_bHe3ProbeInserted) {
            if (ui::ModalUi().MessageDlg(
                    QStringLiteral("He3 Probe not inserted. Are you sure you wish to START the Pump?"),
                    ui::mtConfirmation, ui::mbYes | ui::mbNo) != ui::mrYes)
                return false;
            m_bPumpOverride = true;
        }
        hw->StartPump();
        m_bONImage = false;
    }
    // The status text is read at once so the window does not wait for step 12 of the next cycle.
    m_sReadPumpStatusString = hw->ReadPumpStatusString();
    return true;
}

bool TGasvaleModel::Ask(const TValueRequest& request, QString& value) {
    value = request.Value;
    // Without an AskValue callback the answer is false and value keeps the request's default.
    return AskValue && AskValue(request, value) == ui::mrOk;
}

void TGasvaleModel::EditValue(TValueEdit edit) {
    THe3_Base* hw = gasvale::theHe3Hardware();
    // The excitation item returns silently, while the other edits warn through CheckPermission.
    if (edit == veExcitation) {
        // A menu item that is disabled without the permission: no message.
        if (!Allowed(pmSetPoints) || !hw)
            return;
        const TValueRequest request{
            QStringLiteral("Thermometer excitation (mV)"), ntReal, 0, 95,
            platform::FormatGeneral(hw->GetHe3ThermometerExcitation(), platform::GeneralFormat{3, 1e-5})};
        QString value;
        if (Ask(request, value))
            hw->SetHe3ThermometerExcitation(float(platform::ParseDouble(value)));
        return;
    }
    if (!CheckPermission(edit == vePumpSpeed ? pmPump : pmSetPoints) || !hw)
        return;

    // The readings stop while the box is open; they start again however the
    // action ends, a hardware call that raises included.
    struct TPause {
        // Holds a reference to PauseAcquisition, so the callback must stay in place until the box
        // has closed and acquisition resumes.
        const std::function<void(bool)>& pause;
        explicit TPause(const std::function<void(bool)>& p) : pause(p) {
            if (pause)
                pause(true);
        }
        ~TPause() {
            if (pause)
                pause(false);
        }
    } paused(PauseAcquisition);

    QString value;
    switch (edit) {
    case vePumpSpeed: {
        // The range is the hardware's minimum and maximum speed, and the default is the current
        // setting.
        const TValueRequest request{QStringLiteral("Turbo Pump Speed"), ntInteger, double(hw->m_iMinPumpSpeed),
                                    double(hw->m_iMaxPumpSpeed), QString::number(hw->GetPumpSpeedSetting())};
        Ask(request, value); // the box's value, whichever button closed it
        hw->SetPumpSpeed(platform::ParseInt(value));
        break;
    }
    case veHeaterCurrent: {
        // Shown in uA: a current of 0.012 gives "12"; the answer is divided by 1000 again, and the
        // PID is switched off first so the manual current holds.
        const TValueRequest request{QStringLiteral("He3 Heater Current (uA)"), ntReal, 0, 5000,
                                    FixedText(hw->GetHe3HeaterCurrent() * 1000.0, 0)};
        if (Ask(request, value)) {
            hw->SetHe3PIDEnabled(false);
            hw->SetHe3HeaterCurrent(float(platform::ParseDouble(value) / 1000.0));
        }
        break;
    }
    case veHe3SetPoint: {
        // Set point between 0.3 and 5, shown with two decimals; the PID is switched on after the
        // set point is written, so it regulates to the new value.
        const TValueRequest request{QStringLiteral("He3 Temperature Set Point"), ntReal, 0.3, 5,
                                    FixedText(hw->GetHe3TempSetPoint(), 2)};
        if (Ask(request, value)) {
            hw->SetHe3TempSetPoint(platform::ParseDouble(value));
            hw->SetHe3PIDEnabled(true);
        }
        break;
    }
    case veSystemSetPoint: {
        const double low = hw->GetBaseTemperature();
        // Below state 107 the main set point is written; otherwise the direct set point, for which
        // hardware type 3 offers no default text.
        if (gasvale::ReadRunningState() < 107) {
            const TValueRequest request{QStringLiteral("User Temperature Set Point"), ntReal, low, 350,
                                        platform::FormatGeneral(hw->ReadMainTemperatureSetpoint())};
            if (Ask(request, value)) {
                hw->SetHe3PIDEnabled(false);
                hw->WriteMainTemperatureSetpoint(float(platform::ParseDouble(value)));
            }
        } else {
            const TValueRequest request{
                QStringLiteral("System Temperature Set Point"), ntReal, low, 350,
                m_iHardwareType == 3 ? QString() : platform::FormatGeneral(hw->GetDirectTemperatureSetPoint())};
            if (Ask(request, value)) {
                hw->SetHe3PIDEnabled(false);
                hw->SetDirectTemperatureSetPoint(platform::ParseDouble(value));
            }
        }
        break;
    }
    // Excitation was handled and returned above; the case keeps the switch over every edit.
    case veExcitation: break;
    }
}
