/*
 * Drives the insert whose electronics sit in the host controller. Most getters return their cached
 * field unless m_bReadNow is set; in that case they query the host through GETDAT items,
 * expansion-card or bridge commands and refresh the cache. Setters send text commands, and PID
 * parameters go out as system parameters whose first values the base class keeps so it can restore
 * them. Bridge methods read a whole BRIDGE line, change one field and write the line back, and
 * they move between the primary and secondary channel when readings fail. Pump calls go to a
 * driver chosen at construction, or to the base class when none was made.
 */
#include "he3hardware/he3_gpib.h"

#include "he3hardware/pump_controller_type.h"
#include "he3hardware/pump_v70.h"
#include "he3hardware/pump_v81.h"
#include "hostlink/reply_fields.h"
#include "hostlink/simple_gpib_send.h"
#include "platform/clock.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/registry.h"
#include "platform/windows1252.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Delphi's Round: halves go to the even neighbour.
double RoundHalfEven(double value) { return std::nearbyint(value); }

// An empty answer stays empty, because QString::left with a negative count returns the whole
// string.
QString LessLastCharacter(const QString& answer) { return answer.left(answer.size() - 1); }

// A field up to its ';' (the last field of an answer carries the terminator).
QString UpToSemicolon(const QString& field) { return field.section(QLatin1Char(';'), 0, 0); }

// The GETDAT item that carries a bridge channel's resistance.
TGetDatSource BridgeResistanceItem(int iChannel) { return static_cast<TGetDatSource>(iChannel * 2 + 2); }

