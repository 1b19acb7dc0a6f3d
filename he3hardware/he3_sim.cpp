/*
 * Simulates the insert and its host in one model. Each CalcValues step moves whichever temperature
 * is under control (helium-3 with the PID on, system otherwise) toward its set point. It derives
 * the other thermometers from it, steps the pump and the chamber, writes the results into
 * m_Display and tells the observer. Setters change state and the matching display field at once,
 * so the window needs no step to show them. The step timer, or a test calling CalcValues directly,
 * drives the model.
 */
#include "he3hardware/he3_sim.h"

#include "he3hardware/simulated_insert.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/regional_settings.h"

#include <algorithm>
#include <cmath>

namespace {

// Sums of 0.1 and 0.01 steps never land exactly on the thresholds; compare
// with a margin far below the smallest step so 300 -> 299.5 walks as intended.
constexpr double kTol = 1e-9;
// The margin is 1e-9 against steps of at least 0.01, so a sum that should equal a threshold counts
// as equal to it rather than just over or under.
bool Below(double d, double limit) { return d < limit - kTol; }
bool Above(double d, double limit) { return d > limit + kTol; }

// Monitor band around the set point that counts as stable.
constexpr double kNearBand = 0.1;
// A running pump at or below this speed is still starting.
constexpr int kSlowPumpSpeed = 6;
// Steps a transient chamber state takes to settle.
constexpr int kChamberSteps = 10;

} // namespace

THe3_Sim::THe3_Sim() {
    // Nothing of the contract's start values applies here except what follows.
    m_bReadNow = false;
    m_iError = 0;
    dRequestedTemperature = 300.0f;
    m_dSystemTemperatureSetpoint = 300.0;
    m_dHe3TemperatureSetpoint = 300.0;
    m_dSystemTemperature = 300.0;
    m_dHe3Temperature = 300.0;
    m_dNeckTemperature = 300.0;
    m_tTemperatureStatus = tsUnknown;
    m_tSystemTemperatureStatus = tsUnknown;
    m_dHe3HeaterCurrent = 0.123;
    m_dHe3Pressure = simulated_insert::kHe3PressureTorr;
    m_bSystemUsingHe3Thermometer = false;
    m_bHe3PIDEnabled = false;
    m_bSupplyValve = false;
    m_bBypassValve = false;
    // Chamber status 3 is one of those shown as "Sealed", matching the start text below.
    m_iChamberStatus = 3;
    m_tPumpState = PumpStopped;
    m_iPumpSpeed = 0;
    m_iMinPumpSpeed = 15;
    m_iMaxPumpSpeed = 81;
    HaveNewSetPoint = false;

    ShowTemperatures(m_tSystemTemperatureStatus);
    m_Display.PumpState = QStringLiteral("STOP");
    m_Display.PumpSpeedSetting = QString::number(m_iPumpSpeedSetting);
    m_Display.PumpSpeed = QString::number(m_iPumpSpeed);
    m_Display.Chamber = QStringLiteral("Sealed");
    m_Display.SupplyChecked = m_bSupplyValve;
    m_Display.BypassChecked = m_bBypassValve;
    ShowPIDEnabled();

    // The timer is only configured here; nothing steps until StartStepTimer runs or a caller
    // invokes CalcValues.
    m_SimTimer.setInterval(platform::EffectiveTimerInterval(m_iStepIntervalMs));
    // The timer is a member, so this connection ends with the object; the destructor also stops
    // the timer first.
    QObject::connect(&m_SimTimer, &QTimer::timeout, [this] { CalcValues(); });
}

THe3_Sim::~THe3_Sim() { m_SimTimer.stop(); }

void THe3_Sim::SetStepInterval(int iMs) {
    m_iStepIntervalMs = iMs;
    m_SimTimer.setInterval(platform::EffectiveTimerInterval(iMs));
}

// Returns the interval actually in force, which can differ from the one requested through
// SetStepInterval.
int THe3_Sim::StepInterval() const { return m_SimTimer.interval(); }
bool THe3_Sim::StepTimerActive() const { return m_SimTimer.isActive(); }
void THe3_Sim::StartStepTimer() { m_SimTimer.start(); }

