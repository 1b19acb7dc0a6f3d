/*
 * Drives the instrument's controller through the TKYROGPIB link that the constructor creates and
 * checks. Every command goes through TrySendStrGetStr, which converts text to and from the Windows
 * code page and retries communication failures. The temperature and field setters read the
 * controller's current parameters into CurrTempParams or CurrFieldParams, change one member and
 * send them all back. GetDat packs field numbers into three 32-bit masks and maps the replies back
 * through the returned masks. WorkStrings is shared scratch space that every parsing call
 * overwrites.
 */
#include "hostlink/kyro.h"

#include "hostlink/linearization_table.h"
#include "hostlink/reply_fields.h"
#include "platform/checked_math.h"
#include "platform/number_text.h"
#include "platform/windows1252.h"

#include <array>

const char kKyroIdentity[] = "VELTRANE, KYRO MAGNETIC PROPERTY SYSTEM, 12, 2.10;";
static_assert(sizeof(kKyroIdentity) - 1 == 50, "the identity text is 50 characters");

namespace {

// The revision answer is asked for at creation but not used.
QString& RevisionAnswer() {
    // One static text shared by all instances; each construction overwrites it.
    static QString text;
    return text;
}

QString Real(double value, int digits) {
    return platform::FormatGeneralDot(value, platform::GeneralFormat{digits, 1e-5});
}

double ReadReal(const QString& text) { return platform::ParseDoubleDot(text); }

// Trims the text and throws EConvertError for anything that is not a whole number, including empty
// text.
qint64 ReadInt64(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

} // namespace

// The two queries go straight to KYROGPIB without retries, so one failed exchange or a wrong
// identity answer makes the constructor throw and no object exists.
TKYRO::TKYRO() {
    KYROGPIB = std::make_unique<TKYROGPIB>(15);
    GetDatFast = true;
    MaxGPIBTries = 3;
    TemperatureForce = false;
    QByteArray answer;
    KYROGPIB->SendStrGetStr("REV?", answer);
    RevisionAnswer() = platform::FromWindows1252(answer);
    answer.clear();
    KYROGPIB->SendStrGetStr("*IDN?", answer);
    // Byte-for-byte comparison with the 50-character identity text.
    if (answer != QByteArray(kKyroIdentity))
        throw EKYROError(QStringLiteral("Missing or invalid ZV ID AnsiString"));
}

TKYRO::~TKYRO() = default;

// OutStr is also passed in as the reply buffer; callers pass it empty. Only EKYROCommError is
// retried, and other exceptions pass straight out. With MaxGPIBTries at 3, three failures raise
// "Tried to execute command 3 times but failed: " followed by the last failure's message. At 0 or
// less, nothing is sent and the error carries an empty message.
void TKYRO::TrySendStrGetStr(const QString& Instr, QString& OutStr) {
    QString lastMessage;
    for (int attempt = 0; attempt < MaxGPIBTries; ++attempt) {
        try {
            // Text of the Windows code page, as the host controller reads and writes it.
            QByteArray out = platform::ToWindows1252(OutStr);
            KYROGPIB->SendStrGetStr(platform::ToWindows1252(Instr), out);
            OutStr = platform::FromWindows1252(out);
            return;
        } catch (const EKYROCommError& e) {
            lastMessage = e.Message();
        }
    }
    throw EKYROCommError(QStringLiteral("Tried to execute command %1 times but failed: ").arg(MaxGPIBTries) +
                         lastMessage);
}

// Sends a command whose reply is thrown away.
void TKYRO::Send(const QString& command) {
    QString answer;
    TrySendStrGetStr(command, answer);
}

void TKYRO::MapDat(TGetDatSource FieldToMap, TMDChannel ChannelToMapTo) {
    // The channel goes before the source, the reverse of the parameter order.
    Send(QStringLiteral("MAPDAT %1 %2;").arg(int(ChannelToMapTo)).arg(int(FieldToMap)));
}

void TKYRO::MapDatConstant(double Value, TMDChannel ChannelToMapTo) {
    Send(QStringLiteral("MAPDAT %1 -1 %2 1000000 ;").arg(int(ChannelToMapTo)).arg(Real(Value, 15)));
}

// Loads the table, then switches the channel's table mode on. The identifier command is sent only
// when the table has one.
void TKYRO::Table(TMDChannel Channel, const TLinearizationTable& table) {
    const QString channel = QString::number(int(Channel));
    Send(QStringLiteral("TABLE ") + channel + QLatin1Char(' ') + table.TableToString());
    Send(QStringLiteral("TBLMODE ") + channel + QStringLiteral(" 1;"));
    if (!table.TableID().isEmpty())
        Send(QStringLiteral("TABLE_ID ") + channel + QStringLiteral(" \"") + table.TableID() + QStringLiteral("\";"));
}

// Both lists must hold at least Count entries. An entry of Values is replaced only when the
// controller's returned mask has that field's bit; otherwise it keeps its old text.
void TKYRO::GetDat(const QList<TGetDatSource>& FieldsToGet, int Count, QStringList& Values) {
    if (FieldsToGet.size() < Count || Values.size() < Count)
        throw EKYROError(QStringLiteral("TKYRO.GetDat(): Array(s) not long enough."));
    std::array<quint32, 3> masks{0, 0, 0};
    for (int i = 0; i < Count; ++i) {
        const int n = FieldsToGet[i];
        if (n > 95)
            throw EKYROError(QStringLiteral("GetDat bit number %1 is out of range").arg(n));
        // Field n goes to page n/32, bit n%32. For example, fields 3 and 40 give masks[0] = 8 and
        // masks[1] = 256.
        masks[static_cast<size_t>(n / 32)] |= 1u << (n % 32);
    }
    const QString fast = GetDatFast ? QStringLiteral("1") : QStringLiteral("0");
    // Resets the flag so a caller who cleared it gets one slow read only.
    GetDatFast = true; // a slow read holds for one call only
    std::array<quint32, 3> returned{0, 0, 0};
    std::array<QStringList, 3> fields;
    for (size_t page = 0; page < 3; ++page) {
        if (masks[page] == 0)
            continue;
        QString command = QStringLiteral("GETDAT? %1,%2").arg(masks[page]).arg(fast);
        // Page 0 has no page suffix. For the example above, this sends "GETDAT? 8,1;" and "GETDAT?
        // 256,1,1;".
        command += page == 0 ? QStringLiteral(";") : QStringLiteral(",%1;").arg(page);
        QString answer;
        TrySendStrGetStr(command, answer);
        SplitReplyFields(answer, WorkStrings);
        if (WorkStrings.size() < 2)
            platform::RaiseListIndexError(static_cast<int>(WorkStrings.size()));
        // The reply starts with the mask of fields actually returned and the time stamp, followed
        // by the values in bit order.
        returned[page] = static_cast<quint32>(ReadInt64(WorkStrings[0]) & 0xFFFFFFFF);
        // Each page overwrites the time stamp, so the last page queried sets it.
        CurrGetDatTimeStamp = ReadReal(WorkStrings[1]);
        // Copied because the next page's reply overwrites WorkStrings.
        fields[page] = WorkStrings;
    }
    for (int i = 0; i < Count; ++i) {
        const int n = FieldsToGet[i];
        const size_t page = static_cast<size_t>(n / 32);
        const int bit = n % 32;
        if (!(returned[page] & (1u << bit)))
            continue;
        // A value's position is 2 plus the number of returned bits below its own. With a returned
        // mask of 0b1011, bit 3 is at index 2 + 2 = 4.
        int index = 2;
        for (int b = 0; b < bit; ++b)
            if (returned[page] & (1u << b))
                ++index;
        // A reply with fewer values than its mask claims raises a list index error.
        if (index >= fields[page].size())
            platform::RaiseListIndexError(index);
        Values[i] = fields[page][index];
    }
}

double TKYRO::GetDatOneFloat(TGetDatSource FieldToGet) {
    // A one-entry list satisfies GetDat's length check for a single field.
    QStringList values{QString()};
    GetDat({FieldToGet}, 1, values);
    return ReadReal(values[0]);
}

int TKYRO::GetDatOneInt(TGetDatSource FieldToGet) {
    // Converts the float reading to a 64-bit integer; anything outside the 32-bit range raises
    // EInvalidOp.
    const qint64 v = platform::TruncToInt64(GetDatOneFloat(FieldToGet));
    if (v < INT32_MIN || v > INT32_MAX)
        throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
    return static_cast<int>(v);
}

void TKYRO::AdvisoryHoldOff() { Send(QStringLiteral("HOLDOFF 1 30000;")); }

void TKYRO::CancelAdvisoryHoldOff() { Send(QStringLiteral("HOLDOFF 0;")); }

void TKYRO::ReadTempParams() {
    QString answer;
    TrySendStrGetStr(QStringLiteral("TEMP?;"), answer);
    SplitReplyFields(answer, WorkStrings);
    // Temperature and rate are always overwritten. The approach code is kept only when the reply
    // gives 0 or 1; any other value leaves the previous one in place.
    if (WorkStrings.size() < 3)
        throw EKYROError(QStringLiteral("Invalid answer to TEMP? query: %1").arg(answer));
    CurrTempParams.Temp = ReadReal(WorkStrings[0]);
    CurrTempParams.Rate = ReadReal(WorkStrings[1]);
    const qint32 code = platform::ParseInt(WorkStrings[2]);
    if (code == 0 || code == 1)
        CurrTempParams.ApproachCode = static_cast<TTempApproachMode>(code);
}

void TKYRO::WriteTempParams() {
    // TemperatureForce selects the FORCE form of the command. The rate text is trimmed, but the
    // temperature text is sent as formatted.
    QString command = TemperatureForce ? QStringLiteral("FORCE TEMP ") : QStringLiteral("TEMP ");
    command += Real(CurrTempParams.Temp, 8) + QLatin1Char(' ') + Real(CurrTempParams.Rate, 5).trimmed() +
               QLatin1Char(' ') + QString::number(int(CurrTempParams.ApproachCode)) + QLatin1Char(';');
    Send(command);
}

void TKYRO::SetTemperatureSetPoint(double Value) {
    // Reads first so the rate and approach code sent back are the controller's current values, not
    // the cache's.
    ReadTempParams();
    CurrTempParams.Temp = Value;
    WriteTempParams();
}

void TKYRO::SetTemperatureRate(double Value) {
    ReadTempParams();
    // Limits the rate to 0.01..20: 50 goes out as 20, and 0 as 0.01.
    CurrTempParams.Rate = Value > 20 ? 20 : (Value < 0.01 ? 0.01 : Value);
    WriteTempParams();
}

void TKYRO::SetTemperatureApproachCode(TTempApproachMode Value) {
    ReadTempParams();
    CurrTempParams.ApproachCode = Value;
    WriteTempParams();
}

double TKYRO::GetTemperatureSetPoint() {
    ReadTempParams();
    return CurrTempParams.Temp;
}

double TKYRO::GetTemperatureRate() {
    ReadTempParams();
    return CurrTempParams.Rate;
}

TTempApproachMode TKYRO::GetTemperatureApproachCode() {
    ReadTempParams();
    return CurrTempParams.ApproachCode;
}

void TKYRO::WriteUserTempParams(bool InUse) {
    const QString range = Real(CurrUserTempParams.StartTemp, 15) + QLatin1Char(' ') +
                          Real(CurrUserTempParams.EndTemp, 15) + QLatin1Char(';');
    if (InUse)
        Send(QStringLiteral("USERTEMP %1 ").arg(int(CurrUserTempParams.Channel)) + range);
    else
        Send(QStringLiteral("USERTEMP 0 ") + range);
}

void TKYRO::UserTempSetup(TMDChannel Channel, double StartTemp, double EndTemp) {
    CurrUserTempParams.Channel = Channel;
    CurrUserTempParams.StartTemp = StartTemp;
    CurrUserTempParams.EndTemp = EndTemp;
    WriteUserTempParams(true);
}

void TKYRO::ReadFieldParams() {
    QString answer;
    TrySendStrGetStr(QStringLiteral("FIELD?;"), answer);
    SplitReplyFields(answer, WorkStrings);
    // The approach mode is kept only for replies 0 to 2 and the magnet mode only for 0 or 1; other
    // values leave the previous ones in place.
    if (WorkStrings.size() < 4)
        throw EKYROError(QStringLiteral("Invalid answer for FIELD? query: %1").arg(answer));
    CurrFieldParams.Field = ReadReal(WorkStrings[0]);
    CurrFieldParams.Rate = ReadReal(WorkStrings[1]);
    const qint32 approach = platform::ParseInt(WorkStrings[2]);
    const qint32 mode = platform::ParseInt(WorkStrings[3]);
    if (approach >= 0 && approach <= 2)
        CurrFieldParams.ApproachMode = static_cast<TMagnetApproachMode>(approach);
    if (mode == 0 || mode == 1)
        CurrFieldParams.MagnetMode = static_cast<TMagnetMode>(mode);
}

void TKYRO::WriteFieldParams() {
    Send(QStringLiteral("FIELD ") + Real(CurrFieldParams.Field, 8) + QLatin1Char(' ') +
         Real(CurrFieldParams.Rate, 5).trimmed() + QLatin1Char(' ') +
         QString::number(int(CurrFieldParams.ApproachMode)) + QLatin1Char(' ') +
         QString::number(int(CurrFieldParams.MagnetMode)) + QLatin1Char(';'));
}

void TKYRO::SetField(double Value) {
    // Read-modify-write, as in the temperature setters: one query and one command per call.
    ReadFieldParams();
    CurrFieldParams.Field = Value;
    WriteFieldParams();
}

void TKYRO::SetFieldRate(double Value) {
    ReadFieldParams();
    CurrFieldParams.Rate = Value;
    WriteFieldParams();
}

void TKYRO::SetFieldApproachMode(TMagnetApproachMode Value) {
    ReadFieldParams();
    CurrFieldParams.ApproachMode = Value;
    WriteFieldParams();
}

void TKYRO::SetFieldMagnetMode(TMagnetMode Value) {
    ReadFieldParams();
    CurrFieldParams.MagnetMode = Value;
    WriteFieldParams();
}

double TKYRO::GetFieldSetPoint() {
    ReadFieldParams();
    return CurrFieldParams.Field;
}

double TKYRO::GetFieldRate() {
    ReadFieldParams();
    return CurrFieldParams.Rate;
}

TMagnetApproachMode TKYRO::GetFieldApproachMode() {
    ReadFieldParams();
    return CurrFieldParams.ApproachMode;
}

TMagnetMode TKYRO::GetFieldMagnetMode() {
    ReadFieldParams();
    return CurrFieldParams.MagnetMode;
}

double TKYRO::GetField() { return GetDatOneFloat(gdField); }

// The status word packs three 4-bit codes: temperature in bits 0-3, magnet in bits 4-7 and chamber
// in bits 8-11. For example, 0x213 gives temperature 3, magnet 1 and chamber 2. Each accessor
// makes its own query.
int TKYRO::StatusCode() { return GetDatOneInt(gdGeneralSystemStatus); }

TTempStatusCode TKYRO::GetTemperatureStatus() { return static_cast<TTempStatusCode>(StatusCode() & 15); }

int TKYRO::MagnetStatus() { return (StatusCode() >> 4) & 15; }

int TKYRO::ChamberStatus() { return (StatusCode() >> 8) & 15; }

void TKYRO::SetTemperatureStatus(TTempStatusCode Value) { Send(QStringLiteral("$RESTAT 1 %1").arg(int(Value))); }

QString TKYRO::TemperatureStatusStr(TTempStatusCode Stat) { return ::TemperatureStatusStr(Stat); }

QString TKYRO::MagnetStatusStr(int Stat) { return ::MagnetStatusStr(Stat); }

QString TKYRO::ChamberStatusStr(int Stat) { return ::ChamberStatusStr(Stat); }

void TKYRO::ChamberCommand(TChamberCommand command) { Send(QStringLiteral("CHAMBER %1;").arg(int(command))); }

double TKYRO::Pressure() { return GetDatOneFloat(gdPressure); }

// A communication failure still raises. An empty or unparsable reply gives 0.
int TKYRO::Options() {
    QString answer;
    TrySendStrGetStr(QStringLiteral("OPTIONS?;"), answer);
    try {
        SplitReplyFields(answer, WorkStrings);
        if (WorkStrings.isEmpty())
            return 0;
        return platform::ParseInt(WorkStrings[0]);
    } catch (const Exception&) {
        return 0;
    }
}

float TKYRO::GetDirectTemperatureSetPoint() {
    // The set point is the text before the first comma of the reply; -1 is returned when there is
    // no comma or no number there.
    QString answer;
    TrySendStrGetStr(QStringLiteral("DO TEMP?"), answer);
    const qsizetype comma = answer.indexOf(QLatin1Char(','));
    const auto value = comma < 0 ? std::nullopt : platform::TryParseDouble(answer.left(comma), QLatin1Char('.'));
    return value ? static_cast<float>(*value) : -1.0f;
}

void TKYRO::SetDirectTemperatureSetPoint(float Value) {
    // Reads the current rate and approach code to send with the new set point; the cached
    // temperature is left unchanged.
    ReadTempParams();
    // The set point is single precision: 1.3 goes out as 1.29999995231628.
    Send(QStringLiteral("DO TEMP ") + Real(static_cast<double>(Value), 15) + QLatin1Char(' ') +
         Real(CurrTempParams.Rate, 15) + QLatin1Char(' ') + QString::number(int(CurrTempParams.ApproachCode)) +
         QLatin1Char(';'));
}
