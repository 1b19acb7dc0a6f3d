/*
 * Talks to the He3 CAN module through the process-wide CAN_Device. Connect loads the library,
 * opens the board, adds the module node and checks its device name; Disconnect undoes this once.
 * Every value moves as an SDO transfer through the device's shared m_Data, m_Status and m_iLength
 * buffers, which ReadRaw and WriteRaw clear or fill before each call, so a value must be copied
 * out before the next transfer. Readings follow the owner's m_bReadNow: when it is false they
 * return the value cached in the owner; when true they read the module and refresh that cache, and
 * a failed read keeps the cached value.
 */
#include "he3hardware/can_he3_module.h"

#include "he3hardware/can_driver.h"
#include "platform/list_text.h"
#include "platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

using namespace he3can;

namespace {

// Result of a transfer whose library entry point is missing.
constexpr std::int16_t kNoEntry = -1;
// Library results of an SDO transfer.
constexpr std::int16_t kSdoAbort = 4;
// StrobeHeartbeat turns this result into the no-response message and kSdoAbort into the
// not-operational one.
constexpr std::int16_t kSdoNotCompleted = 10;

// Pump error texts in a row after which the state is taken from the text.
constexpr int kPumpErrorsToAccept = 10;
// Resistance standing for a reading the module marks invalid.
constexpr double kInvalidResistance = 1000001.0;
// Used when the set-up list has fewer than five items or its fifth item does not parse.
constexpr double kDefaultExcitation = 3.0;
// A requested excitation within this of the current reading is not written. With 3.0 in force,
// 3.04 rounds to 3.0 and is skipped, while 3.16 rounds to 3.2 and is written as 3200 before
// clamping.
constexpr double kExcitationHysteresis = 0.09;

const QString kMsgNoLibrary = QStringLiteral("Nodara.dll could not be loaded");
const QString kMsgModuleNotFound = QStringLiteral("He3 CAN-module not found");
// HardwareTest sets this text; inside Connect it is then replaced by kMsgModuleNotFound.
const QString kMsgHardwareTest = QStringLiteral("He3 CAN Module not found");
const QString kMsgThermometer = QStringLiteral("CAN He3 Error - He3 Thermometer");
const QString kMsgNotOperational = QStringLiteral("He3 CAN-module not operational");
const QString kMsgNoResponse = QStringLiteral("No response from He3 CAN-module");

// Log comments are items of the comma-separated diagnostics log: always '.'.
QString Number(double value) { return platform::FormatGeneralDot(value); }

} // namespace

TCANHe3Module::TCANHe3Module(THe3_Base& owner, QString sStatusFailureMessage)
    : m_Owner(owner), m_sStatusFailureMessage(std::move(sStatusFailureMessage)) {
    // Until the module answers: room temperature, a mid-range resistance, the probe in.
    m_Owner.m_sLastHe3Temp = 300.0f;
    m_Owner.m_sLastHe3Resistance = 1000.0f;
    m_Owner.m_bLastProbeIn = true;
}

TCANHe3Module::~TCANHe3Module() { Disconnect(); }

// A missing library is a critical error that retrying cannot mend (m_bRetryOK false). A node that
// does not answer, or has the wrong device name, is critical but retryable.
bool TCANHe3Module::Connect() {
    CAN_Device& can = theCANDevice();
    if (!can.LoadNodaraDLL()) {
        m_Owner.m_bCriticalError = true;
        m_Owner.m_bRetryOK = false;
        m_Owner.m_sErrorMessage = kMsgNoLibrary;
        return false;
    }
    can.InitNetwork();   // a board that failed shows up in AddNode
    m_bNodeAdded = true; // AddNode may have listed the node before failing
    // HardwareTest runs only when AddNode returned 0.
    if (can.AddNode(kModuleNode) != 0 || !HardwareTest()) {
        m_Owner.m_bCriticalError = true;
        m_Owner.m_bRetryOK = true;
        m_Owner.m_sErrorMessage = kMsgModuleNotFound;
        return false;
    }
    return true;
}