void THe3_Sim::SetDisplayObserver(std::function<void(const TSimDisplay&)> observer) {
    m_Observer = std::move(observer);
}

void THe3_Sim::ShowChanged() {
    // Without an observer, changes stay in m_Display until someone reads Display().
    if (m_Observer)
        m_Observer(m_Display);
}

void THe3_Sim::ShowTemperatures(TTempStatusCode shownSystemStatus) {
    m_Display.UserSetpoint = FormatReal(dRequestedTemperature);
    m_Display.SystemSetpoint = FormatReal(m_dSystemTemperatureSetpoint);
    m_Display.SystemTemp = FormatReal(m_dSystemTemperature);
    m_Display.SystemStatus = TemperatureStatusStr(shownSystemStatus);
    m_Display.He3Setpoint = FormatReal(m_dHe3TemperatureSetpoint);
    m_Display.He3Temp = FormatReal(m_dHe3Temperature);
    m_Display.He3Status = TemperatureStatusStr(m_tHe3Status);
}

void THe3_Sim::ShowStep(TTempStatusCode shownSystemStatus) {
    ShowTemperatures(shownSystemStatus);
    m_Display.PumpSpeed = QString::number(m_iPumpSpeed);
    m_Display.PumpState = ReadPumpStatusString();
}

void THe3_Sim::ShowPIDEnabled() {
    m_Display.He3PIDChecked = m_bHe3PIDEnabled;
    m_Display.SystemBoxesEnabled = !m_bHe3PIDEnabled;
    m_Display.He3BoxesEnabled = m_bHe3PIDEnabled;
}

QString THe3_Sim::FormatReal(double dValue) {
    // Two decimals, then the regional decimal separator: 299.5 becomes "299.50", or "299,50" where
    // the separator is a comma.
    QString text = QString::number(dValue, 'f', 2);
    const QChar sep = platform::Regional().DecimalSeparator;
    if (sep != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), sep);
    return text;
}

void THe3_Sim::CalcValues() {
    // 1. The pair under control.
    const bool pid = m_bHe3PIDEnabled;
    double T = pid ? m_dHe3Temperature : m_dSystemTemperature;
    const double S = pid ? m_dHe3TemperatureSetpoint : m_dSystemTemperatureSetpoint;

    // 2.-4. Step size, stable count and status from the distance.
    const double d = std::fabs(T - S);
    // Step size shrinks near the set point: 1 from 3 away, 0.1 below 3, 0.01 below 0.3. Example
    // 300 to 299.5: three 0.1 steps reach 299.7 (at d = 0.3 the step is still 0.1), then twenty
    // 0.01 steps, the last landing on 299.5.
    double step = 1.0;
    if (Below(d, 0.3))
        step = 0.01;
    else if (Below(d, 3.0))
        step = 0.1;

    // Counts consecutive steps that began within the near band; any step outside it resets the
    // count to zero. TimeTempHe3Stable reports this in steps, not seconds.
    m_iStableSteps = Below(d, kNearBand) ? m_iStableSteps + 1 : 0;

    // At exactly the band edge none of the branches match, so the status keeps its previous value.
    if (Above(d, kNearBand))
        m_tSystemTemperatureStatus = tsChasing;
    else if (d <= kTol)
        m_tSystemTemperatureStatus = tsStable;
    else if (Below(d, kNearBand))
        m_tSystemTemperatureStatus = tsNear;

    // 5. Move toward the set point, landing on it exactly.
    if (step >= d - kTol)
        T = S;
    else if (T > S)
        T -= step;
    else
        T += step;

    // 6.-7. The other thermometers follow.
    if (pid) {
        m_dHe3Temperature = T;
        m_dSystemTemperature = T + 0.01;
        m_tHe3Status = m_tSystemTemperatureStatus;
        m_tSystemTemperatureStatus = tsUnknown;
    } else {
        m_dSystemTemperature = T;
        m_dHe3Temperature = T - 0.01;
        m_tHe3Status = tsUnknown;
    }
    // The neck follows the controlled temperature 1 above, in either mode.
    m_dNeckTemperature = T + 1.0;

    // 8. Pump.
    StepPump();

    // 9. Window.
    ShowStep(m_tSystemTemperatureStatus);

    // 10. Chamber: transient states settle on their tenth step.
    if (m_iChamberStatus == 4 || m_iChamberStatus == 5 || m_iChamberStatus == 6) {
        if (m_iChamberCountdown == 0)
            m_iChamberCountdown = kChamberSteps;
        else if (m_iChamberCountdown == 1)
            m_iChamberStatus = m_iChamberStatus == 6 ? 7 : 3;
    }
    // The countdown also runs down if a command left the transient state early.
    if (m_iChamberCountdown > 0)
        --m_iChamberCountdown;
    switch (m_iChamberStatus) {
    case 1:
    case 2:
    case 3: m_Display.Chamber = QStringLiteral("Sealed"); break;
    case 4: m_Display.Chamber = QStringLiteral("Purging"); break;
    case 5:
    case 9: m_Display.Chamber = QStringLiteral("Venting"); break;
    case 6: m_Display.Chamber = QStringLiteral("Pre Hi-Vac"); break;
    case 7: m_Display.Chamber = QStringLiteral("High Vac"); break;
    case 8: m_Display.Chamber = QStringLiteral("Pumping"); break;
    default: break; // no text of its own: the box keeps what it showed
    }
    ShowChanged();
}

