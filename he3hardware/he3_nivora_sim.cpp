/*
 * Runs the simulated helium-3 insert against a live host: the insert's own quantities are stepped
 * here, while system status, set points and redirections pass to the host side. CalcValues
 * replaces the base step. With the helium-3 PID on, it walks the helium-3 temperature toward its
 * set point; otherwise it holds it just below the system temperature. It then steps the pump and
 * refreshes the window. Status queries ask the host only once m_bReadNow is set.
 */
#include "he3hardware/he3_nivora_sim.h"

#include "he3hardware/he3_console_flags.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSimulator, "quelvo.simulator", QtWarningMsg)

namespace {

const char* OnOff(bool on) { return on ? "on" : "off"; }
const char* OpenClosed(bool open) { return open ? "open" : "closed"; }

// Within this distance of its set point the simulated helium-3 loop is near.
constexpr double kNearBand = 0.1;
constexpr double kMaxStep = 1.0;

} // namespace

THe3_NivoraSim::THe3_NivoraSim() {
    // The stand-alone simulator's start values hold here too; the host's
    // quantities are read once the console sets m_bReadNow. The host's lowest
    // temperature starts at 0 here, not at the CAN back-end's -1.
    m_dHe3TemperatureSetpoint = 300.0;
    m_dHostMinTemperature = 0.0;
}

THe3_NivoraSim::~THe3_NivoraSim() {
    qCInfo(lcSimulator).nospace().noquote()
        << "Simulated insert left with the He3 PID " << OnOff(m_bHe3PIDEnabled) << ", the He3 heater at "
        << m_dHe3HeaterCurrent << " mA, the supply valve " << OpenClosed(m_bSupplyValve) << ", the bypass valve "
        << OpenClosed(m_bBypassValve) << " and the pump " << (m_bPumpRunning ? "running" : "stopped") << " at "
        << m_iPumpSpeed << " kRPM";
}

void THe3_NivoraSim::CalcValues() {
    TTempStatusCode shown;
    // Status comes from the distance before the move, so it lags one step. Example: 2.5 toward 1.0
    // gives d = 1.5, chasing, and a step of 1 to 1.5; then d = 0.5, chasing, and a step of 0.5
    // lands on 1.0; the next step has d = 0 and is stable.
    if (m_bHe3PIDEnabled) {
        const double sp = m_dHe3TemperatureSetpoint;
        const double d = std::fabs(m_dHe3Temperature - sp);
        if (d > kNearBand)
            m_tHe3Status = tsChasing;
        else if (d == 0.0)
            m_tHe3Status = tsStable;
        else if (d < kNearBand)
            m_tHe3Status = tsNear;
        // Within kMaxStep the step equals the whole distance, so the test below puts the
        // temperature exactly on the set point instead of past it.
        const double step = std::min(d, kMaxStep);
        if (step >= d)
            m_dHe3Temperature = sp;
        else
            m_dHe3Temperature += m_dHe3Temperature > sp ? -step : step;
        // While the PID runs, the window shows the system status as chasing whatever the helium-3
        // status is.
        shown = tsChasing;
    } else {
        // With the PID off, the system temperature is the host's, and helium-3 simply tracks it
        // 0.01 below.
        m_dHe3Temperature = m_dSystemTemperature - 0.01;
        m_tHe3Status = tsUnknown;
        shown = m_tSystemStatus;
    }

    StepPump();

    // There is no chamber simulation: the chamber box keeps what it showed.
    ShowStep(shown);
    ShowChanged();
}

// ---- Set points ----------------------------------------------------------------

void THe3_NivoraSim::SetDirectTemperatureSetPoint(double dValue) {
    // The host is written first: if that write raises, the local set point and the stable timing
    // are left as they were.
    WriteSystemTemperatureSetpoint(dValue);
    THe3_Sim::SetDirectTemperatureSetPoint(dValue);
    // Clearing the stable timing keeps a new set point from inheriting stable time earned at the
    // old one.
    m_dStableSince = 0.0;
    m_lTimeTempHe3Stable = 0;
}

void THe3_NivoraSim::SetHe3TempSetPoint(double dValue) {
    THe3_Sim::SetHe3TempSetPoint(dValue);
    m_dStableSince = 0.0;
    m_lTimeTempHe3Stable = 0;
}

// ---- Statuses ------------------------------------------------------------------------------

TTempStatusCode THe3_NivoraSim::SystemTemperatureStatus() {
    // Until the console sets m_bReadNow, the host is not asked and the last status read is
    // returned (tsUnknown at start).
    if (!m_bReadNow)
        return m_tSystemStatus;
    // With the PID on, the simulated helium-3 status stands in for the host's; the stable timing
    // runs only while the result is tsStable.
    m_tSystemStatus = m_bHe3PIDEnabled ? m_tHe3Status : HostSystemStatus();
    UpdateStableSince(m_tSystemStatus == tsStable);
    return m_tSystemStatus;
}

TTempStatusCode THe3_NivoraSim::ReadCANHe3Status() { return m_tHe3Status; }

void THe3_NivoraSim::ResetMonitorCounter(float) {
    m_lTimeTempHe3Stable = 0;
    m_dStableSince = 0.0;
}

TTempStatusCode THe3_NivoraSim::GetTemperatureStatus() {
    // A pending redirected set point reads as chasing, whatever status is stored.
    return HaveNewSetPoint ? tsChasing : static_cast<TTempStatusCode>(m_iMainStatus);
}

void THe3_NivoraSim::SetTemperatureStatus(TTempStatusCode tStatus) {
    const int old = m_iMainStatus;
    // While a redirected set point is pending the host hears "chasing".
    m_iMainStatus = HaveNewSetPoint ? tsChasing : tStatus;
    // The comparison is with the stored value, which may be the substituted tsChasing rather than
    // the last status passed in.
    if (tStatus != old)
        WriteLogComment(QStringLiteral("Main Status set to ") + QString::number(static_cast<int>(tStatus)));
}

// ---- Redirections ---------------------------------------------------------------------

void THe3_NivoraSim::HandleRedirects(int wp) {
    // When StartRedirect declines, the console flags and the set point stay untouched.
    if (!StartRedirect(wp))
        return;
    THe3ConsoleFlags& flags = theHe3ConsoleFlags();
    // A redirect set point of zero counts as none given.
    if (flags.RedirectSetPoint == 0.0)
        flags.RedirectSetPoint = GetDirectTemperatureSetPoint();
    TakeRedirectedSetPoint(flags.RedirectSetPoint);
}
