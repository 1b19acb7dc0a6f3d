#include "he3hardware/he3_can.h"

#include "he3hardware/can_driver.h"
#include "platform/clock.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstring>

using namespace he3can;

const char kHe3CANRedirectCaption[] = "He3CAN_RedirectWindow";

namespace {

constexpr int kFieldPdoIntervalMs = 5000;
constexpr qint64 kSettleMs = 2000;
constexpr std::uint8_t kPdoTransmissionType = 0xFF;

} // namespace

THe3_CAN::THe3_CAN() : m_Module(*this, QStringLiteral("CAN He3 Error - PID Status")) {
    m_FieldPDOTimer.setInterval(kFieldPdoIntervalMs);
    QObject::connect(&m_FieldPDOTimer, &QTimer::timeout, [this] { FieldPDOTick(); });
    m_iMinPumpSpeed = kPumpSpeedMin;
    m_iMaxPumpSpeed = kPumpSpeedMax;
    m_bHe3PIDEnabled = false;
    if (!HostCreated())
        return;         // the host side left its message
    m_Module.Connect(); // leaves the error fields when the module cannot be used
}

THe3_CAN::~THe3_CAN() {
    m_FieldPDOTimer.stop();
    RestoreSavedTPFs(); // before the module goes, with this back-end's log comments
    m_Module.Disconnect();
}

// ---- Set-up ---------------------------------------------------------------------------

void THe3_CAN::SetUpModule() {
    m_Module.WriteHeartbeatSetUp();
    m_iError = m_Module.CreatePDO(kFieldPdoNode, kFieldPdoNumber, kFieldPdoCobId);
    m_iError = m_Module.WriteU32(objRxPdoCobId, kFieldPdoCobId);
    m_iError = m_Module.WriteU8(objRxPdoType, kPdoTransmissionType);
    m_iError = m_Module.WriteU8(objHe3StatusSetUp, 0);
    m_iError = m_Module.SetOperational(kFieldPdoNode);
    m_iError = m_Module.SetOperational(kModuleNode);
    m_bCriticalError = m_iError != 0;
    m_tLastSystemTempStatus = tsUnknown;
    m_iSystemTempRetries = m_iNeckTempRetries = m_iSystemTempStatusRetries = 0;
    m_Module.ResetReadingState();
}

void THe3_CAN::InitializeHardware() {
    SetUpModule();
    const QString file = He3ConfigurationFileName();
    SetupHe3Thermometer(file);
    ReadAuxiliaryTables(file);
    platform::Clock().SleepMs(kSettleMs);
}

void THe3_CAN::LoadThermometerTables(const QString&, const QString&) {
    HostSend(QStringLiteral("TABLE 27 0 0 #0 0.0 0.0 200.0 200.0 400.0 400.0"));
    HostSend(QStringLiteral("TBLMODE %1 1;").arg(m_iMapChannel));
}

void THe3_CAN::SendThermometerSetup() { m_Module.WriteThermometerSetup(m_sInitialSetUp); }

void THe3_CAN::SendHTPIDSettings(int ResponseType, double SetPoint) {
    THe3_KyroHost::SendHTPIDSettings(ResponseType, SetPoint); // the host's stored parameters
    const TLinearizationTable* gain = PIDTable(ResponseType, 0);
    const TLinearizationTable* integ = PIDTable(ResponseType, 1);
    const TLinearizationTable* diff = PIDTable(ResponseType, 2);
    if (!gain || !integ || !diff || !GetHe3PIDEnabled())
        return;
    TPIDParms parms{};
    parms[0] = integ->GetY(SetPoint);
    parms[1] = gain->GetY(SetPoint);
    parms[2] = diff->GetY(SetPoint);
    SetHe3PIDParameters(parms);
    WriteLogComment(QStringLiteral("PID Parameters set to HTPID_Tables"));
}

QString THe3_CAN::RedirectWindowCaption() const { return QString::fromLatin1(kHe3CANRedirectCaption); }

// ---- Field PDO --------------------------------------------------------------------------