// The flag is cleared before the calls, so a second Disconnect, such as the destructor's after an
// explicit one, does nothing.
void TCANHe3Module::Disconnect() {
    if (!m_bNodeAdded)
        return;
    m_bNodeAdded = false;
    CAN_Device& can = theCANDevice();
    can.DeleteNode(kModuleNode);
    can.UnloadNodaraDLL();
}

// ---- Transfers -------------------------------------------------------------------

std::int16_t TCANHe3Module::ReadRaw(TCANObject obj, std::uint8_t node) {
    // Clearing the length and buffer first means a missing entry point or a failed transfer leaves
    // the length at 0, which ReadValue rejects. Returns the library result (0 on success) or
    // kNoEntry.
    CAN_Device& can = theCANDevice();
    can.m_iLength = 0;
    std::memset(can.m_Data.raw, 0, sizeof can.m_Data.raw);
    if (!can.ZV_ReadSDO)
        return kNoEntry;
    return can.ZV_ReadSDO(can.m_hBoard, node, 1, obj.index, obj.sub, &can.m_iLength, can.m_Data.raw, can.m_Status.raw);
}

std::int16_t TCANHe3Module::WriteRaw(TCANObject obj, const void* data, std::uint16_t length, std::uint8_t node) {
    CAN_Device& can = theCANDevice();
    // The value is zero-padded into the shared buffer, because that buffer is what the library is
    // handed to send.
    std::memset(can.m_Data.raw, 0, sizeof can.m_Data.raw);
    std::memcpy(can.m_Data.raw, data, length);
    if (!can.ZV_WriteSDO)
        return kNoEntry;
    return can.ZV_WriteSDO(can.m_hBoard, node, 1, obj.index, obj.sub, length, can.m_Data.raw, can.m_Status.raw);
}

template <typename T>
std::optional<T> TCANHe3Module::ReadValue(TCANObject obj, std::uint8_t node) {
    // The answer must be exactly the size of T; a 2-byte answer to ReadF32 gives no value rather
    // than a half-filled float.
    if (ReadRaw(obj, node) != 0)
        return std::nullopt;
    const CAN_Device& can = theCANDevice();
    if (can.m_iLength != sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, can.m_Data.raw, sizeof(T));
    // A measurement the module could not make comes as NaN: no reading either.
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(value))
            return std::nullopt;
    return value;
}

std::optional<std::uint8_t> TCANHe3Module::ReadU8(TCANObject obj, std::uint8_t node) {
    return ReadValue<std::uint8_t>(obj, node);
}
std::optional<std::uint16_t> TCANHe3Module::ReadU16(TCANObject obj, std::uint8_t node) {
    return ReadValue<std::uint16_t>(obj, node);
}
std::optional<std::uint32_t> TCANHe3Module::ReadU32(TCANObject obj, std::uint8_t node) {
    return ReadValue<std::uint32_t>(obj, node);
}
std::optional<std::int32_t> TCANHe3Module::ReadS32(TCANObject obj, std::uint8_t node) {
    return ReadValue<std::int32_t>(obj, node);
}
std::optional<float> TCANHe3Module::ReadF32(TCANObject obj, std::uint8_t node) { return ReadValue<float>(obj, node); }

std::optional<QString> TCANHe3Module::ReadText(TCANObject obj, std::uint8_t node) {
    if (ReadRaw(obj, node) != 0)
        return std::nullopt;
    const CAN_Device& can = theCANDevice();
    // The text is cut at the first zero byte within the reported length, so 12 bytes holding "OK"
    // and ten zeros give "OK". A zero-length answer gives an empty text, which is a value and not
    // a failure; PumpState depends on that difference.
    const std::size_t length = std::min<std::size_t>(can.m_iLength, sizeof can.m_Data.raw);
    const auto* bytes = reinterpret_cast<const char*>(can.m_Data.raw);
    return QString::fromLatin1(bytes, static_cast<qsizetype>(strnlen(bytes, length)));
}

