#include "hostlink/diagnostics_log.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/process_wide.h"
#include "platform/registry.h"
#include "platform/windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <iterator>

const char* const kLogSettingsKey = "SOFTWARE\\Veltrane\\He3\\Configuration";

namespace {

constexpr TLogVarType kFieldTypes[] = {
    varString,   varString,   varString,  // state, event, pump status
    varInteger,  varInteger,  varInteger, // pump speed, current, temperature
    varSingle,                            // pressure
    varSmallint, varSmallint,             // supply and bypass valves
    varSingle,   varSingle,               // set point, temperature
    varInteger,                           // temperature status
    varSingle,   varSingle,               // block temperature, heater current
    varString,                            // comment
    varSingle,   varSingle,   varSingle,  // active, system, module set points
    varInteger,  varInteger,              // module status, PID enabled
    varSingle,   varSingle,               // temperature error, resistance
};
static_assert(std::size(kFieldTypes) == kLogFieldCount, "one type per field");

constexpr const char* kStartComment = "Started logging to file";

const char* const kColumnTitles =
    "Time Stamp (sec), State (code), Event (code), PumpStatus (code), "
    "Pump Speed (kRPM), Pump Current (mA), Pump Temperature (C), "
    "He3 Pressure (Torr), Supply Valve (code), Bypass Valve (code), "
    "He3 Set Point (K), Temperature (K), Temp Status (code), BlockTemp (K), Heater Current (mA), Error string";
const char* const kDebugColumnTitles =
    ",Active Setpoint (K), Sys Setpoint (K), He3-module Setpoint (K), He3-module Status (code), "
    "He3 PID Enabled (code), Temp Error (%), Resistance (Ohms)";

// The host graphs the log and Gasvale's data-file extension reads it, both in
// the Windows code page: a character it lacks becomes '?'.
QByteArray Bytes(const QString& line) { return platform::ToWindows1252(line) + "\r\n"; }

// A record is one line: line breaks inside a comment would split it.
QString OneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(':'));
    text.replace(QLatin1Char('\n'), QLatin1Char(':'));
    return text;
}

void RaiseWriteError(const QString& path, const QString& reason) {
    throw EInOutError(QStringLiteral("Cannot write the diagnostics log %1: %2").arg(path, reason));
}

platform::ProcessWide<TDiagnosticsLog>& LogSlot() {
    static platform::ProcessWide<TDiagnosticsLog> slot([] { return std::make_unique<TDiagnosticsLog>(); });
    return slot;
}

} // namespace

QString LogIntervalRangeProblem(qint64 seconds) {
    if (seconds < kMinLogInterval)
        return QStringLiteral("too short: it is at least %1").arg(SecondsText(kMinLogInterval));
    if (seconds > kMaxLogInterval)
        return QStringLiteral("too long: it is at most %1 (one day)").arg(SecondsText(kMaxLogInterval));
    return QString();
}

QString SecondsText(qint64 seconds) {
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

// ---- TFields -----------------------------------------------------------------

TFields::TFields() {
    for (int i = 0; i < kLogFieldCount; ++i)
        m_fieldType[i] = kFieldTypes[i];
    m_fieldType[kLogFieldCount] = varEmpty;
}

void TFields::SetField(int Index, const QVariant& Value) {
    if (Index < 0 || Index > kLogFieldCount)
        platform::RaiseListIndexError(Index);
    QVariant stored = Value;
    const int valueType = Value.typeId();
    const bool isNumber =
        valueType == QMetaType::Int || valueType == QMetaType::UInt || valueType == QMetaType::Short ||
        valueType == QMetaType::UShort || valueType == QMetaType::LongLong || valueType == QMetaType::ULongLong ||
        valueType == QMetaType::Float || valueType == QMetaType::Double || valueType == QMetaType::Bool;
    if (isNumber) {
        switch (m_fieldType[Index]) {
        case varSmallint: stored = QVariant::fromValue(static_cast<qint16>(Value.toInt())); break;
        case varInteger: stored = QVariant::fromValue(static_cast<qint32>(Value.toLongLong())); break;
        case varSingle: stored = QVariant::fromValue(Value.toFloat()); break;
        default: break;
        }
    }
    myFields[Index] = stored;
}

QVariant TFields::GetField(int Index) const {
    if (Index < 0 || Index > kLogFieldCount)
        platform::RaiseListIndexError(Index);
    return myFields[Index];
}

TLogVarType TFields::FieldType(int Index) const {
    if (Index < 0 || Index > kLogFieldCount)
        platform::RaiseListIndexError(Index);
    return m_fieldType[Index];
}

QString TFields::FieldText(int Index) const {
    const QVariant value = GetField(Index);
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Float: return platform::FormatGeneralDot(value.toFloat(), platform::kSingleFormat);
    case QMetaType::Double: return platform::FormatGeneralDot(value.toDouble());
    default: return value.toString();
    }
}