void THe3_Sim::StepPump() {
    if (m_bPumpRunning) {
        // Speed moves one unit per step toward the setting. Example with setting 15 from rest:
        // speeds 1 to 6 read starting, 7 to 14 tuning, 15 normal operation.
        if (m_iPumpSpeed < m_iPumpSpeedSetting)
            ++m_iPumpSpeed;
        else if (m_iPumpSpeed > m_iPumpSpeedSetting)
            --m_iPumpSpeed;
        // The slow check comes first, so a running pump at speed 6 or below reads starting even
        // when it is at its setting; this can only happen with the initial setting of 0, since
        // SetPumpSpeed clamps to at least 15.
        if (m_iPumpSpeed <= kSlowPumpSpeed)
            m_tPumpState = PumpStarting;
        else if (m_iPumpSpeed == m_iPumpSpeedSetting)
            m_tPumpState = PumpNormalOperation;
        else
            m_tPumpState = PumpTuning;
    } else {
        // A stopped pump brakes all the way down, as a controller reports it:
        // one still fast is no pump in normal operation, and the spin-down's
        // time limit may hand the insert to stand-by before it is at rest.
        if (m_iPumpSpeed > 0)
            --m_iPumpSpeed;
        // Braking lasts one step per unit of speed left, until it reaches 0.
        m_tPumpState = m_iPumpSpeed > 0 ? PumpBraking : PumpStopped;
    }
}

// ---- Readings and set points -------------------------------------------------

float THe3_Sim::GetHe3Temperature() { return static_cast<float>(m_dHe3Temperature); }
float THe3_Sim::GetHe3Pressure() { return static_cast<float>(m_dHe3Pressure); }
float THe3_Sim::GetHe3HeaterCurrent() { return static_cast<float>(m_dHe3HeaterCurrent); }
void THe3_Sim::SetHe3HeaterCurrent(float sValue) { m_dHe3HeaterCurrent = sValue; }

double THe3_Sim::GetHe3TempSetPoint() { return m_dHe3TemperatureSetpoint; }
void THe3_Sim::SetHe3TempSetPoint(double dValue) {
    m_dHe3TemperatureSetpoint = dValue;
    // The window's field is updated here rather than on the next step, so a new set point shows at
    // once.
    m_Display.He3Setpoint = FormatReal(dValue);
    ShowChanged();
}

