/*
 * Back-end of the first-generation helium-3 CAN module on the KYRO host: the constructor prepares
 * a 5 s timer that sends the host's field to the module as a PDO whenever it has changed, and
 * connects the module only when the host side was created. Set-point writes, fresh temperatures
 * and PID switching go to the module and are mirrored to the host as commands on the map channel,
 * so the host shows the reading and knows whether the insert's PID runs. The system temperature
 * status comes from the module while its PID is on and from the host otherwise.
 */
#include "he3hardware/he3_can.h"

#include "he3hardware/can_driver.h"
#include "platform/errors.h"

#include <cstring>

using namespace he3can;

const char kHe3CANRedirectCaption[] = "He3CAN_RedirectWindow";

namespace {

constexpr int kFieldPdoIntervalMs = 5000;

} // namespace

THe3_CAN::THe3_CAN() : TCANModuleBackEnd(QStringLiteral("CAN He3 Error - PID Status")) {
    // The interval is set once here; EnableFieldPDO only starts and stops the timer.
    m_FieldPDOTimer.setInterval(kFieldPdoIntervalMs);
    QObject::connect(&m_FieldPDOTimer, &QTimer::timeout, [this] { FieldPDOTick(); });
    m_bHe3PIDEnabled = false;
    if (!HostCreated())
        return;         // the host side left its message
    m_Module.Connect(); // leaves the error fields when the module cannot be used
}

THe3_CAN::~THe3_CAN() {
    // Stopped first, so no tick calls into the host or the module while they are being taken down.
    m_FieldPDOTimer.stop();
    RestoreSavedTPFs(); // before the module goes, with this back-end's log comments
    m_Module.Disconnect();
}

// ---- Set-up ---------------------------------------------------------------------------

void THe3_CAN::SetUpModule() {
    // Order of set-up: heartbeat, the field PDO on its own node, the receive set-up for that PDO's
    // COB-ID, that node operational, and last the module node, whose result decides the outcome in
    // FinishModuleSetUp.
    m_Module.WriteHeartbeatSetUp();
    m_iError = m_Module.CreatePDO(kFieldPdoNode, kFieldPdoNumber, kFieldPdoCobId);
    WriteReceiveSetUp(kFieldPdoCobId);
    m_iError = m_Module.SetOperational(kFieldPdoNode);
    FinishModuleSetUp(m_Module.SetOperational(kModuleNode));
}

void THe3_CAN::ReadThermometerSettings(const QString& FileName, const QString& Section) {
    THe3_KyroHost::ReadThermometerSettings(FileName, Section);
    // Copied after the host side has read them, so the module works with the same thermometer
    // settings as the host.
    m_Module.m_Thermometer = m_Thermometer;
}

// The file and section are not used: every call sends the same fixed table and puts the map
// channel in table mode.
void THe3_CAN::LoadThermometerTables(const QString&, const QString&) {
    HostSend(QStringLiteral("TABLE 27 0 0 #0 0.0 0.0 200.0 200.0 400.0 400.0"));
    HostSend(QStringLiteral("TBLMODE %1 1;").arg(m_iMapChannel));
}

void THe3_CAN::SendHTPIDSettings(int ResponseType, double SetPoint) {
    // The host's stored parameters go first; the module then gets the gain, integral and
    // derivative tables of the same response type.
    THe3_KyroHost::SendHTPIDSettings(ResponseType, SetPoint); // the host's stored parameters
    WriteTablePIDParameters(PIDTable(ResponseType, TPIDTableSets::pidGain),
                            PIDTable(ResponseType, TPIDTableSets::pidIntegral),
                            PIDTable(ResponseType, TPIDTableSets::pidDerivative), SetPoint);
}

QString THe3_CAN::RedirectWindowCaption() const { return QString::fromLatin1(kHe3CANRedirectCaption); }

// ---- Field PDO --------------------------------------------------------------------------