void TFields::Clear() {
    for (auto& field : myFields)
        field = QVariant();
}

// ---- TDiagnosticsLog ---------------------------------------------------------

TDiagnosticsLog::TDiagnosticsLog() = default;

void TDiagnosticsLog::LoadLogSettings() {
    SettingsLoaded = true;
    SettingsNotices.clear();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    try {
        if (!reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)))
            return; // logging stays off
    } catch (const Exception&) {
        return;
    }

    // A value that cannot be read takes its default.
    auto integer = [&](const char* name, qint32 fallback) {
        try {
            return reg.ReadInteger(QString::fromLatin1(name));
        } catch (const Exception&) {
            return fallback;
        }
    };
    try {
        LogFileName = reg.ReadString(QStringLiteral("LogFile"));
    } catch (const Exception&) {
        LogFileName = QStringLiteral("Quelvo.dat");
    }
    // An earlier release took an interval of 0 or less, which writes a record
    // on every engine tick: such a value would flood the log again at every
    // start, so the nearest interval in range is taken, and said.
    const qint32 storedInterval = integer("LogInterval", 5);
    LogInterval = std::clamp(storedInterval, kMinLogInterval, kMaxLogInterval);
    if (LogInterval != storedInterval)
        SettingsNotices << QStringLiteral("The stored diagnostics log interval of %1 is %2. %3 is used until OK "
                                          "or Start in the Logging dialog saves the interval.")
                               .arg(SecondsText(storedInterval), LogIntervalRangeProblem(storedInterval),
                                    SecondsText(LogInterval));
    MaxFileSize = qint64(integer("MaxFileSize", 10000)) * 1024;
    DefaultLogOn = integer("DefaultLogOn", 0) != 0;
    LoggingEnabled = integer("LoggingEnabled", 1);
    LogFieldMask = quint32(integer("FieldsToLog", 7)) | (1u << kCommentField);
    try {
        VisitedLogFiles = platform::ReadListText(reg.ReadString(QStringLiteral("FilesVisited")));
    } catch (const Exception&) {
        VisitedLogFiles.clear();
    }

    NextLogTime = 0;
    if (LoggingEnabled != 0) {
        try {
            StartLogging();
        } catch (const std::exception&) {
            LogFileOpen = false;
            LoggingEnabled = 0;
        }
        if (!LogFileOpen)
            LoggingEnabled = 0;
    }
}

QByteArray TDiagnosticsLog::HeaderText(platform::TDateTime openTime) const {
    QByteArray text;
    text += Bytes(QStringLiteral("[Header]"));
    text += Bytes(QStringLiteral("; Quelvo diagnostics log"));
    text += Bytes(QStringLiteral("TITLE, KYRO Quelvo Diagnostics Log File"));
    text += Bytes(QStringLiteral("FILEOPENTIME,") + QString::asprintf("%18.8f", openTime) + QLatin1Char(',') +
                  platform::FormatShortDate(openTime) + QLatin1Char(',') + platform::FormatLongTime(openTime));
    const QString version = Hooks.VersionText ? Hooks.VersionText() : QString();
    if (!version.isEmpty())
        text += Bytes(QStringLiteral("BYAPP, Quelvo, ") + version + QStringLiteral(", 1.0"));
    text += Bytes(QStringLiteral("DATATYPE, TIME, 1"));
    text += Bytes(QStringLiteral("DATATYPE, COMMENT, 2, 3, 4"));
    text += Bytes(QStringLiteral("STARTUPAXIS,X,1"));
    text += Bytes(QStringLiteral("STARTUPAXIS,Y1,12"));
    text += Bytes(QStringLiteral("[Data]"));
    QString titles = QString::fromLatin1(kColumnTitles);
    if (DebugMode())
        titles += QString::fromLatin1(kDebugColumnTitles);
    text += Bytes(titles);
    return text;
}

