#include "he3hardware/he3_nivora_sim.h"

#include "he3hardware/he3_console_flags.h"
#include "he3hardware/nivora_host_calls.h"
#include "hostlink/tessaro_interface.h"
#include "platform/delphi_datetime.h"

#include <algorithm>
#include <cmath>

using hostlink::theTessaro;

namespace {

// The CAN identifier from which the host reads the helium-3 temperature, and
// the PID mode under which it also controls with it.
constexpr int kHe3ReadingCobId = 0x28F;
constexpr int kHostPIDMode = 3;
constexpr int kComponent = 0;

// Within this distance of its set point the simulated helium-3 loop is near.
constexpr double kNearBand = 0.1;
constexpr double kMaxStep = 1.0;
constexpr double kDefaultRate = 10.0;

// Limits the host is given while the option controls the temperature, and
// when it hands the control back.
constexpr float kOptionMinT = 0.3f, kOptionMaxT = 350.0f;
constexpr float kHostMaxT = 400.0f;
constexpr float kMinRate = 0.01f, kMaxRate = 20.0f;

} // namespace

THe3_NivoraSim::THe3_NivoraSim()
{
    // The stand-alone simulator's start values hold here too; the host's
    // quantities are read once the console sets m_bReadNow.
    m_dHe3TemperatureSetpoint = 300.0;
}

double THe3_NivoraSim::NowSeconds() { return platform::Now() * 86400.0; }

void THe3_NivoraSim::CalcValues()
{
    TTempStatusCode shown;
    if (m_bHe3PIDEnabled) {
        const double sp = m_dHe3TemperatureSetpoint;
        const double d = std::fabs(m_dHe3Temperature - sp);
        if (d > kNearBand)
            m_tHe3Status = tsChasing;
        else if (d == 0.0)
            m_tHe3Status = tsStable;
        else if (d < kNearBand)
            m_tHe3Status = tsNear;
        const double step = std::min(d, kMaxStep);
        if (step >= d)
            m_dHe3Temperature = sp;
        else
            m_dHe3Temperature += m_dHe3Temperature > sp ? -step : step;
        shown = tsChasing;
    } else {
        m_dHe3Temperature = m_dSystemTemperature - 0.01;
        m_tHe3Status = tsUnknown;
        shown = m_tSystemStatus;
    }

    StepPump();

    // There is no chamber simulation: the chamber box keeps what it showed.
    m_Display.UserSetpoint = FormatReal(dRequestedTemperature);
    m_Display.SystemSetpoint = FormatReal(m_dSystemTemperatureSetpoint);
    m_Display.SystemTemp = FormatReal(m_dSystemTemperature);
    m_Display.SystemStatus = TemperatureStatusStr(shown);
    m_Display.He3Setpoint = FormatReal(m_dHe3TemperatureSetpoint);
    m_Display.He3Temp = FormatReal(m_dHe3Temperature);
    m_Display.He3Status = TemperatureStatusStr(m_tHe3Status);
    m_Display.PumpSpeed = QString::number(m_iPumpSpeed);
    m_Display.PumpState = ReadPumpStatusString();
    ShowChanged();
}

// ---- Set points ----------------------------------------------------------------

float THe3_NivoraSim::ReadMainTemperatureSetpoint()
{
    if (m_bReadNow) {
        double rate = 0;
        int mode = 0;
        theTessaro()->GetTemperatureSetpoints(m_dUserTemperatureSetpoint, rate, mode);
    }
    return static_cast<float>(m_dUserTemperatureSetpoint);
}

void THe3_NivoraSim::WriteMainTemperatureSetpoint(float sValue)
{
    double temp = 0, rate = 0;
    int mode = 0;
    theTessaro()->GetTemperatureSetpoints(temp, rate, mode);
    if (rate == 0.0)
        rate = kDefaultRate;
    theTessaro()->SetTemperature(sValue, rate, mode);
}

double THe3_NivoraSim::GetDirectTemperatureSetPoint()
{
    if (m_bReadNow) {
        double rate = 0;
        int mode = 0;
        theTessaro()->BaseSys_GetTemperatureSetpoint(m_dSystemTemperatureSetpoint, rate, mode);
    }
    return m_dSystemTemperatureSetpoint;
}

