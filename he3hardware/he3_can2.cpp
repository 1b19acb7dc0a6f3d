/*
 * Back-end of the second-generation helium-3 CAN module behind the Nivora host side: the
 * constructor applies the hardware start values and then connects the module. Thermometer settings
 * are read only into the module's copy, from the "User Thermometer" section of the option
 * configuration file, and the PID tables from the same file are sent only while the PID is on. For
 * the host the back-end keeps the system temperature status, debouncing the host's failure codes,
 * and a stable-since time that every new set point or monitor reset restarts. It also answers the
 * chamber pressure through the Tessaro interface, time stamps, redirected set points and a probe
 * of the second thermometer module.
 */
#include "he3hardware/he3_can2.h"

#include "he3hardware/can_driver.h"
#include "he3hardware/he3_console_flags.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/ini_file.h"
#include "platform/number_text.h"
#include "platform/regional_settings.h"

#include <cmath>

using namespace he3can;
using hostlink::theTessaro;

const char THe3_CAN2::kThermometerSection[] = "User Thermometer";

namespace {

// Number of the module's transmit PDO that carries the readings in this generation.
constexpr int kSecondTxPdo = 2;
// Host system status codes that are believed only after a few reads.
constexpr int kSystemStatusReadsTolerated = 5;
// The second thermometer module's resistance must lie in (0, this].
constexpr double kTcmMaxResistance = 1000000.0;

// Log comments are items of the comma-separated diagnostics log: always '.'.
QString Number(double value) { return platform::FormatGeneralDot(value); }

} // namespace

// The start values come before Connect, so they are in place whether or not the module can be
// used.
THe3_CAN2::THe3_CAN2() : TCANModuleBackEnd(QStringLiteral("He3 PID status failure")) {
    SetHardwareStartValues();
    m_bDisplayHe3Temperature = false;
    m_Module.Connect(); // leaves the error fields when the module cannot be used
}

THe3_CAN2::~THe3_CAN2() = default; // the module takes node 15 off and unloads the library

// ---- Set-up ---------------------------------------------------------------------------

void THe3_CAN2::SetUpModule() {
    m_Module.WriteHeartbeatSetUp();
    // The second transmit PDO is created with the reading COB-ID, and that COB-ID and the
    // transmission type are then also written into the module's own objects.
    m_iError = m_Module.CreatePDO(kModuleNode, kSecondTxPdo, kHe3ReadingCobIdCAN2);
    m_iError = m_Module.WriteU32(objTxPdo2CobId, kHe3ReadingCobIdCAN2);
    m_iError = m_Module.WriteU8(objTxPdo2Type, kPdoTransmissionType);
    WriteReceiveSetUp(kFieldPdoCobIdCAN2);
    FinishModuleSetUp(m_Module.SetOperational(kModuleNode));
}

void THe3_CAN2::InitializeHardware() {
    TCANModuleBackEnd::InitializeHardware();
    // Reset after the module back-end's initialisation, so the back-end starts without a pending
    // new set point.
    HaveNewSetPoint = false;
}

// Both reads take the same file name, which is empty when the registry value is missing.
void THe3_CAN2::FindHardwareSettings() {
    const QString file = He3ConfigurationFileName();
    ReadDefaultThermometerSettings(file);
    ReadAuxiliaryTables(file);
}

void THe3_CAN2::SetupHe3Thermometer(const QString& FileName) {
    // The caller's file is used, but always with the fixed thermometer section.
    SetupThermometerSection(FileName, QString::fromLatin1(kThermometerSection));
}

void THe3_CAN2::ReadDefaultThermometerSettings(const QString& FileName) {
    ReadThermometerSettings(FileName, QString::fromLatin1(kThermometerSection));
}

void THe3_CAN2::SetupThermometerSection(const QString& FileName, const QString& Section) {
    // Without a host controller there is no table to load: the module
    // converts the resistance itself.
    ReadThermometerSettings(FileName, Section);
    SendThermometerSetup();
}

void THe3_CAN2::ReadThermometerSettings(const QString& FileName, const QString& Section) {
    // Map and bridge channels have no meaning on the module.
    m_Module.m_Thermometer.Read(platform::TIniFile(FileName), FileName, Section);
}

void THe3_CAN2::ReadAuxiliaryTables(const QString& FileName) { m_PIDTables.Read(FileName); }