void TDiagnosticsLog::StartLogging() {
    const QFileInfo info(LogFileName);
    if (!LogFileName.isEmpty())
        QDir().mkdir(info.absolutePath()); // one level only

    LogFileOpen = false;
    StartRecordPending = false;
    if (!Overwrite && !LogFileName.isEmpty()) {
        QFile file(LogFileName);
        if (info.exists() && !info.isDir() && !file.open(QIODevice::ReadOnly)) {
            // A log we cannot read might still be one: never write over it.
            return;
        }
        if (file.isOpen()) {
            while (!file.atEnd()) {
                const QString line = platform::FromWindows1252(file.readLine());
                if (!line.contains(QLatin1String("FILEOPENTIME")))
                    continue;
                // The open time is written with a point whatever the locale.
                const QStringList items = platform::ReadListText(line.trimmed());
                if (items.size() > 1) {
                    if (const auto value = platform::TryParseDouble(items[1], QLatin1Char('.'))) {
                        LogOpenTime = *value;
                        LogFileOpen = true;
                    }
                }
                break;
            }
            if (file.error() != QFileDevice::NoError)
                LogFileOpen = false;
        }
    }
    if (LogFileOpen)
        return;

    if (LogFileName.isEmpty() || info.isDir())
        return;
    const platform::TDateTime openTime = platform::Now();
    // A file that is there but holds no open time is replaced only once the
    // new header is on the disk.
    if (platform::ReplaceFile(LogFileName, HeaderText(openTime)).Failed())
        return;
    LogOpenTime = openTime;
    LogFileOpen = true;
    const std::optional<double> stamp = Hooks.TimeStamp ? Hooks.TimeStamp() : std::nullopt;
    if (!stamp) {
        // Started before the hardware exists (the console's start-up): the
        // log still takes the run's records, the start record first.
        StartRecordPending = true;
        return;
    }
    try {
        WriteLogComment(QString::fromLatin1(kStartComment), *stamp);
    } catch (const EInOutError&) {
        LogFileOpen = false;
    }
}

void TDiagnosticsLog::StopLogging() {
    if (!LogFileOpen)
        return;
    struct Close {
        TDiagnosticsLog& log;
        ~Close() {
            log.LogFileOpen = false;
            log.StartRecordPending = false;
        }
    } close{*this};
    WriteLogComment(QStringLiteral("Stopped loggin to file"));
}

QString TDiagnosticsLog::RecordText(double TimeStamp) const {
    return RecordText(TimeStamp, Fields.FieldText(kCommentField));
}

QString TDiagnosticsLog::RecordText(double TimeStamp, const QString& Comment) const {
    const QString comment = OneLine(Comment);
    const int last = DebugMode() ? kLogFieldCount - 1 : kCommentField;
    QString line = QString::asprintf("%15.2f", TimeStamp);
    for (int i = 0; i <= last; ++i) {
        line += QLatin1Char(',');
        if (comment.isEmpty()) {
            if (LogFieldMask & (1u << i))
                line += Fields.FieldText(i);
        } else if (i == kCommentField) {
            line += comment;
        }
    }
    return line;
}

void TDiagnosticsLog::WriteLogLine(int Event, double TimeStamp) {
    Q_UNUSED(Event); // the event goes into field 1 beforehand
    bool due = false;
    // The stamps are wall-clock seconds: one before the last interval record
    // means the clock went back (a daylight-saving change), and waiting for the
    // old due time would leave an hour without records.
    const bool clockWentBack = TimeStamp < NextLogTime - LogInterval;
    if (DefaultLogOn && (TimeStamp >= NextLogTime || clockWentBack)) {
        due = true;
        NextLogTime = TimeStamp + LogInterval;
    }
    if (LoggingEnabled != 1 || !(TimeStamp > 0) || !LogFileOpen)
        return;
    if (StartRecordPending) {
        const QString start = RecordText(TimeStamp, QString::fromLatin1(kStartComment));
        if (const auto written = platform::AppendRecord(LogFileName, Bytes(start)); written.Failed())
            RaiseWriteError(LogFileName, written.Reason());
        StartRecordPending = false;
    }
    if (!due && Fields.FieldText(kCommentField).isEmpty())
        return;

    // A record goes in whole or not at all: a torn one would have the next
    // record glued to it.
    if (const auto written = platform::AppendRecord(LogFileName, Bytes(RecordText(TimeStamp))); written.Failed())
        RaiseWriteError(LogFileName, written.Reason());

    if (MaxFileSize > 0 && QFileInfo(LogFileName).size() > MaxFileSize)
        TrimLogFile();
}