void THe3_NivoraSim::SetDirectTemperatureSetPoint(double dValue)
{
    double temp = 0, rate = 0;
    int mode = 0;
    theTessaro()->GetTemperatureSetpoints(temp, rate, mode);
    if (rate == 0.0)
        rate = kDefaultRate;
    theTessaro()->BaseSys_SetTemperature(dValue, rate, mode);
    THe3_Sim::SetDirectTemperatureSetPoint(dValue);
    m_dStableSince = 0.0;
    m_lTimeTempHe3Stable = 0;
}

void THe3_NivoraSim::SetHe3TempSetPoint(double dValue)
{
    THe3_Sim::SetHe3TempSetPoint(dValue);
    m_dStableSince = 0.0;
    m_lTimeTempHe3Stable = 0;
}

double THe3_NivoraSim::GetTemperatureRate() { return nivora_host::TemperatureRate(m_dUserTemperatureSetpoint); }
void THe3_NivoraSim::SetTemperatureRate(double dValue) { nivora_host::SetTemperatureRate(m_dUserTemperatureSetpoint, dValue); }
void THe3_NivoraSim::WriteSystemTemperatureRate(double dRate)
{
    nivora_host::SetSystemTemperatureRate(m_dUserTemperatureSetpoint, m_dSystemTemperatureSetpoint, dRate);
}

double THe3_NivoraSim::GetFieldRate() { return nivora_host::FieldRate(); }
double THe3_NivoraSim::GetFieldSetPoint() { return nivora_host::FieldSetPoint(); }
void THe3_NivoraSim::SetFieldRate(double dValue) { nivora_host::SetFieldRate(dValue); }
void THe3_NivoraSim::SetFieldSetPoint(double dValue) { nivora_host::SetFieldSetPoint(dValue); }
double THe3_NivoraSim::GetField() { return nivora_host::Field(); }
int THe3_NivoraSim::MagnetStatus() { return nivora_host::MagnetStatus(); }

int THe3_NivoraSim::ChamberStatus()
{
    if (m_bReadNow)
        theTessaro()->GetChamber(m_iChamberStatus);
    return m_iChamberStatus;
}

void THe3_NivoraSim::ChamberCommand(TChamberCommand command) { theTessaro()->SetChamber(command); }

// ---- Temperatures and statuses --------------------------------------------------------

double THe3_NivoraSim::SystemTemperature()
{
    if (m_bReadNow)
        theTessaro()->GetDiagTemp(0, m_dSystemTemperature);
    return m_dSystemTemperature;
}

double THe3_NivoraSim::NeckTemperature()
{
    if (m_bReadNow)
        theTessaro()->GetDiagTemp(1, m_dNeckTemperature);
    return m_dNeckTemperature;
}

TTempStatusCode THe3_NivoraSim::SystemTemperatureStatus()
{
    if (!m_bReadNow)
        return m_tSystemStatus;
    if (m_bHe3PIDEnabled) {
        m_tSystemStatus = m_tHe3Status;
    } else {
        double temp = 0;
        int state = 0;
        theTessaro()->GetChamberTemp(temp, state);
        m_tSystemStatus = static_cast<TTempStatusCode>(state);
    }
    if (m_tSystemStatus != tsStable)
        m_dStableSince = 0.0;
    else if (m_dStableSince == 0.0)
        m_dStableSince = NowSeconds();
    return m_tSystemStatus;
}

TTempStatusCode THe3_NivoraSim::ReadCANHe3Status() { return m_tHe3Status; }

int THe3_NivoraSim::TimeTempHe3Stable()
{
    if (m_bReadNow) {
        // A wall clock set back must not give a negative stable time.
        m_lTimeTempHe3Stable =
            m_dStableSince > 0.0 ? static_cast<std::int32_t>(std::max(0.0, std::trunc(NowSeconds() - m_dStableSince)))
                                 : 0;
    }
    return m_lTimeTempHe3Stable;
}

void THe3_NivoraSim::ResetMonitorCounter(float)
{
    m_lTimeTempHe3Stable = 0;
    m_dStableSince = 0.0;
}

TTempStatusCode THe3_NivoraSim::GetTemperatureStatus()
{
    return HaveNewSetPoint ? tsChasing : static_cast<TTempStatusCode>(m_iMainStatus);
}

void THe3_NivoraSim::SetTemperatureStatus(TTempStatusCode tStatus)
{
    const int old = m_iMainStatus;
    // While a redirected set point is pending the host hears "chasing".
    m_iMainStatus = HaveNewSetPoint ? tsChasing : tStatus;
    if (tStatus != old)
        WriteLogComment(QStringLiteral("Main Status set to ") + QString::number(static_cast<int>(tStatus)));
}