// Value "State" of a host option's registry key, 0 when it cannot be read.
qint32 HostOptionState(const QString& option) {
    // Any failure gives 0: a missing key, a value shorter than four bytes, or an exception from
    // the registry wrapper. Otherwise the first four bytes are read as a little-endian signed
    // integer.
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Veltrane\\Tessaro\\Kyro\\Options\\") + option))
            return 0;
        const QByteArray data = reg.ReadBinaryData(QStringLiteral("State"));
        if (data.size() < 4)
            return 0;
        return qFromLittleEndian<qint32>(data.constData());
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

// The constructor reports failures through fields rather than exceptions. Only a missing driver
// library counts as critical; a pump that does not answer sets just m_bPumpError.
THe3_GPIB::THe3_GPIB() : m_HeaterCurrentTable(2) {
    // When the base class could not reach the host, m_Pump stays null, so every pump method below
    // falls back to THe3_KyroHost.
    if (!HostCreated())
        return;
    // Only the exact text "V70" selects that driver; any other value, empty included, gets the V81
    // driver.
    if (GetPumpControllerType() == QLatin1String("V70"))
        m_Pump = std::make_unique<TPumpV70>();
    else
        m_Pump = std::make_unique<TPumpV81>();
    // The speed limits come from the driver before its state is checked, so they are set even on
    // the failure paths.
    m_iMinPumpSpeed = m_Pump->MinSpeed();
    m_iMaxPumpSpeed = m_Pump->MaxSpeed();
    // A driver already in RS232Failure before Init means its library did not load. Construction
    // stops here with m_Pump made but never initialised.
    if (m_Pump->GetState() == RS232Failure) {
        m_bCriticalError = true;
        m_sErrorMessage = QStringLiteral("Turbex.dll could not be loaded.");
        return;
    }
    // After Init, RS232Failure or NoResponse means the pump is unreachable. Only the pump is
    // marked failed, and the message is kept for the operator.
    m_Pump->Init(0);
    const TPumpState state = m_Pump->GetState();
    if (state == RS232Failure || state == NoResponse) {
        m_bPumpError = true;
        m_sErrorMessage = QStringLiteral("No response from the Turbo Pump.");
    }
    // Construction ends without a critical error even when the pump did not answer.
    m_bCriticalError = false;
}

// Restores the saved system parameters while this object's members still exist. RestoreSavedTPFs
// empties the list as it goes, so the base destructor's later call finds nothing left to send.
THe3_GPIB::~THe3_GPIB() { RestoreSavedTPFs(); }

// ---- Readings -------------------------------------------------------------------

float THe3_GPIB::GetHe3Temperature() {
    if (!m_bReadNow)
        return static_cast<float>(m_dHe3Temperature);
    try {
        // The map channel number is used directly as the GETDAT item. Single raises for a finite
        // value beyond float range.
        return static_cast<float>(
            TempReadSucceeded(trHe3Temp, Single(Host().GetDatOneFloat(static_cast<TGetDatSource>(m_iMapChannel)))));
    } catch (const std::exception&) {
        return static_cast<float>(TempReadFailed(trHe3Temp, QStringLiteral("KYRO-4100 Error - He3 Thermometer.")));
    }
}

bool THe3_GPIB::GetHe3ProbeInserted() {
    if (!m_bReadNow)
        return m_bHe3ProbeInserted;
    // The reading stays empty when the host read raises, and DebounceProbe receives that empty
    // value. Bit 9 of the digital inputs is the probe bit.
    std::optional<bool> reading;
    try {
        reading = (Host().GetDatOneInt(gdDigitalInputs) & (1 << 9)) != 0;
    } catch (const std::exception&) {
        // A failed reading counts as the accepted state.
    }
    return DebounceProbe(reading);
}

bool THe3_GPIB::ReadHeaterStatus() {
    if (m_bReadNow) {
        // The float reading is truncated and range-checked before the cast to qint64, because
        // converting an out-of-range double to an integer is undefined. NaN also fails the test
        // and raises EConvertError.
        const double inputs = std::trunc(Host().GetDatOneFloat(gdDigitalInputs));
        if (!(std::fabs(inputs) < 9e18))
            throw EConvertError(QStringLiteral("Digital inputs out of range"));
        // Bit 10 of the digital inputs gives the heater status. For example, inputs 1024 give true
        // and 512 give false.
        m_bReadHeaterStatus = (static_cast<qint64>(inputs) & (1 << 10)) != 0;
    }
    return m_bReadHeaterStatus;
}

double THe3_GPIB::ReadHeaterResistance() { return 150.0; }

TTempStatusCode THe3_GPIB::ReadCANHe3Status() { return tsUnknown; }

float THe3_GPIB::GetHe3Pressure() {
    if (!m_bReadNow)
        return static_cast<float>(m_dHe3Pressure);
    // The terminator is dropped and the rest is read as a number. Unreadable or non-finite text
    // counts as ADC 0. The count is rounded half to even (247.5 becomes 248, 246.5 becomes 246)
    // and then looked up in the pressure table.
    const QString answer = HostQuery(QStringLiteral("$EXP_AIN?"));
    double adc = 0.0;
    if (const auto v = ReadRealDot(LessLastCharacter(answer)); v && std::isfinite(*v))
        adc = RoundHalfEven(*v);
    m_dHe3Pressure = m_PressureTable.GetY(adc);
    return static_cast<float>(m_dHe3Pressure);
}

float THe3_GPIB::GetHe3HeaterCurrent() {
    if (!m_bReadNow)
        return static_cast<float>(m_dHe3HeaterCurrent);
    // The DAC count the host reports is turned into a current by the heater-current table;
    // SetHe3HeaterCurrent uses the same table in reverse.
    const double dac = platform::ParseDoubleDot(LessLastCharacter(HostQuery(QStringLiteral("$EXP_DAC?"))));
    m_dHe3HeaterCurrent = m_HeaterCurrentTable.GetY(dac);
    return static_cast<float>(m_dHe3HeaterCurrent);
}

// "$EXP_SOL?" answers the bypass valve first, then the supply valve: 0 open, 1 closed.
bool THe3_GPIB::GetHe3SupplyValveOpen() {
    if (m_bReadNow) {
        const QString answer = HostQuery(QStringLiteral("$EXP_SOL?"));
        // For an answer "1,0;", index 0 is '1' (bypass closed) and index 2 is '0' (supply open).
        // An answer shorter than three characters reads as closed.
        m_bSupplyValve = answer.size() > 2 && answer[2] == QLatin1Char('0');
    }
    return m_bSupplyValve;
}

bool THe3_GPIB::GetHe3ByPassValveOpen() {
    if (m_bReadNow) {
        const QString answer = HostQuery(QStringLiteral("$EXP_SOL?"));
        m_bBypassValve = !answer.isEmpty() && answer[0] == QLatin1Char('0');
    }
    return m_bBypassValve;
}

void THe3_GPIB::SetHe3SupplyValveOpen(bool bOpen) {
    // The supply valve is the second field, coded as the query codes it: 0 opens and 1 closes.
    HostSend(bOpen ? QStringLiteral("$EXP_SOL -1,0") : QStringLiteral("$EXP_SOL -1,1"));
}

void THe3_GPIB::SetHe3ByPassValveOpen(bool bOpen) {
    // The bypass valve is the first field, with the same 0 for open and 1 for closed.
    HostSend(bOpen ? QStringLiteral("$EXP_SOL 0,-1") : QStringLiteral("$EXP_SOL 1,-1"));
}

// ---- Set point, PID and heater ------------------------------------------------------

double THe3_GPIB::GetHe3TempSetPoint() {
    if (!m_bReadNow)
        return m_dHe3TemperatureSetpoint;
    // The answer is split after its terminator is dropped. A missing or unreadable set point
    // becomes -1 and a missing second field becomes 0, so the parameter later sent back by
    // SetHe3TempSetPoint is the one just read.
    const QStringList f = platform::ReadListText(LessLastCharacter(HostQuery(QStringLiteral("$EXP_SETPT?"))));
    const auto param = f.size() > 1 ? ReadSingleDot(f[1]) : std::nullopt;
    m_sHe3SetPointParam = static_cast<float>(param.value_or(0.0));
    const auto value = f.size() > 0 ? ReadSingleDot(f[0]) : std::nullopt;
    m_sHe3SetPoint = static_cast<float>(value.value_or(-1.0));
    m_dHe3TemperatureSetpoint = m_sHe3SetPoint;
    return m_dHe3TemperatureSetpoint;
}

void THe3_GPIB::SetHe3TempSetPoint(double dValue) {
    WriteLogComment(QStringLiteral("He3 Setpoint changed to ") + Real(dValue));
    // The set point goes out together with the last-read second value, and then both monitors are
    // re-centred on the new value.
    HostSend(QStringLiteral("$EXP_SETPT ") + Real(dValue) + QLatin1Char(',') + Real(m_sHe3SetPointParam));
    SendMonitorCommands(dValue);
    // The tolerance band is centred on the set point just written.
    m_sHe3SetPoint = static_cast<float>(dValue);
}

void THe3_GPIB::SetHe3PIDEnabled(bool bEnabled) {
    // The comparison uses GetHe3PIDEnabled, which queries the host when m_bReadNow is set, so
    // nothing is sent when the loop is already in the requested state.
    if (bEnabled == GetHe3PIDEnabled())
        return;
    if (bEnabled) {
        WriteLogComment(QStringLiteral("He3 PID switched ON"));
        HostSend(QStringLiteral("$EXP_PID 1 %1;").arg(m_iMapChannel));
    } else {
        WriteLogComment(QStringLiteral("He3 PID switched OFF"));
        HostSend(QStringLiteral("$EXP_PID 0 %1;").arg(m_iMapChannel));
        // The zero current passes through SetHe3HeaterCurrent, which writes only when
        // GetHe3PIDEnabled reports the loop off.
        SetHe3HeaterCurrent(0.0f);
    }
    m_bHe3PIDEnabled = bEnabled;
    // This forces the next getters to read the host again instead of returning cached values.
    m_bReadNow = true;
}

void THe3_GPIB::SetHe3HeaterCurrent(float sValue) {
    if (GetHe3PIDEnabled())
        return;
    // Does nothing while the PID loop runs. Otherwise the current is turned into a DAC count by
    // the table's inverse lookup and rounded half to even before it is sent.
    const double dac = RoundHalfEven(m_HeaterCurrentTable.GetX(sValue));
    HostSend(QStringLiteral("$EXP_DAC ") + Real(dac));
}

void THe3_GPIB::SetHe3PIDParameters(const TPIDParms& PIDParms) {
    // Each of the four parameters goes to its own key of system-parameter class 3, section 8.
    // GPIB_WriteTPF keeps each key's first value so it can be restored.
    GPIB_WriteTPF(3, 8, 10, PIDParms[0]);
    GPIB_WriteTPF(3, 8, 8, PIDParms[1]);
    GPIB_WriteTPF(3, 8, 12, PIDParms[2]);
    GPIB_WriteTPF(3, 8, 14, PIDParms[3]);
}

// ---- Thermometer excitation and resistance ---------------------------------------------

float THe3_GPIB::GetHe3ThermometerExcitation() {
    if (!m_bReadNow)
        return static_cast<float>(m_dHe3Excitation);
    // The sixth BRIDGE field holds the excitation. As the last field it may carry the ';', and
    // UpToSemicolon removes it. A line with fewer than six fields raises a list index error.
    const QStringList f = platform::ReadListText(HostQuery(QStringLiteral("BRIDGE? %1").arg(m_iBridgeChannel)));
    if (f.size() < 6)
        platform::RaiseListIndexError(5);
    const double excitation = Single(platform::ParseDoubleDot(UpToSemicolon(f[5])));
    m_dHe3Excitation = excitation;
    // The float copy lets SetHe3ThermometerExcitation skip a write of the value already in place.
    m_sLastHe3Excitation = static_cast<float>(excitation);
    return static_cast<float>(excitation);
}

void THe3_GPIB::SetHe3ThermometerExcitation(float sValue) {
    // A negative or NaN request means the excitation is taken from the thermometer's excitation
    // table at the last temperature.
    double x = sValue;
    if (std::isnan(x) || x < 0.0)
        x = m_Thermometer.Excitation.GetY(m_sLastHe3Temp);
    // Rounded to one decimal, so 3.14 becomes 3.1. A result of zero or less, or one equal to the
    // last value set, sends nothing.
    const double c = RoundHalfEven(x * 10.0) / 10.0;
    if (!(c > 0.0) || static_cast<float>(c) == m_sLastHe3Excitation)
        return;
    QStringList f = platform::ReadListText(HostQuery(QStringLiteral("BRIDGE? %1").arg(m_iBridgeChannel)));
    if (f.size() < 6)
        platform::RaiseListIndexError(5);
    const double current = platform::ParseDoubleDot(UpToSemicolon(f[5]));
    // The bridge is rewritten only when its excitation differs by more than 0.099. For example,
    // 3.0 against a request of 3.1 is rewritten, while 3.05 against 3.1 is left alone. The rest of
    // the line goes back unchanged.
    if (std::fabs(current - c) > 0.099) {
        f[5] = Real(c);
        HostSend(QStringLiteral("BRIDGE ") + platform::WriteListText(f));
    }
    // Stored even when no write was needed, so an identical request next time returns early.
    m_sLastHe3Excitation = static_cast<float>(c);
}

double THe3_GPIB::He3ThermometerResistance(bool bFresh) {
    double value = -1.0;
    try {
        // Bridge channel n is read from GETDAT item 2n+2, so channel 1 is item 4. A failed read
        // passes -1 to CheckResistanceRange together with the thermometer's limits.
        value = GPIB_GetDatOneFloat(BridgeResistanceItem(m_iBridgeChannel), bFresh);
    } catch (const std::exception&) {
        value = -1.0;
    }
    return CheckResistanceRange(value, m_Thermometer.MinimumResistance, m_Thermometer.MaximumResistance, bFresh);
}

// ---- Bridge channels ---------------------------------------------------------------------

bool THe3_GPIB::DisableBridgeChannel(int iChannel) {
    // Sets the third field of the channel's BRIDGE line to 0 and writes the line back. The method
    // returns true whenever no exception escapes.
    QStringList f = platform::ReadListText(HostQuery(QStringLiteral("BRIDGE? %1").arg(iChannel)));
    if (f.size() < 3)
        platform::RaiseListIndexError(2);
    f[2] = QStringLiteral("0");
    HostSend(QStringLiteral("BRIDGE ") + platform::WriteListText(f));
    return true;
}

void THe3_GPIB::PollForInvalidChannels() {
    // Items 4, 6, 8 and 10 are bridge channels 1 to 4, and each item whose read raises has its
    // channel disabled. For example, a failure on item 8 disables channel 3.
    for (int item : {4, 6, 8, 10}) {
        try {
            Host().GetDatOneFloat(static_cast<TGetDatSource>(item));
        } catch (const std::exception&) {
            DisableBridgeChannel(item / 2 - 1);
        }
    }
}

bool THe3_GPIB::UsingPrimaryBridge() { return m_iBridgeChannel == m_iUserBridgeChannel; }

bool THe3_GPIB::CanTrySecondaryBridge() {
    // Reads the registry state of each of the three named host options; any one that matches is
    // enough.
    auto any = [](auto pred) {
        for (const char* option : {"Calorix", "Acorin", "Elvat"})
            if (pred(HostOptionState(QString::fromLatin1(option))))
                return true;
        return false;
    };
    // Threshold 1 needs an option in state 1, threshold 2 accepts state 1 or 2, threshold 3 always
    // allows it, and any other value never does.
    switch (m_iCanTry2ndBridgeThreshold) {
    case 1: return any([](qint32 s) { return s == 1; });
    case 2: return any([](qint32 s) { return s == 1 || s == 2; });
    case 3: return true;
    default: return false;
    }
}

bool THe3_GPIB::TryUsingOtherBridgeChannel() {
    // A switch is refused only when the secondary bridge is not allowed and the primary is already
    // in use, so a move back from the secondary is always possible.
    if (!CanTrySecondaryBridge() && UsingPrimaryBridge())
        return false;
    const QString answer = HostQuery(QStringLiteral("MAPDAT? %1").arg(m_iMapChannel));
    const QStringList f = platform::ReadListText(answer.section(QLatin1Char(';'), 0, 0));
    if (f.size() < 2)
        platform::RaiseListIndexError(1);
    // The mapped GETDAT item is turned back into a bridge channel, so item 6 gives channel 2.
    const int channel = platform::ParseInt(f[1]) / 2 - 1;
    // Once BridgeTries exceeds 2, no further switch is made.
    if (BridgeTries > 2)
        return false;
    DisableBridgeChannel(channel);
    // Moves to the secondary channel unless it is unset or is the channel just disabled, and
    // otherwise to the primary. For example, with primary 1 and secondary 2, a failure on 1 moves
    // to 2 and a later failure on 2 moves back to 1.
    if (m_iSecondaryBridgeChannel != 0 && m_iSecondaryBridgeChannel != channel)
        m_iBridgeChannel = m_iSecondaryBridgeChannel;
    else
        m_iBridgeChannel = m_iUserBridgeChannel;
    ++BridgeTries;
    return true;
}

bool THe3_GPIB::ReadMappedBridgeChannel() {
    QByteArray answer;
    // This goes through the single-send helper rather than Host(); a nonzero return means the send
    // failed.
    const bool ok = SimpleGPIBSend::SimpleSendOnce(
                        platform::ToWindows1252(QStringLiteral("MAPDAT? %1").arg(m_iMapChannel)), answer) == 0;
    const QStringList f = platform::ReadListText(platform::FromWindows1252(answer).section(QLatin1Char(';'), 0, 0));
    const auto item = f.size() > 1 ? platform::TryParseInt(f[1]) : std::nullopt;
    // An answer without a readable item sets channel 1 and returns false. A readable item is
    // stored even when the send reported failure, and that failure decides the result.
    if (!item) {
        m_iBridgeChannel = 1;
        return false;
    }
    m_iBridgeChannel = static_cast<quint8>(*item / 2 - 1);
    return ok;
}

namespace {
int QsmRead(const QString& answer) { return platform::ParseInt(answer.section(QLatin1Char(';'), 0, 0)); }
} // namespace

bool THe3_GPIB::EnhancedBridgeBoardDetected() {
    // An enhanced board is one whose register 3 does not have all four high bits set. For example,
    // 0xF3 gives false and 0x73 gives true.
    return (QsmRead(HostQuery(QStringLiteral("$QSM_RD? 3"))) & 0xF0) != 0xF0;
}

bool THe3_GPIB::TestBridgeFlags2And3() {
    HostQuery(QStringLiteral("$QSM_RD? 3"));
    // The channel's current BRIDGE line is saved, a fixed test set-up is written, the flags are
    // read after 10 ms, and the saved line is sent back. The result is true when flag bit 2 or 3
    // is set.
    const QString saved = HostQuery(QStringLiteral("BRIDGE? %1").arg(m_iBridgeChannel));
    HostSend(QStringLiteral("BRIDGE %1,5.1,1000.000,1,1,95.00;").arg(m_iBridgeChannel));
    platform::Clock().SleepMs(10);
    const int flags = QsmRead(HostQuery(QStringLiteral("$QSM_RD? 3")));
    HostSend(QStringLiteral("BRIDGE ") + saved);
    return (flags & 0x0C) != 0;
}

bool THe3_GPIB::TestBridgeFlags0And1() {
    // Same sequence as TestBridgeFlags2And3, except that it tests flag bits 0 and 1 (mask 0x03).
    const QString saved = HostQuery(QStringLiteral("BRIDGE? %1").arg(m_iBridgeChannel));
    HostSend(QStringLiteral("BRIDGE %1,5.1,1000.000,1,1,95.00;").arg(m_iBridgeChannel));
    platform::Clock().SleepMs(10);
    const int flags = QsmRead(HostQuery(QStringLiteral("$QSM_RD? 3")));
    HostSend(QStringLiteral("BRIDGE ") + saved);
    return (flags & 0x03) != 0;
}

bool THe3_GPIB::He3HardwareTest() {
    bool present = false;
    try {
        QString answer = HostQuery(QStringLiteral("$EXP_SOL?"));
        if (answer.endsWith(QLatin1Char(';')))
            answer.chop(1);
        const QStringList f = platform::ReadListText(answer);
        // The card counts as present when the valve query returns at least two fields and neither
        // field is "-1". Any exception counts as absent.
        present = f.size() >= 2 && f[0] != QLatin1String("-1") && f[1] != QLatin1String("-1");
    } catch (const std::exception&) {
        present = false;
    }
    if (!present) {
        m_bCriticalError = true;
        m_sErrorMessage = QStringLiteral("KYRO-4100 Error: No He3 Expansion Card");
    } else if (m_bCriticalError) {
        m_bCriticalError = false;
        m_sErrorMessage.clear();
    }
    return present;
}

// ---- Set-up -----------------------------------------------------------------------------

void THe3_GPIB::InitializeHardware() {
    // Unlike FindHardwareSettings, this also sends the thermometer set-up to the host before the
    // tables are read.
    const QString file = He3ConfigurationFileName();
    SetupHe3Thermometer(file);
    ReadAuxiliaryTables(file);
}

void THe3_GPIB::ReadAuxiliaryTables(const QString& FileName) {
    // Each table falls back to an inline default when the file cannot supply it, so one missing
    // table does not stop the other.
    try {
        m_PressureTable.ReadFromFile(FileName, QStringLiteral("Pressure Linearization Table"),
                                     QStringLiteral("ADCReadOut"), QStringLiteral("Pressure"));
    } catch (const std::exception&) {
        m_PressureTable.StringToTable(QStringLiteral("0,0,0,0,0,248,766;"));
    }
    try {
        m_HeaterCurrentTable.ReadFromFile(FileName, QStringLiteral("He3 Heater Current Linearization Table"),
                                          QStringLiteral("ADCReadOut"), QStringLiteral("Current"));
    } catch (const std::exception&) {
        m_HeaterCurrentTable.StringToTable(QStringLiteral("0,0,0,50,1E-6,65535,") + Real(25.011458253762886) +
                                           QLatin1Char(';'));
    }
    // The base class then reads the PID table sets from the same file.
    THe3_KyroHost::ReadAuxiliaryTables(FileName);
}

// ---- Turbo pump -------------------------------------------------------------------------

TPumpState THe3_GPIB::GetPumpState() { return m_Pump ? m_Pump->GetState() : THe3_KyroHost::GetPumpState(); }

// The pump setters do nothing without a driver. The pump getters below fall back to the
// THe3_KyroHost versions instead.
void THe3_GPIB::SetPumpCurrent(int iValue) {
    if (m_Pump)
        m_Pump->SetCurrent(iValue);
}

void THe3_GPIB::SetPumpSpeed(int iValue) {
    if (m_Pump)
        m_Pump->SetSpeed(iValue);
}

int THe3_GPIB::GetPumpSpeed() { return m_Pump ? m_Pump->GetSpeed() : THe3_KyroHost::GetPumpSpeed(); }
int THe3_GPIB::GetPumpCurrent() { return m_Pump ? m_Pump->GetCurrent() : THe3_KyroHost::GetPumpCurrent(); }
int THe3_GPIB::GetPumpSpeedSetting() { return m_Pump ? m_Pump->GetRegSpeed() : THe3_KyroHost::GetPumpSpeedSetting(); }
int THe3_GPIB::GetPumpCurrentSetting() {
    return m_Pump ? m_Pump->GetRegCurrent() : THe3_KyroHost::GetPumpCurrentSetting();
}
int THe3_GPIB::GetPumpPower() { return m_Pump ? m_Pump->GetPower() : THe3_KyroHost::GetPumpPower(); }
int THe3_GPIB::GetPumpTemperature() { return m_Pump ? m_Pump->GetTemperature() : THe3_KyroHost::GetPumpTemperature(); }
int THe3_GPIB::GetPumpVoltage() { return m_Pump ? m_Pump->GetVoltage() : THe3_KyroHost::GetPumpVoltage(); }

void THe3_GPIB::StartPump() {
    if (m_Pump)
        m_Pump->StartPump();
}

void THe3_GPIB::StopPump() {
    if (m_Pump)
        m_Pump->StopPump();
}

QString THe3_GPIB::ReadPumpStatusString() {
    return m_Pump ? m_Pump->GetStatusString() : THe3_KyroHost::ReadPumpStatusString();
}