void TDiagnosticsLog::TrimLogFile() {
    // A limit of 0 or less would trim on every record and keep nothing.
    if (MaxFileSize <= 0)
        return;
    QFile log(LogFileName);
    if (!log.open(QIODevice::ReadOnly))
        return;
    // The trimmed log is built beside the old one and replaces it in one
    // rename, so the log is never missing and a full disk leaves it whole.
    platform::AtomicFile tmp(LogFileName);
    bool ok = tmp.Open() && tmp.Write(HeaderText(LogOpenTime));

    // Skip the old header through its column titles, then old records until
    // about half the limit is gone; a copied header line would end up among
    // the records.
    const qint64 toSkip = MaxFileSize / 2;
    qint64 skipped = 0;
    bool inHeader = false;
    bool firstLine = true;
    bool afterData = false;
    while (ok && !log.atEnd()) {
        QByteArray line = log.readLine();
        QByteArray content = line;
        while (content.endsWith('\n') || content.endsWith('\r'))
            content.chop(1);
        if (firstLine) {
            inHeader = content == "[Header]";
            firstLine = false;
        }
        if (inHeader) {
            skipped += content.size();
            if (afterData)
                inHeader = false; // that was the column-title line
            else if (content == "[Data]")
                afterData = true;
            continue;
        }
        if (skipped < toSkip) {
            skipped += content.size();
            continue;
        }
        ok = tmp.Write(content + "\r\n");
    }
    if (!ok || log.error() != QFileDevice::NoError) {
        const QString reason = ok ? log.errorString() : tmp.ErrorString();
        tmp.Discard();
        throw EInOutError(QStringLiteral("Cannot trim the diagnostics log %1: %2").arg(LogFileName, reason));
    }
    log.close();
    if (!tmp.Commit())
        throw EInOutError(QStringLiteral("Cannot trim the diagnostics log %1: %2").arg(LogFileName, tmp.ErrorString()));
}

bool TDiagnosticsLog::LogFieldWanted(int Index) const {
    if (Index < 0 || Index >= 32)
        return false;
    const quint32 bit = 1u << Index;
    return ((LogFieldMask & bit) && LoggingEnabled != 0) || (DialogFieldMask & bit);
}

void TDiagnosticsLog::WriteLogComment(const QString& Text, double TimeStamp) {
    Fields.SetField(kCommentField, Text);
    struct Empty {
        TFields& fields;
        ~Empty() { fields.SetField(kCommentField, QString()); }
    } empty{Fields};
    WriteLogLine(kLogCommentEvent, TimeStamp);
}

void TDiagnosticsLog::WriteLogComment(const QString& Text) {
    const std::optional<double> stamp = Hooks.TimeStamp ? Hooks.TimeStamp() : std::nullopt;
    if (!stamp)
        throw Exception(QStringLiteral("The diagnostics log has no time stamp source yet"));
    WriteLogComment(Text, *stamp);
}

// ---- The process's log -------------------------------------------------------

TDiagnosticsLog& theDiagnosticsLog() { return LogSlot().Ref(); }
void SetTheDiagnosticsLog(std::unique_ptr<TDiagnosticsLog> log) { LogSlot().Set(std::move(log)); }
void ResetTheDiagnosticsLog() { LogSlot().Reset(); }

TFields& theLogFields() { return theDiagnosticsLog().Fields; }
void LoadLogSettings() { theDiagnosticsLog().LoadLogSettings(); }
void StartLogging() { theDiagnosticsLog().StartLogging(); }
void StopLogging() { theDiagnosticsLog().StopLogging(); }
void WriteLogLine(int Event, double TimeStamp) { theDiagnosticsLog().WriteLogLine(Event, TimeStamp); }
void TrimLogFile() { theDiagnosticsLog().TrimLogFile(); }
bool LogFieldWanted(int Index) { return theDiagnosticsLog().LogFieldWanted(Index); }