std::int16_t TCANHe3Module::WriteU8(TCANObject obj, std::uint8_t value, std::uint8_t node) {
    return WriteRaw(obj, &value, sizeof value, node);
}
std::int16_t TCANHe3Module::WriteU16(TCANObject obj, std::uint16_t value, std::uint8_t node) {
    return WriteRaw(obj, &value, sizeof value, node);
}
std::int16_t TCANHe3Module::WriteU32(TCANObject obj, std::uint32_t value, std::uint8_t node) {
    return WriteRaw(obj, &value, sizeof value, node);
}
std::int16_t TCANHe3Module::WriteF32(TCANObject obj, float value, std::uint8_t node) {
    return WriteRaw(obj, &value, sizeof value, node);
}

std::int16_t TCANHe3Module::CreatePDO(std::uint8_t node, std::uint8_t pdo, std::uint32_t cobId) {
    CAN_Device& can = theCANDevice();
    if (!can.ZV_CreatePDO)
        return kNoEntry;
    return can.ZV_CreatePDO(can.m_hBoard, node, pdo, 1, 1, 6, 7, cobId, 0);
}

std::int16_t TCANHe3Module::SetOperational(std::uint8_t node) {
    CAN_Device& can = theCANDevice();
    if (!can.ZV_SetOperational)
        return kNoEntry;
    return can.ZV_SetOperational(can.m_hBoard, node);
}

// ---- Set-up ---------------------------------------------------------------------------

void TCANHe3Module::WriteHeartbeatSetUp() {
    // The heartbeat time is written before the heartbeat is switched on.
    m_Owner.m_iError = WriteU32(objHeartbeatTime, 1000000);
    m_Owner.m_iError = WriteU8(objHeartbeat, 1);
}

// Forces one live probe read with the debounce count one short of acceptance, so a single reading
// sets the probe state at once. m_bReadNow ends false whatever it was before, and the count is
// reset to 0 afterwards.
void TCANHe3Module::ResetReadingState() {
    TFailSoftReadings& readings = m_Owner.m_FailSoft;
    readings.Probe.Last = true;
    readings.SystemStatus = TStatusDebounce();
    readings.He3Status = TStatusDebounce();
    readings.SystemTemp.Failures = readings.He3Temp.Failures = readings.NeckTemp.Failures = 0;
    readings.He3Resistance.Retries = 0;
    readings.Probe.Count = TProbeDebounce::kReadsToAccept - 1; // one reading decides
    m_Owner.m_bReadNow = true;
    ProbeInserted();
    m_Owner.m_bReadNow = false;
    readings.Probe.Count = 0;
}

double TCANHe3Module::LimitCachedHe3SetPoint() {
    m_Owner.m_dHe3TemperatureSetpoint = std::clamp(m_Owner.m_dHe3TemperatureSetpoint, kHe3SetPointMin, kHe3SetPointMax);
    return m_Owner.m_dHe3TemperatureSetpoint;
}

// ---- Readings ---------------------------------------------------------------------------

float TCANHe3Module::He3Temperature(bool* bReadOK) {
    // bReadOK is true only after a successful live read. The cached path and a failed read both
    // report false; a failed read returns what TempReadFailed gives.
    if (bReadOK)
        *bReadOK = false;
    if (!m_Owner.m_bReadNow)
        return static_cast<float>(m_Owner.m_dHe3Temperature);
    const std::optional<float> value = ReadF32(objHe3Temperature);
    if (!value)
        return static_cast<float>(m_Owner.TempReadFailed(THe3_Base::trHe3Temp, kMsgThermometer));
    m_Owner.TempReadSucceeded(THe3_Base::trHe3Temp, *value);
    if (bReadOK)
        *bReadOK = true;
    return *value;
}

double TCANHe3Module::He3TempSetPoint() {
    // Reads the in-force set point object, not the one WriteHe3SetPoint writes.
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadF32(objHe3SetPointInForce))
            m_Owner.m_dHe3TemperatureSetpoint = *value;
    return m_Owner.m_dHe3TemperatureSetpoint;
}

float TCANHe3Module::He3Pressure() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadF32(objHe3Pressure))
            m_Owner.m_dHe3Pressure = *value;
    return static_cast<float>(m_Owner.m_dHe3Pressure);
}

