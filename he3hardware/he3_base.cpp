/*
 * Supplies the defaults every back-end inherits: most operations answer a neutral value such as
 * -1, false or an empty string, while the shared pieces do real work. The fail-soft helpers route
 * each reading through the one TFailSoftReadings member and turn runs of failures into sticky
 * errors that share m_sErrorMessage. The redirection helpers keep the abort and new-set-point
 * flags, the set-point phase and log comments, and TFilter smooths a stream of samples.
 */
#include "he3hardware/he3_base.h"

#include "he3hardware/he3_console_flags.h"
#include "hostlink/diagnostics_log.h"
#include "platform/registry.h"

#include <cmath>

// Reads the configuration file path from the local-machine registry; a missing key or a read that
// throws both answer an empty string, so callers must take empty as no file.
QString He3ConfigurationFileName() {
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    if (!reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Veltrane\\He3\\Configuration")))
        return QString();
    try {
        return reg.ReadString(QStringLiteral("ConfigurationFile"));
    } catch (const std::exception&) {
        return QString();
    }
}

// Start values before any hardware read: temperatures at 300, the resistance at 1000, the probe
// counted as inserted, a ramp time of 20 and approach code 1.
void THe3_Base::SetHardwareStartValues() {
    myHe3TempTol = 0.005f;
    m_sLastHe3Temp = m_sLastSystemTemp = m_sLastNeckTemp = 300.0f;
    m_sLastHe3Resistance = 1000.0f;
    m_bLastProbeIn = true;
    RequestedRampTime = 20.0f;
    RequestedApproachCode = 1;
    // Without this, LastTempRedirection and TimeOfLastTempRedirection answer -1 rather than the
    // stored request and its time.
    m_bAnswersRedirections = true;
}

// ---- Defaults of the virtual operations -------------------------------------

float THe3_Base::GetHe3Temperature() { return -1.0f; }
// Neutral defaults for a back-end without the hardware: -1 stands for no reading, and false for a
// feature that is off or not there.
void THe3_Base::SetRedirectionsEnabled(bool) {}
bool THe3_Base::GetRedirectionsEnabled() { return false; }
void THe3_Base::SetHe3TempSetPoint(double) {}
void THe3_Base::SetHe3TempTol(float) {}
void THe3_Base::SetHe3SupplyValveOpen(bool) {}
void THe3_Base::SetHe3ByPassValveOpen(bool) {}
bool THe3_Base::GetHe3SupplyValveOpen() { return false; }
bool THe3_Base::GetHe3ByPassValveOpen() { return false; }
void THe3_Base::SetHe3TankValveOpen(bool) {}
void THe3_Base::SetHe3FillValveOpen(bool) {}
bool THe3_Base::GetHe3TankValveOpen() { return false; }
bool THe3_Base::GetHe3FillValveOpen() { return false; }
float THe3_Base::GetHe3Pressure() { return -1.0f; }
// Answers the member rather than a constant, while the base setter leaves the member as it is.
bool THe3_Base::GetHe3PIDEnabled() { return m_bHe3PIDEnabled; }
void THe3_Base::SetHe3PIDEnabled(bool) {}
// The helium-3 loop's set point while its PID controls, else the system heater's.
float THe3_Base::GetActiveTempSetPoint() {
    return static_cast<float>(GetHe3PIDEnabled() ? GetHe3TempSetPoint() : GetDirectTemperatureSetPoint());
}

// Picks the loop the same way GetActiveTempSetPoint does, so a set followed by a get reaches the
// same set point while the PID flag stays unchanged.
void THe3_Base::SetActiveTempSetPoint(float sValue) {
    if (GetHe3PIDEnabled())
        SetHe3TempSetPoint(sValue);
    else
        SetDirectTemperatureSetPoint(sValue);
}
double THe3_Base::GetHe3TempSetPoint() { return -1.0; }
void THe3_Base::SetSystemUsingHe3Thermometer(bool) {}
bool THe3_Base::GetSystemUsingHe3Thermometer() { return m_bSystemUsingHe3Thermometer; }
bool THe3_Base::GetHe3ProbeInserted() { return false; }
void THe3_Base::SetHe3ThermometerExcitation(float) {}
float THe3_Base::GetHe3ThermometerExcitation() { return -1.0f; }
float THe3_Base::GetHe3HeaterCurrent() { return -1.0f; }
void THe3_Base::SetHe3HeaterCurrent(float) {}
void THe3_Base::ReadRedirectionMasks() {}
double THe3_Base::GetDirectTemperatureSetPoint() { return -1.0; }
void THe3_Base::SetDirectTemperatureSetPoint(double) {}
double THe3_Base::GetTemperatureRate() { return -1.0; }
void THe3_Base::SetTemperatureRate(double) {}
void THe3_Base::SetFieldRate(double) {}
double THe3_Base::GetFieldRate() { return -1.0; }
double THe3_Base::GetFieldSetPoint() { return -1.0; }
void THe3_Base::SetFieldSetPoint(double) {}
// The helium-3 temperature while the system controls with it, else its own.
double THe3_Base::GetTemperature() {
    return GetSystemUsingHe3Thermometer() ? GetHe3Temperature() : SystemTemperature();
}
double THe3_Base::GetField() { return -1.0; }
TTempStatusCode THe3_Base::GetTemperatureStatus() { return tsUnknown; }
void THe3_Base::SetTemperatureStatus(TTempStatusCode) {}
double THe3_Base::GetBaseTemperature() { return -1.0; }
void THe3_Base::ReadDefaultThermometerSettings(const QString&) {}
void THe3_Base::SetupThermometerSection(const QString&, const QString&) {}
void THe3_Base::ReadThermometerSettings(const QString&, const QString&) {}
void THe3_Base::LoadThermometerTables(const QString&, const QString&) {}
bool THe3_Base::ReadMappedBridgeChannel() { return false; }
void THe3_Base::ReloadThermometerTables(const QString&, const QString&) {}
bool THe3_Base::DisableBridgeChannel(int) { return false; }
bool THe3_Base::TestBridgeFlags2And3() { return false; }
bool THe3_Base::TestBridgeFlags0And1() { return false; }
TPumpState THe3_Base::GetPumpState() { return PumpStopped; }
void THe3_Base::SetPumpCurrent(int) {}
void THe3_Base::SetPumpSpeed(int) {}
int THe3_Base::GetPumpSpeed() { return -1; }
int THe3_Base::GetPumpCurrent() { return -1; }
int THe3_Base::GetPumpSpeedSetting() { return -1; }
int THe3_Base::GetPumpCurrentSetting() { return -1; }
int THe3_Base::GetPumpPower() { return -1; }
int THe3_Base::GetPumpTemperature() { return -1; }
int THe3_Base::GetPumpVoltage() { return -1; }
void THe3_Base::InitializeHardware() {}
void THe3_Base::FindHardwareSettings() {}
bool THe3_Base::TestKYRO() { return true; }
bool THe3_Base::TestChamber() { return true; }
bool THe3_Base::CheckForSwapedCables() { return false; }
void THe3_Base::ReadAuxiliaryTables(const QString&) {}
void THe3_Base::SetupHe3Thermometer(const QString&) {}
void THe3_Base::RegRedirects() {}
void THe3_Base::UnRegRedirects() {}
void THe3_Base::HandleRedirects(int) {}
void THe3_Base::EnableFieldPDO(bool) {}
void THe3_Base::WriteDisplayHe3Temperature(bool) {}
void THe3_Base::StrobeHeartbeat() {}
double THe3_Base::SystemTemperature() { return -1.0; }
double THe3_Base::NeckTemperature() { return -1.0; }
int THe3_Base::TimeTempHe3Stable() { return -1; }
void THe3_Base::SetHe3PIDParameters(const TPIDParms&) {}
void THe3_Base::SendHTPIDSettings(int, double) {}
TTempStatusCode THe3_Base::SystemTemperatureStatus() { return tsUnknown; }
void THe3_Base::SendThermometerSetup() {}
QString THe3_Base::TemperatureStatusStr(TTempStatusCode) { return QString(); }

// tsGenFailure is named Failure in every case; for any other code whose global text comes back as
// just its digits, such as "9", the answer is "---" when dashes are asked for.
QString THe3_Base::NamedTemperatureStatus(TTempStatusCode Stat, bool bDashesForUnnamed) {
    if (Stat == tsGenFailure)
        return QStringLiteral("Failure");
    const QString text = ::TemperatureStatusStr(Stat);
    return bDashesForUnnamed && text == QString::number(Stat) ? QStringLiteral("---") : text;
}
void THe3_Base::WriteHe3ResponseType(int) {}
float THe3_Base::ReadMainTemperatureSetpoint() { return -1.0f; }
void THe3_Base::WriteMainTemperatureSetpoint(float) {}
void THe3_Base::WriteSystemTemperatureRate(double) {}
int THe3_Base::MagnetStatus() { return -1; }
int THe3_Base::ChamberStatus() { return -1; }
void THe3_Base::ChamberCommand(TChamberCommand) {}
void THe3_Base::ResetMonitorCounter(float) {}
void THe3_Base::PollForInvalidChannels() {}
double THe3_Base::He3ThermometerResistance(bool) { return -1.0; }
bool THe3_Base::TryUsingOtherBridgeChannel() { return false; }

bool THe3_Base::He3HardwareTest() {
    m_sErrorMessage = QStringLiteral("He3 Hardware not found.");
    return false;
}

bool THe3_Base::EnhancedBridgeBoardDetected() { return false; }
bool THe3_Base::UsingPrimaryBridge() { return false; }
bool THe3_Base::CanTrySecondaryBridge() { return false; }
// Read-and-clear: answers true once after AcceptRedirect has marked an abort, then false until the
// next abort.
bool THe3_Base::GetResetAbortTempStatus() {
    const bool aborted = m_bAbortTempRedirect;
    m_bAbortTempRedirect = false;
    return aborted;
}
bool THe3_Base::ReadHeaterStatus() { return true; }
double THe3_Base::ReadHeaterResistance() { return 150.0; }
double THe3_Base::GPIB_GetDatOneFloat(TGetDatSource, bool) { return 0.0; }
QString THe3_Base::GPIB_GetTime() { return QString(); }
void THe3_Base::GPIB_HoldOffAdvisory(int) {}
void THe3_Base::GPIB_ReleaseAdvisory(int) {}
int THe3_Base::GPIB_ReadAdvisory() { return -1; }
void THe3_Base::GPIB_MapData(int, int) {}
QString THe3_Base::GPIB_Command(const QString&) { return QString(); }
double THe3_Base::GPIB_ReadTPF(int, int, int) { return -1.0; }
void THe3_Base::GPIB_WriteTPF(int, int, int, double) {}
void THe3_Base::GPIB_Beep(double, int) {}
void THe3_Base::GPIB_Shutdown() {}
double THe3_Base::GetTimeStamp() { return 0.0; }
void THe3_Base::StartPump() {}
void THe3_Base::StopPump() {}
QString THe3_Base::ReadPumpStatusString() { return QString(); }
double THe3_Base::LastTempRedirection() { return m_bAnswersRedirections ? dRequestedTemperature : -1.0; }
double THe3_Base::TimeOfLastTempRedirection() { return m_bAnswersRedirections ? m_dTimeOfLastRedirection : -1.0; }
TTempStatusCode THe3_Base::ReadCANHe3Status() { return tsUnknown; }
int THe3_Base::InitTCM() { return 0; }
void THe3_Base::EnableHe3Temp(bool) {}
// Read-and-clear like GetResetAbortTempStatus: a second call answers false until HaveNewSetPoint
// is set again.
bool THe3_Base::GetResetHaveNewSetPoint() {
    const bool had = HaveNewSetPoint;
    HaveNewSetPoint = false;
    return had;
}

// Any other request leaves the phase unchanged, for example 0 while in phase 2, or a jump from 1
// to 3; nothing here starts phase 1.
void THe3_Base::SetSetpointPhase(int iSetpointPhase) {
    // 1 (a redirected set point arrived) -> 2 after the first complete reading
    // cycle -> 3 after the second -> 0 once the console's evolution has run.
    if (m_iSetpointPhase == 1 && iSetpointPhase == 2)
        m_iSetpointPhase = 2;
    else if (m_iSetpointPhase == 2 && iSetpointPhase == 2)
        m_iSetpointPhase = 3;
    else if (m_iSetpointPhase == 3 && iSetpointPhase == 0)
        m_iSetpointPhase = 0;
}

double THe3_Base::ReadChamberPressure() { return 10.0; }

void THe3_Base::WriteLogComment(const QString& sText) {
    // Only the console loads log settings; elsewhere (the gas monitor) a
    // comment writes nothing and does not even ask the hardware for a stamp.
    TDiagnosticsLog& log = theDiagnosticsLog();
    if (!log.SettingsLoaded)
        return;
    log.WriteLogComment(sText, GetTimeStamp());
}

// While the engine is off, every redirection is refused without marking an abort or logging. With
// the engine on, a non-zero wp marks the abort for GetResetAbortTempStatus and logs it, and only 0
// is accepted.
bool THe3_Base::AcceptRedirect(int wp) {
    if (theHe3ConsoleFlags().He3EngineOff)
        return false;
    if (wp != 0) {
        m_bAbortTempRedirect = true;
        WriteLogComment(QStringLiteral("REDIRECTION: TEMPERATURE ABORTED"));
        return false;
    }
    return true;
}

// ---- Fail-soft helpers ------------------------------------------------------

TSoftTemperature& THe3_Base::SoftTemperature(TTempReading which) {
    // The He3 case breaks out of the switch so that the return below also covers a value outside
    // the three enumerators, and every path yields a reference.
    switch (which) {
    case trSystemTemp: return m_FailSoft.SystemTemp;
    case trNeckTemp: return m_FailSoft.NeckTemp;
    case trHe3Temp: break;
    }
    return m_FailSoft.He3Temp;
}

bool& THe3_Base::TempErrorFlag(TTempReading which) {
    switch (which) {
    case trSystemTemp: return m_bSystemTempError;
    case trNeckTemp: return m_bNeckTempError;
    case trHe3Temp: break;
    }
    return m_bHe3TempError;
}

double THe3_Base::TempReadSucceeded(TTempReading which, double dValue) {
    switch (which) {
    case trHe3Temp: m_dHe3Temperature = dValue; break;
    case trSystemTemp: m_dSystemTemperature = dValue; break;
    case trNeckTemp: m_dNeckTemperature = dValue; break;
    }
    ClearStickyError(TempErrorFlag(which));
    return SoftTemperature(which).Succeeded(dValue);
}

// Answers the last good value. The sixth consecutive failure and every one after it set the sticky
// error, and sMessage replaces m_sErrorMessage each time.
double THe3_Base::TempReadFailed(TTempReading which, const QString& sMessage) {
    TSoftTemperature& reading = SoftTemperature(which);
    if (reading.Failed())
        SetStickyError(TempErrorFlag(which), sMessage);
    return reading.Last;
}

// All readings share one error message: the latest error set wins, and a good read of a reading
// whose flag was clear keeps another reading's message.
void THe3_Base::SetStickyError(bool& bFlag, const QString& sMessage) {
    ::SetStickyError(bFlag, m_sErrorMessage, sMessage);
}

void THe3_Base::ClearStickyError(bool& bFlag) { ::ClearStickyError(bFlag, m_sErrorMessage); }

// Status codes 13 and 15 set the sticky error and answer false; any other code clears it and
// answers true.
bool THe3_Base::CheckHostTempStatus(int iStatus, bool& bFlag, const QString& sMessage) {
    if (iStatus == 13 || iStatus == 15) {
        SetStickyError(bFlag, sMessage);
        return false;
    }
    ClearStickyError(bFlag);
    return true;
}

// While a failure or stand-by is still doubted, answers the previously accepted status and leaves
// the error flag alone. For example, after a good status, five tsGenFailure readings each answer
// that good status, and only the sixth answers tsGenFailure and sets m_bHe3TempStatusError.
TTempStatusCode THe3_Base::DebounceHe3Status(TTempStatusCode tStatus, const QString& sFailureMessage) {
    const std::optional<TTempStatusCode> accepted = m_FailSoft.He3Status.Take(tStatus);
    if (!accepted)
        return m_FailSoft.He3Status.Last;
    if (*accepted == tsGenFailure)
        SetStickyError(m_bHe3TempStatusError, sFailureMessage);
    else
        ClearStickyError(m_bHe3TempStatusError);
    return *accepted;
}

// Also keeps the debounced answer in m_bHe3ProbeInserted, so the member and the return value never
// differ.
bool THe3_Base::DebounceProbe(std::optional<bool> bReading) {
    m_bHe3ProbeInserted = m_FailSoft.Probe.Take(bReading);
    return m_bHe3ProbeInserted;
}

double THe3_Base::CheckResistanceRange(double dValue, double dMin, double dMax, bool bFresh) {
    return m_FailSoft.He3Resistance.Check(dValue, dMin, dMax, bFresh);
}

// ---- TFilter ------------------------------------------------------------------

TFilter::TFilter(int iSamples)
    : m_iSamples(iSamples < 1 ? 1 : iSamples), m_dValue(static_cast<size_t>(m_iSamples) + 1, 0.0),
      m_iSort(static_cast<size_t>(m_iSamples) + 1, 0) {}

// Keeps the last n samples in a ring over slots 1..n, wrapping the write index from n+1 back to 1,
// and answers an average of half of them.
double TFilter::GetValue(double dNewValue) {
    const int n = m_iSamples;
    m_dValue[m_iIndex] = dNewValue;
    if (++m_iIndex > n)
        m_iIndex = 1;

    // Takes the mean of all n slots, which includes the zeros the constructor put in slots not yet
    // written.
    double sum = 0.0;
    for (int i = 1; i <= n; ++i)
        sum += m_dValue[i];
    const double mean = sum / n;

    // A single sample has no closer half: its mean is the answer.
    const int half = n / 2;
    if (half == 0)
        return mean;

    // m_iSort starts as 1..n and is only ever swapped, so it stays a permutation and exactly half
    // of the slots pass the test below.
    for (int i = 1; i <= n; ++i)
        m_iSort[i] = i;
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (std::fabs(m_dValue[j] - mean) < std::fabs(m_dValue[i] - mean))
                std::swap(m_iSort[i], m_iSort[j]);

    double closest = 0.0;
    for (int i = 1; i <= n; ++i)
        if (m_iSort[i] <= half)
            closest += m_dValue[i];
    // half is n/2 rounded down, so with n=5 two samples are summed and the sum is divided by 2.
    return closest / half;
}