// ---- Redirections ---------------------------------------------------------------------

void THe3_NivoraSim::SetSystemUsingHe3Thermometer(bool bUsing)
{
    if (bUsing != m_bSystemUsingHe3Thermometer) {
        if (bUsing) {
            theTessaro()->RegisterRedirectEx(theHe3ConsoleFlags().HostOptionHandle, kComponent, kHe3ReadingCobId, kHe3ReadingCobId,
                                             kHostPIDMode);
        } else {
            theTessaro()->UnregisterRedirect(theHe3ConsoleFlags().HostOptionHandle, kComponent);
            theTessaro()->RegisterRedirect(theHe3ConsoleFlags().HostOptionHandle, kComponent, 0, kHe3ReadingCobId);
        }
    }
    m_bSystemUsingHe3Thermometer = bUsing;
}

void THe3_NivoraSim::WriteDisplayHe3Temperature(bool bEnable)
{
    if (bEnable != m_bDisplayHe3Temperature) {
        if (bEnable)
            theTessaro()->RegisterRedirect(theHe3ConsoleFlags().HostOptionHandle, kComponent, 0, kHe3ReadingCobId);
        else
            theTessaro()->UnregisterRedirect(theHe3ConsoleFlags().HostOptionHandle, kComponent);
    }
    m_bDisplayHe3Temperature = bEnable;
}

void THe3_NivoraSim::SetRedirectionsEnabled(bool bEnabled)
{
    if (bEnabled == m_bRedirectionsEnabled)
        return;
    if (bEnabled) {
        double temp = 0, rate = 0;
        int mode = 0;
        theTessaro()->GetTemperatureSetpoints(temp, rate, mode);
        if (temp == 0.0)
            theTessaro()->SetTemperature(300.0, 10.0, 0);
        theTessaro()->GetTemperature(temp, m_iMainStatus);
        if (!(m_dHostMinTemp > 0.0)) {
            double maxT = 0, minRate = 0, maxRate = 0;
            theTessaro()->GetTempLimits(m_dHostMinTemp, maxT, minRate, maxRate);
        }
        theTessaro()->RegisterTempSetpointRedir(theHe3ConsoleFlags().HostOptionHandle);
        theTessaro()->SetOptionTempLimits(2, kOptionMinT, kOptionMaxT, kMinRate, kMaxRate);
    } else {
        theTessaro()->RegisterTempSetpointRedir(0);
        theTessaro()->SetOptionTempLimits(0, static_cast<float>(m_dHostMinTemp), kHostMaxT, kMinRate, kMaxRate);
        // The host takes its control back at a set point it can hold.
        theHe3ConsoleFlags().RedirectSetPoint = std::max<double>(ReadMainTemperatureSetpoint(), m_dHostMinTemp);
        WriteMainTemperatureSetpoint(static_cast<float>(theHe3ConsoleFlags().RedirectSetPoint));
    }
    m_bRedirectionsEnabled = bEnabled;
}

bool THe3_NivoraSim::GetRedirectionsEnabled() { return m_bRedirectionsEnabled; }

void THe3_NivoraSim::HandleRedirects(int wp)
{
    if (theHe3ConsoleFlags().He3EngineOff)
        return;
    if (wp != 0) {
        m_bAbortTempStatus = true;
        WriteLogComment(QStringLiteral("REDIRECTION: TEMPERATURE ABORTED"));
        return;
    }
    m_iMainStatus = tsChasing;
    HaveNewSetPoint = true;
    m_iSetpointPhase = 1;
    if (theHe3ConsoleFlags().RedirectSetPoint == 0.0)
        theHe3ConsoleFlags().RedirectSetPoint = GetDirectTemperatureSetPoint();
    dRequestedTemperature = static_cast<float>(theHe3ConsoleFlags().RedirectSetPoint);
    m_dUserTemperatureSetpoint = theHe3ConsoleFlags().RedirectSetPoint;
    RequestedRampTime = static_cast<float>(theHe3ConsoleFlags().RedirectRampRate);
    RequestedApproachCode = theHe3ConsoleFlags().RedirectApproachCode;
    m_dStableSince = 0.0;
}

bool THe3_NivoraSim::GetResetAbortTempStatus()
{
    const bool aborted = m_bAbortTempStatus;
    m_bAbortTempStatus = false;
    return aborted;
}