double THe3_Sim::GetDirectTemperatureSetPoint() { return m_dSystemTemperatureSetpoint; }
void THe3_Sim::SetDirectTemperatureSetPoint(double dValue) {
    m_dSystemTemperatureSetpoint = dValue;
    m_Display.SystemSetpoint = FormatReal(dValue);
    ShowChanged();
}

float THe3_Sim::ReadMainTemperatureSetpoint() { return dRequestedTemperature; }
void THe3_Sim::WriteMainTemperatureSetpoint(float sValue) {
    dRequestedTemperature = sValue;
    // HaveNewSetPoint makes the host-side status calls report chasing until it is cleared.
    HaveNewSetPoint = true;
}

void THe3_Sim::SetHe3PIDEnabled(bool bEnabled) {
    m_bHe3PIDEnabled = bEnabled;
    ShowPIDEnabled();
    ShowChanged();
}

void THe3_Sim::SetHe3SupplyValveOpen(bool bOpen) {
    m_bSupplyValve = bOpen;
    m_Display.SupplyChecked = bOpen;
    ShowChanged();
}

void THe3_Sim::SetHe3ByPassValveOpen(bool bOpen) {
    m_bBypassValve = bOpen;
    m_Display.BypassChecked = bOpen;
    ShowChanged();
}

bool THe3_Sim::GetHe3SupplyValveOpen() { return m_bSupplyValve; }
bool THe3_Sim::GetHe3ByPassValveOpen() { return m_bBypassValve; }
void THe3_Sim::SetHe3TankValveOpen(bool bOpen) { m_bTankValve = bOpen; }
void THe3_Sim::SetHe3FillValveOpen(bool bOpen) { m_bFillValve = bOpen; }
bool THe3_Sim::GetHe3TankValveOpen() { return m_bTankValve; }
bool THe3_Sim::GetHe3FillValveOpen() { return m_bFillValve; }
void THe3_Sim::SetSystemUsingHe3Thermometer(bool bUsing) { m_bSystemUsingHe3Thermometer = bUsing; }
double THe3_Sim::GetTemperature() { return m_dSystemTemperature; }
double THe3_Sim::SystemTemperature() { return m_dSystemTemperature; }
double THe3_Sim::NeckTemperature() { return m_dNeckTemperature; }
TTempStatusCode THe3_Sim::GetTemperatureStatus() { return m_tTemperatureStatus; }

void THe3_Sim::SetTemperatureStatus(TTempStatusCode tStatus) {
    // What the console reports (in stand-by its marker 3, at every poll) is
    // told to the host, not had by the simulated system: the window's status
    // stays the one each step computes, instead of flipping between the two.
    m_tTemperatureStatus = tStatus;
}

TTempStatusCode THe3_Sim::SystemTemperatureStatus() { return m_tSystemTemperatureStatus; }
int THe3_Sim::TimeTempHe3Stable() { return m_iStableSteps; }
double THe3_Sim::GetTemperatureRate() { return -1.0; }
float THe3_Sim::GetHe3ThermometerExcitation() { return -1.0f; }
double THe3_Sim::GPIB_ReadTPF(int, int, int) { return -1.0; }
double THe3_Sim::GetBaseTemperature() { return simulated_insert::kBaseTemperatureK; }
double THe3_Sim::GetFieldSetPoint() { return m_dFieldSetPoint; }
void THe3_Sim::SetFieldSetPoint(double dValue) { m_dFieldSetPoint = dValue; }
// The field reaches its set point instantly; there is no ramp at GetFieldRate.
double THe3_Sim::GetField() { return m_dFieldSetPoint; }
double THe3_Sim::GetFieldRate() { return m_dFieldRate; }
void THe3_Sim::SetFieldRate(double dValue) { m_dFieldRate = dValue; }

// ---- Fixed answers -----------------------------------------------------------

bool THe3_Sim::GetHe3ProbeInserted() { return true; }

bool THe3_Sim::He3HardwareTest() {
    // The hardware test always passes and leaves no error message.
    m_sErrorMessage.clear();
    return true;
}