void THe3_CAN2::SendHTPIDSettings(int ResponseType, double SetPoint) {
    // Nothing is sent for a response type outside [0, kResponseTypes) or while the PID is off; for
    // example, ResponseType equal to kResponseTypes returns at once.
    if (ResponseType < 0 || ResponseType >= TPIDTableSets::kResponseTypes || !m_bHe3PIDEnabled)
        return;
    if (!WriteTablePIDParameters(m_PIDTables.Table(ResponseType, TPIDTableSets::pidGain),
                                 m_PIDTables.Table(ResponseType, TPIDTableSets::pidIntegral),
                                 m_PIDTables.Table(ResponseType, TPIDTableSets::pidDerivative), SetPoint))
        WriteLogComment(QStringLiteral("PID Tables missing - PID parameters not changed!"));
}

// ---- Module, with the host's side of it ------------------------------------------------------

void THe3_CAN2::SetHe3TempSetPoint(double dValue) {
    // The value the module answers is not used here, no host command is sent, and the stable time
    // starts again.
    m_Module.WriteHe3SetPoint(dValue);
    m_dStableSince = 0.0;
    m_bHe3PIDEnabled = true;
}

// The valve flags live in the module object; these accessors only read and write them.
bool THe3_CAN2::GetHe3TankValveOpen() { return m_Module.m_bTankValveOpen; }
void THe3_CAN2::SetHe3TankValveOpen(bool bOpen) { m_Module.m_bTankValveOpen = bOpen; }
bool THe3_CAN2::GetHe3FillValveOpen() { return m_Module.m_bFillValveOpen; }
void THe3_CAN2::SetHe3FillValveOpen(bool bOpen) { m_Module.m_bFillValveOpen = bOpen; }

void THe3_CAN2::SetHe3PIDEnabled(bool bEnabled) {
    // Compared with the cached flag, not with a fresh hardware reading.
    if (bEnabled == m_bHe3PIDEnabled)
        return;
    if (bEnabled) {
        const double sp = m_Module.LimitCachedHe3SetPoint();
        WriteLogComment(QStringLiteral("He3 PID switched ON, setpoint = ") + Number(sp));
        m_Module.SwitchPIDOn(sp);
    } else {
        WriteLogComment(QStringLiteral("He3 PID switched OFF"));
        m_Module.SwitchPIDOff();
    }
    m_bHe3PIDEnabled = bEnabled;
    m_bReadNow = true;
}

// Probes the second thermometer module: answers 0 only when the node can be added, both
// resistances can be read, the first lies in (0, 1000000] and the second is non-zero; otherwise
// -1, for example -1 for a first resistance of 2000000.
int THe3_CAN2::InitTCM() {
    constexpr std::uint8_t node = kThermometerModuleNode;
    CAN_Device& can = theCANDevice();
    if (can.AddNode(node) != 0) {
        can.DeleteNode(node); // it may have been listed before the search failed
        return -1;
    }
    m_Module.WriteU32(objHeartbeatTime, 1000000, node);
    m_Module.WriteU8(objHeartbeat, 1, node);
    m_Module.WriteU8(objThermometerSetUp, 0, node);
    m_Module.WriteU8(objThermometerMeasure, kThermometerMeasureOn, node);
    m_Module.WriteF32(objThermometerExcitation, 400.0f, node);
    m_Module.WriteF32(objThermometerParm4, 1000.0f, node);
    m_Module.WriteF32(objThermometerParm5, 1000000.0f, node);
    m_Module.SetOperational(node);
    // The node is given kSettleMs after going operational before its resistances are read.
    platform::Clock().SleepMs(kSettleMs);
    const std::optional<float> r1 = m_Module.ReadF32(objThermometerResistance, node);
    const std::optional<float> r2 = m_Module.ReadF32(objThermometerResistance2, node);
    // The node is removed whether or not the reads worked, so the probe leaves no node behind.
    can.DeleteNode(node);
    return r1 && r2 && *r1 != 0.0f && *r1 <= kTcmMaxResistance && *r2 != 0.0f ? 0 : -1;
}

// ---- Host --------------------------------------------------------------------------------------