void THe3_CAN::EnableFieldPDO(bool bEnable) {
    if (bEnable)
        m_FieldPDOTimer.start();
    else
        m_FieldPDOTimer.stop();
}

// Unchanged fields are not sent again; since the last sent value starts at 0, a field of exactly 0
// is first sent only after it has changed.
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
    // The 8-byte PDO payload holds the float's bytes at its start and zeros after them.
    std::memset(can.m_Data.raw, 0, 8);
    std::memcpy(can.m_Data.raw, &field, sizeof field);
    if (can.ZV_WritePDO)
        can.ZV_WritePDO(can.m_hBoard, kFieldPdoNode, kFieldPdoNumber, can.m_Data.raw);
    // Recorded even when the driver has no PDO write entry, so the same value is not tried again
    // at the next tick.
    m_sLastFieldSent = field;
}

// ---- Module, with the host's side of it --------------------------------------------------

float THe3_CAN::GetHe3Temperature() {
    bool fresh = false;
    const float value = m_Module.He3Temperature(&fresh);
    // Only a reading the module marks fresh goes to the host, so cached readings send nothing.
    if (fresh) {
        // The host shows the helium-3 temperature on the map channel.
        HostSend(QStringLiteral("MAPDAT %1,-1,").arg(m_iMapChannel) + Real(value) + QStringLiteral(",10000;"));
    }
    return value;
}

double THe3_CAN::GetHe3TempSetPoint() {
    const double value = TCANModuleBackEnd::GetHe3TempSetPoint();
    m_sHe3SetPoint = static_cast<float>(value);
    return value;
}

void THe3_CAN::SetHe3TempSetPoint(double dValue) {
    // The module answers the value it actually took; that value, not dValue, goes to the monitor
    // commands and the cache, and writing a set point leaves the PID on.
    const double x = m_Module.WriteHe3SetPoint(dValue);
    HostSend(QStringLiteral("$EXP_PID 1 %1;").arg(m_iMapChannel));
    SendMonitorCommands(x);
    m_sHe3SetPoint = static_cast<float>(x);
    m_bHe3PIDEnabled = true;
}

void THe3_CAN::SetHe3PIDEnabled(bool bEnabled) {
    // The current state is read from the hardware whatever m_bReadNow says, and m_bReadNow is
    // restored before anything else is sent.
    const bool readNow = m_bReadNow;
    m_bReadNow = true;
    const bool current = GetHe3PIDEnabled();
    m_bReadNow = readNow;
    if (current == bEnabled)
        return;
    if (bEnabled) {
        const double sp = m_Module.LimitCachedHe3SetPoint();
        WriteLogComment(QStringLiteral("He3 PID switched ON, setpoint = ") + Real(sp));
        HostSend(QStringLiteral("$EXP_PID 1 %1;").arg(m_iMapChannel));
        m_Module.SwitchPIDOn(sp);
        SendMonitorCommands(sp);
    } else {
        HostSend(QStringLiteral("$EXP_PID 0 %1;").arg(m_iMapChannel));
        WriteLogComment(QStringLiteral("He3 PID switched OFF"));
        m_Module.SwitchPIDOff();
        // With the PID off the heater is driven to zero current.
        SetHe3HeaterCurrent(0.0f);
    }
    m_bHe3PIDEnabled = bEnabled;
    // Left true so the next getters read the hardware after the switch.
    m_bReadNow = true;
}

TTempStatusCode THe3_CAN::SystemTemperatureStatus() {
    if (!m_bReadNow)
        return m_tSystemTemperatureStatus;
    if (!GetHe3PIDEnabled())
        return THe3_KyroHost::SystemTemperatureStatus();
    TTempStatusCode status = ReadCANHe3Status();
    // A module in stand-by is reported as unknown.
    if (status == tsStandby)
        status = tsUnknown;
    m_tSystemTemperatureStatus = status;
    return status;
}

void THe3_CAN::WriteSystemTemperatureRate(double) {}