float TCANHe3Module::He3HeaterCurrent() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadF32(objHeaterCurrent))
            m_Owner.m_dHe3HeaterCurrent = static_cast<double>(*value) * 1000.0;
    return static_cast<float>(m_Owner.m_dHe3HeaterCurrent);
}

float TCANHe3Module::He3ThermometerExcitation() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadF32(objThermometerExcitation))
            m_Owner.m_dHe3Excitation = static_cast<double>(*value) / 1000.0;
    return static_cast<float>(m_Owner.m_dHe3Excitation);
}

bool TCANHe3Module::SupplyValveOpen() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadU8(objSupplyValve))
            m_Owner.m_bSupplyValve = *value == 0;
    return m_Owner.m_bSupplyValve;
}

bool TCANHe3Module::ByPassValveOpen() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadU8(objBypassValve))
            m_Owner.m_bBypassValve = *value == 0;
    return m_Owner.m_bBypassValve;
}

bool TCANHe3Module::ProbeInserted() {
    if (!m_Owner.m_bReadNow)
        return m_Owner.m_bLastProbeIn;
    const std::optional<std::uint8_t> value = ReadU8(objProbeSwitch);
    // A switch reading of 0 means inserted; a failed read still goes to the debounce, as no value.
    return m_Owner.DebounceProbe(value ? std::optional<bool>(*value == 0) : std::nullopt);
}

TTempStatusCode TCANHe3Module::He3Status() {
    // Without a live read, or when the read fails, the last status is returned without passing
    // through the debounce.
    const std::optional<std::uint8_t> code = m_Owner.m_bReadNow ? ReadU8(objHe3Status) : std::optional<std::uint8_t>();
    if (!code)
        return m_Owner.m_tLastHe3TempStatus;
    return m_Owner.DebounceHe3Status(CANStatusToTempStatus(*code), m_sStatusFailureMessage);
}

double TCANHe3Module::ThermometerResistance(bool bFresh) {
    // bFresh forces a live read even when m_bReadNow is false.
    if (!m_Owner.m_bReadNow && !bFresh)
        return m_Owner.m_sLastHe3Resistance;
    // A failed resistance read falls back to the last resistance. Only a validity reading of
    // exactly 1 keeps the value; 0, any other value, or a failed validity read turn it into
    // kInvalidResistance.
    double value = ReadF32(objThermometerResistance).value_or(m_Owner.m_sLastHe3Resistance);
    if (ReadU16(objThermometerValid).value_or(0) != 1)
        value = kInvalidResistance;
    return m_Owner.CheckResistanceRange(value, m_Thermometer.MinimumResistance, m_Thermometer.MaximumResistance,
                                        bFresh);
}

// Always reads the module, whatever m_bReadNow says, and gives 0 on failure.
double TCANHe3Module::HeaterResistance() { return ReadF32(objHeaterResistance).value_or(0.0f); }

TPumpState TCANHe3Module::PumpState() {
    if (!m_Owner.m_bReadNow)
        return m_tModulePumpState;
    const std::optional<QString> text = ReadText(objPumpErrorText);
    if (!text)
        return m_tModulePumpState;
    // An empty error text resets the count and takes the state from the code. Non-empty texts
    // count up, and the state changes only at the tenth in a row: "Rx Time Out" gives NoResponse,
    // any other text BadResponse. From one to nine the state stays as it was, and a failed text
    // read leaves the count alone.
    m_iPumpErrorCount = text->isEmpty() ? 0 : m_iPumpErrorCount + 1;
    if (m_iPumpErrorCount == 0) {
        if (const auto code = ReadU32(objPumpState))
            m_tModulePumpState = *code > RS232Failure ? BadResponse : CANPumpStateToPumpState(*code);
    } else if (m_iPumpErrorCount >= kPumpErrorsToAccept) {
        m_tModulePumpState = *text == QLatin1String("Rx Time Out") ? NoResponse : BadResponse;
    }
    return m_tModulePumpState;
}