void THe3_CAN::EnableFieldPDO(bool bEnable) {
    if (bEnable)
        m_FieldPDOTimer.start();
    else
        m_FieldPDOTimer.stop();
}

void THe3_CAN::FieldPDOTick() {
    float field = 0.0f;
    try {
        field = static_cast<float>(GetField());
    } catch (const std::exception& e) {
        // A host that does not answer now is asked again at the next tick.
        WriteLogComment(QStringLiteral("Field PDO: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (field == m_sLastFieldSent)
        return;
    CAN_Device& can = theCANDevice();
    std::memset(can.m_Data.raw, 0, 8);
    std::memcpy(can.m_Data.raw, &field, sizeof field);
    if (can.ZV_WritePDO)
        can.ZV_WritePDO(can.m_hBoard, kFieldPdoNode, kFieldPdoNumber, can.m_Data.raw);
    m_sLastFieldSent = field;
}

// ---- Module -----------------------------------------------------------------------------

float THe3_CAN::GetHe3Temperature() {
    bool fresh = false;
    const float value = m_Module.He3Temperature(&fresh);
    if (fresh) {
        // The host shows the helium-3 temperature on the map channel.
        HostSend(QStringLiteral("MAPDAT %1,-1,").arg(m_iMapChannel) + Real(value) + QStringLiteral(",10000;"));
    }
    return value;
}

double THe3_CAN::GetHe3TempSetPoint() {
    const double value = m_Module.He3TempSetPoint();
    m_sHe3SetPoint = static_cast<float>(value);
    return value;
}

void THe3_CAN::SetHe3TempSetPoint(double dValue) {
    const double x = m_Module.WriteHe3SetPoint(dValue);
    HostSend(QStringLiteral("$EXP_PID 1 %1;").arg(m_iMapChannel));
    SendMonitorCommands(x);
    m_sHe3SetPoint = static_cast<float>(x);
    m_bHe3PIDEnabled = true;
}

void THe3_CAN::SetHe3PIDEnabled(bool bEnabled) {
    const bool readNow = m_bReadNow;
    m_bReadNow = true;
    const bool current = GetHe3PIDEnabled();
    m_bReadNow = readNow;
    if (current == bEnabled)
        return;
    if (bEnabled) {
        const double sp = std::clamp(m_Module.CachedHe3SetPoint(), kHe3SetPointMin, kHe3SetPointMax);
        m_Module.SetCachedHe3SetPoint(sp);
        WriteLogComment(QStringLiteral("He3 PID switched ON, setpoint = ") + Real(sp));
        HostSend(QStringLiteral("$EXP_PID 1 %1;").arg(m_iMapChannel));
        m_Module.SwitchPIDOn(sp);
        SendMonitorCommands(sp);
    } else {
        HostSend(QStringLiteral("$EXP_PID 0 %1;").arg(m_iMapChannel));
        WriteLogComment(QStringLiteral("He3 PID switched OFF"));
        m_Module.SwitchPIDOff();
        SetHe3HeaterCurrent(0.0f);
    }
    m_bHe3PIDEnabled = bEnabled;
    m_bReadNow = true;
}

float THe3_CAN::GetHe3Pressure() { return m_Module.He3Pressure(); }
float THe3_CAN::GetHe3HeaterCurrent() { return m_Module.He3HeaterCurrent(); }

void THe3_CAN::SetHe3HeaterCurrent(float sValue) {
    if (!GetHe3PIDEnabled())
        m_Module.WriteHeaterCurrent(sValue);
}

float THe3_CAN::GetHe3ThermometerExcitation() { return m_Module.He3ThermometerExcitation(); }

void THe3_CAN::SetHe3ThermometerExcitation(float sValue) {
    double x = sValue;
    if (x < 0.0)
        x = m_ExcitationTable.GetY(GetHe3Temperature());
    m_Module.WriteExcitation(x);
}

bool THe3_CAN::GetHe3SupplyValveOpen() { return m_Module.SupplyValveOpen(); }
void THe3_CAN::SetHe3SupplyValveOpen(bool bOpen) { m_Module.SetSupplyValveOpen(bOpen); }
bool THe3_CAN::GetHe3ByPassValveOpen() { return m_Module.ByPassValveOpen(); }
void THe3_CAN::SetHe3ByPassValveOpen(bool bOpen) { m_Module.SetByPassValveOpen(bOpen); }
bool THe3_CAN::GetHe3ProbeInserted() { return m_Module.ProbeInserted(); }
TTempStatusCode THe3_CAN::ReadCANHe3Status() { return m_Module.He3Status(); }

TTempStatusCode THe3_CAN::SystemTemperatureStatus() {
    if (!m_bReadNow)
        return m_tSystemTemperatureStatus;
    if (!GetHe3PIDEnabled())
        return THe3_KyroHost::SystemTemperatureStatus();
    TTempStatusCode status = ReadCANHe3Status();
    if (status == tsStandby)
        status = tsUnknown;
    m_tSystemTemperatureStatus = status;
    return status;
}

void THe3_CAN::SyncResistanceRange() {
    m_Module.m_dMinimumResistance = m_dMinimumResistance;
    m_Module.m_dMaximumResistance = m_dMaximumResistance;
}

double THe3_CAN::He3ThermometerResistance(bool bFresh) {
    SyncResistanceRange();
    return m_Module.ThermometerResistance(bFresh);
}

double THe3_CAN::ReadHeaterResistance() { return m_Module.HeaterResistance(); }
TPumpState THe3_CAN::GetPumpState() { return m_Module.PumpState(); }
int THe3_CAN::GetPumpSpeed() { return m_Module.PumpSpeed(); }
int THe3_CAN::GetPumpCurrent() { return m_Module.PumpCurrent(); }
int THe3_CAN::GetPumpSpeedSetting() { return m_Module.PumpSpeedSetting(); }
int THe3_CAN::GetPumpCurrentSetting() { return 0; }
int THe3_CAN::GetPumpPower() { return m_Module.PumpPower(); }
int THe3_CAN::GetPumpTemperature() { return m_Module.PumpTemperature(); }
int THe3_CAN::GetPumpVoltage() { return m_Module.PumpVoltage(); }
void THe3_CAN::SetPumpSpeed(int iValue) { m_Module.SetPumpSpeed(iValue); }
void THe3_CAN::SetPumpCurrent(int) {}
void THe3_CAN::StartPump() { m_Module.StartPump(); }
void THe3_CAN::StopPump() { m_Module.StopPump(); }
QString THe3_CAN::ReadPumpStatusString() { return m_Module.PumpStatusString(); }
void THe3_CAN::SetHe3PIDParameters(const TPIDParms& PIDParms) { m_Module.WritePIDParameters(PIDParms); }
void THe3_CAN::EnableHe3Temp(bool bON) { m_Module.EnableHe3Temp(bON); }
void THe3_CAN::StrobeHeartbeat() { m_Module.StrobeHeartbeat(); }
bool THe3_CAN::He3HardwareTest() { return m_Module.HardwareTest(); }

// ---- Fixed answers -------------------------------------------------------------------------

bool THe3_CAN::ReadMappedBridgeChannel() { return true; }
bool THe3_CAN::DisableBridgeChannel(int) { return true; }
bool THe3_CAN::TestBridgeFlags2And3() { return false; }
bool THe3_CAN::TestBridgeFlags0And1() { return false; }
bool THe3_CAN::EnhancedBridgeBoardDetected() { return true; }
bool THe3_CAN::UsingPrimaryBridge() { return true; }
bool THe3_CAN::CanTrySecondaryBridge() { return false; }
bool THe3_CAN::TryUsingOtherBridgeChannel() { return false; }
bool THe3_CAN::ReadHeaterStatus() { return false; }
void THe3_CAN::PollForInvalidChannels() {}
void THe3_CAN::WriteSystemTemperatureRate(double) {}