bool THe3_Sim::EnhancedBridgeBoardDetected() { return true; }
bool THe3_Sim::UsingPrimaryBridge() { return true; }
bool THe3_Sim::GetRedirectionsEnabled() { return false; }
bool THe3_Sim::TryUsingOtherBridgeChannel() { return false; }
bool THe3_Sim::CanTrySecondaryBridge() { return false; }
bool THe3_Sim::ReadHeaterStatus() { return false; }
double THe3_Sim::He3ThermometerResistance(bool) { return 1000.0; }
double THe3_Sim::ReadHeaterResistance() { return simulated_insert::kHeaterResistanceOhm; }
double THe3_Sim::ReadChamberPressure() { return 10.0; }

// ---- Pump --------------------------------------------------------------------

TPumpState THe3_Sim::GetPumpState() { return m_tPumpState; }
int THe3_Sim::GetPumpSpeed() { return m_iPumpSpeed; }
int THe3_Sim::GetPumpSpeedSetting() { return m_iPumpSpeedSetting; }
int THe3_Sim::GetPumpCurrent() { return 123; }
int THe3_Sim::GetPumpCurrentSetting() { return 0; }
int THe3_Sim::GetPumpPower() { return 3; }
int THe3_Sim::GetPumpTemperature() { return 33; }
int THe3_Sim::GetPumpVoltage() { return 24; }

void THe3_Sim::SetPumpSpeed(int iValue) {
    // Clamped to the constructor's range 15 to 81: 100 becomes 81, 0 becomes 15. The speed itself
    // follows one unit per step in StepPump.
    m_iPumpSpeedSetting = std::clamp(iValue, m_iMinPumpSpeed, m_iMaxPumpSpeed);
    m_Display.PumpSpeedSetting = QString::number(m_iPumpSpeedSetting);
    ShowChanged();
}

// Only the flag changes; the speed and state follow on later steps.
void THe3_Sim::StartPump() { m_bPumpRunning = true; }
void THe3_Sim::StopPump() { m_bPumpRunning = false; }

QString THe3_Sim::ReadPumpStatusString() {
    const QString text = PumpStatusText(m_tPumpState);
    // A state with no text is reported as "No Response".
    return text.isEmpty() ? QStringLiteral("No Response") : text;
}

// ---- Host --------------------------------------------------------------------

int THe3_Sim::MagnetStatus() { return 1; }
int THe3_Sim::ChamberStatus() { return m_iChamberStatus; }

void THe3_Sim::ChamberCommand(TChamberCommand command) {
    // The window text follows on the next CalcValues step; transient statuses 4, 5 and 6 start
    // their settling count there too.
    switch (command) {
    case ccSealImmediately: m_iChamberStatus = 3; break;
    case ccPurgeAndSeal: m_iChamberStatus = 4; break;
    case ccVentAndSeal: m_iChamberStatus = 5; break;
    case ccPumpContinuously: m_iChamberStatus = 8; break;
    case ccVentContinuously: m_iChamberStatus = 9; break;
    case ccPumpHighVacuum: m_iChamberStatus = 6; break;
    }
}

QString THe3_Sim::TemperatureStatusStr(TTempStatusCode Stat) { return NamedTemperatureStatus(Stat, false); }

// The clock value times 86400 (seconds in a day), rounded to whole seconds.
double THe3_Sim::GetTimeStamp() { return std::round(platform::Now() * 86400.0); }

QString THe3_Sim::GPIB_GetTime() { return FormatReal(platform::Time() * 86400.0); }

QString THe3_Sim::GPIB_Command(const QString& sCommand) {
    if (sCommand == QLatin1String("REV?"))
        return QStringLiteral("Rev Number:1.694;");
    if (sCommand == QLatin1String("HIVAC_CNF?"))
        return QStringLiteral("1;");
    // The query is accepted with or without its trailing semicolon.
    if (sCommand == QLatin1String("USERTEMP?;") || sCommand == QLatin1String("USERTEMP?"))
        return QStringLiteral("0,0,0,0;");
    // Any other command gets an empty answer.
    return QString();
}

int THe3_Sim::GPIB_ReadAdvisory() { return -1; }