QString TCANHe3Module::PumpStatusString() const {
    const QString text = PumpStatusText(m_tModulePumpState);
    return text.isEmpty() ? QStringLiteral("No Response") : text;
}

int TCANHe3Module::PumpSpeed() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadU32(objPumpSpeed))
            m_Owner.m_iPumpSpeed = static_cast<int>(ModuleToPumpSpeed(*value));
    return m_Owner.m_iPumpSpeed;
}

int TCANHe3Module::PumpCurrent() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadS32(objPumpCurrent))
            m_Owner.m_iPumpCurrent = *value;
    return m_Owner.m_iPumpCurrent;
}

int TCANHe3Module::PumpTemperature() {
    if (m_Owner.m_bReadNow)
        if (const auto value = ReadS32(objPumpTemperature))
            m_Owner.m_iPumpTemperature = *value;
    return m_Owner.m_iPumpTemperature;
}

// Reads live regardless of m_bReadNow, as PumpPower and PumpVoltage do; -1 marks a failed read.
int TCANHe3Module::PumpSpeedSetting() {
    const auto value = ReadU32(objPumpSpeedSetInForce);
    return value ? static_cast<int>(ModuleToPumpSpeed(*value)) : -1;
}

int TCANHe3Module::PumpPower() { return ReadS32(objPumpPower).value_or(-1); }
int TCANHe3Module::PumpVoltage() { return ReadS32(objPumpVoltage).value_or(-1); }

// ---- Writes -------------------------------------------------------------------------------

double TCANHe3Module::WriteHe3SetPoint(double dValue) {
    // The heater mode is written before the set point, and control is switched on last. The
    // clamped value is logged and cached even though no write result is checked.
    const double x = std::clamp(dValue, kHe3SetPointMin, kHe3SetPointMax);
    m_Owner.WriteLogComment(QStringLiteral("He3 Setpoint changed to ") + Number(x));
    // The module keeps its own heater mode while it already controls.
    if (ReadU8(objHeaterMode).value_or(0) != 1)
        WriteU8(objHeaterMode, 0);
    WriteF32(objHe3SetPoint, static_cast<float>(x));
    WriteF32(objHe3SetPointAux, 10.0f);
    WriteU8(objHe3SetPointMode, 32);
    WriteU8(objHe3Control, 1);
    m_Owner.m_dHe3TemperatureSetpoint = x;
    return x;
}

void TCANHe3Module::SwitchPIDOn(double dSetPoint) {
    // Same sequence as WriteHe3SetPoint, but the heater mode is always written, and the set point
    // is not clamped, logged or cached.
    WriteU8(objHeaterMode, 0);
    WriteF32(objHe3SetPoint, static_cast<float>(dSetPoint));
    WriteF32(objHe3SetPointAux, 10.0f);
    WriteU8(objHe3SetPointMode, 32);
    WriteU8(objHe3Control, 1);
}

void TCANHe3Module::SwitchPIDOff() {
    WriteU8(objHe3Control, 0);
    WriteU8(objHeaterMode, kHeaterModeDirect);
}

void TCANHe3Module::WriteHeaterCurrent(float sMilliAmps) {
    // Direct mode comes first, then the milliamps divided by 1000: 25 mA goes out as 0.025.
    WriteU8(objHeaterMode, kHeaterModeDirect);
    WriteF32(objHeaterCurrent, sMilliAmps / 1000.0f);
}

void TCANHe3Module::WritePIDParameters(const TPIDParms& P) {
    // Reset is written first and apply last. The array order differs from the write order (P[1]
    // gain, P[0] integral, P[2] derivative), P[3] is not sent, and P[4] and P[5] are sent only
    // when both are nonzero.
    WriteU16(objPIDReset, 0);
    WriteF32(objPIDGain, static_cast<float>(P[1]));
    WriteF32(objPIDIntegral, static_cast<float>(P[0]));
    WriteF32(objPIDDerivative, static_cast<float>(P[2]));
    if (P[4] != 0.0 && P[5] != 0.0) {
        WriteF32(objPIDParm4, static_cast<float>(P[4]));
        WriteF32(objPIDParm5, static_cast<float>(P[5]));
    }
    WriteU8(objPIDApply, 3);
}