TTempStatusCode THe3_CAN2::SystemTemperatureStatus() {
    if (!m_bReadNow)
        return m_tSystemTemperatureStatus;
    TTempStatusCode status;
    if (GetHe3PIDEnabled()) {
        status = ReadCANHe3Status();
        if (status == tsStandby)
            status = tsUnknown;
    } else {
        status = HostSystemStatus();
        // Codes 10, 13 and 15 are replaced by the last accepted status for up to five consecutive
        // reads and taken on the sixth; any other code resets the count. Five reads of 15 after a
        // stable status still answer stable, and the sixth answers 15 and sets the error.
        if ((status == 10 || status == 13 || status == 15) &&
            m_iSystemTempStatusRetries < kSystemStatusReadsTolerated) {
            status = m_tLastSystemTempStatus;
            ++m_iSystemTempStatusRetries;
        } else {
            m_iSystemTempStatusRetries = 0;
        }
        if (status == 13 || status == 15) {
            m_bSystemTempStatusError = true;
            m_sErrorMessage = QStringLiteral("System PID status failure");
        } else if (m_bSystemTempStatusError) {
            m_bSystemTempStatusError = false;
            m_sErrorMessage.clear();
        }
        m_tLastSystemTempStatus = status;
    }
    // Both branches feed the stable-since time: stable or near counts as stable.
    UpdateStableSince(status == tsStable || status == tsNear);
    m_tSystemTemperatureStatus = status;
    return status;
}

// The set point is ignored; only the stable time restarts.
void THe3_CAN2::ResetMonitorCounter(float) { m_dStableSince = 0.0; }

void THe3_CAN2::SetDirectTemperatureSetPoint(double dValue) {
    WriteLogComment(QStringLiteral("System Setpoint changed to ") + Number(dValue));
    WriteSystemTemperatureSetpoint(dValue);
    // Cached after the host write, and the stable time starts again as for a helium-3 set point.
    m_dSystemTemperatureSetpoint = dValue;
    m_dStableSince = 0.0;
}

double THe3_CAN2::ReadChamberPressure() {
    double pressure = 999.0; // what a host that writes nothing leaves
    int units = 0;
    theTessaro()->GetPressure(pressure, units);
    // The units are not used; 999 stands for a failed reading, both when nothing is written and
    // when the value is not a number.
    return std::isnan(pressure) ? 999.0 : pressure; // no number is a failed reading
}

double THe3_CAN2::GetBaseTemperature() { return m_dHostMinTemperature; }

TTempStatusCode THe3_CAN2::GetTemperatureStatus() {
    // Set-point phases 1 and 2 always report chasing, whatever status is stored.
    return m_iSetpointPhase == 1 || m_iSetpointPhase == 2 ? tsChasing : static_cast<TTempStatusCode>(m_iMainStatus);
}

void THe3_CAN2::SetTemperatureStatus(TTempStatusCode tStatus) {
    const auto old = static_cast<TTempStatusCode>(m_iMainStatus);
    // During phases 1 and 2 chasing is stored instead of tStatus, but the log compares tStatus
    // with the old stored status.
    m_iMainStatus = m_iSetpointPhase == 1 || m_iSetpointPhase == 2 ? tsChasing : tStatus;
    if (tStatus != old)
        WriteLogComment(QStringLiteral("Main Status set to ") + QString::number(static_cast<int>(tStatus)));
}

QString THe3_CAN2::GPIB_GetTime() {
    // Two decimals with the regional separator, so 12.50 shows as 12,50 where the separator is a
    // comma.
    QString text = QString::number(platform::SecondsSinceNewYear(), 'f', 2);
    const QChar sep = platform::Regional().DecimalSeparator;
    if (sep != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), sep);
    return text;
}

// Seconds since 30 December 1899, whole.
double THe3_CAN2::GetTimeStamp() { return std::round(platform::Now() * 86400.0); }

// ---- Redirections ----------------------------------------------------------------------------

void THe3_CAN2::HandleRedirects(int wp) {
    // Nothing is taken unless StartRedirect accepts wp.
    if (!StartRedirect(wp))
        return;
    const double redirected = theHe3ConsoleFlags().RedirectSetPoint;
    WriteLogComment(QStringLiteral("Redirected setpoint received: ") + Number(redirected));
    // A redirected set point of 0 falls back to the current direct temperature set point.
    TakeRedirectedSetPoint(redirected != 0.0 ? redirected : GetDirectTemperatureSetPoint());
    m_dTimeOfLastRedirection = platform::Time();
    // The getters read the hardware again after a redirection.
    m_bReadNow = true;
}

// Codes without a name show as dashes.
QString THe3_CAN2::TemperatureStatusStr(TTempStatusCode Stat) { return NamedTemperatureStatus(Stat, true); }