void TCANHe3Module::WriteExcitation(double dValue) {
    // 3.25 becomes 32.5 and rounds to 32, giving 3.2. The comparison uses
    // He3ThermometerExcitation, so it compares with the cached value when m_bReadNow is false.
    const double rounded = std::nearbyint(dValue * 10.0) / 10.0; // halves to even
    if (std::fabs(rounded - He3ThermometerExcitation()) <= kExcitationHysteresis)
        return;
    WriteF32(objThermometerExcitation,
             std::clamp(static_cast<float>(rounded * 1000.0), kExcitationMin, kExcitationMax));
}

void TCANHe3Module::WriteThermometerSetup(const QString& sInitialSetUp) {
    const QStringList fields = platform::ReadListText(sInitialSetUp);
    double excitation = kDefaultExcitation;
    // A list text of the option configuration file: its items carry '.'.
    if (fields.size() >= 5)
        excitation = platform::TryParseDouble(fields[4], QLatin1Char('.')).value_or(kDefaultExcitation);
    // Set-up is written as 0 and measuring is switched on; the excitation and the two fixed
    // parameters follow in that order.
    WriteU8(objThermometerSetUp, 0);
    WriteU8(objThermometerMeasure, kThermometerMeasureOn);
    WriteF32(objThermometerExcitation,
             std::clamp(static_cast<float>(excitation * 1000.0), kExcitationMin, kExcitationMax));
    WriteF32(objThermometerParm4, 1000.0f);
    WriteF32(objThermometerParm5, 100000.0f);
}

void TCANHe3Module::SetSupplyValveOpen(bool bOpen) { WriteU8(objSupplyValve, bOpen ? 0 : 1); }
void TCANHe3Module::SetByPassValveOpen(bool bOpen) { WriteU8(objBypassValve, bOpen ? 0 : 1); }
void TCANHe3Module::StartPump() { WriteU8(objPumpRun, 1); }
void TCANHe3Module::StopPump() { WriteU8(objPumpRun, 0); }

void TCANHe3Module::SetPumpSpeed(int iSpeed) {
    const int speed = std::clamp(iSpeed, kPumpSpeedMin, kPumpSpeedMax);
    WriteU32(objPumpSpeedSet, PumpSpeedToModule(static_cast<std::uint32_t>(speed)));
}

void TCANHe3Module::EnableHe3Temp(bool bOn) {
    WriteU8(objThermometerMeasure, bOn ? kThermometerMeasureOn : kThermometerMeasureOff);
}

void TCANHe3Module::StrobeHeartbeat() {
    const std::int16_t result = WriteU8(objHeartbeat, 1);
    // Result 4 gives the not-operational message and 10 the no-response one. A later 0 clears only
    // those two texts, so a message set elsewhere survives. Any nonzero result marks a critical
    // error.
    m_Owner.m_iError = result;
    if (result == kSdoAbort)
        m_Owner.m_sErrorMessage = kMsgNotOperational;
    else if (result == kSdoNotCompleted)
        m_Owner.m_sErrorMessage = kMsgNoResponse;
    else if (result == 0 &&
             (m_Owner.m_sErrorMessage == kMsgNotOperational || m_Owner.m_sErrorMessage == kMsgNoResponse))
        m_Owner.m_sErrorMessage.clear(); // a module that answers again leaves no stale complaint
    m_Owner.m_bCriticalError = result != 0;
}

bool TCANHe3Module::HardwareTest() {
    const std::optional<QString> name = ReadText(objDeviceName);
    // The module counts as found only when its device name reads exactly kModuleDeviceName; a
    // failed read fails the test too.
    if (name && *name == QLatin1String(kModuleDeviceName)) {
        m_Owner.m_bCriticalError = false;
        m_Owner.m_sErrorMessage.clear();
        return true;
    }
    m_Owner.m_bCriticalError = true;
    m_Owner.m_sErrorMessage = kMsgHardwareTest;
    return false;
}
