#pragma once
// The console's diagnostics log: a text file in the host's data-file layout
// (a [Header] section, then a [Data] section of comma-separated records) that
// the host application can show as a graph. The unit owns the record of 22
// fields, the logging settings kept in the registry, and the writer that
// opens, appends to and trims the file. Each record opens and closes the file.
//
// The log knows nothing of the console or the hardware: the console sets the
// hooks below at start-up. The gas monitor never loads log settings, so the
// back-ends' log comments write nothing there.

#include "platform/delphi_datetime.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Variant type codes of the record's fields.
enum TLogVarType : std::uint16_t {
    varEmpty = 0x0000,
    varSmallint = 0x0002, // 16-bit integer
    varInteger = 0x0003,  // 32-bit integer
    varSingle = 0x0004,   // single real
    varString = 0x0100,   // 8-bit string
};

constexpr int kLogFieldCount = 22;
// The comment field: a non-empty comment turns a record into a comment line.
constexpr int kCommentField = 14;
// The first of the fields that only debug mode writes.
constexpr int kFirstDebugField = 15;
// The event code of a comment record (the user-message event).
constexpr int kLogCommentEvent = 32;

// The interval records' range, in seconds. At 0 or less a record goes in at
// every engine tick, and the size limit soon throws the run's early records
// away; records more than a day apart trace nothing of the insert, and a
// day's milliseconds still fit any 32-bit timer.
constexpr qint32 kMinLogInterval = 1;
constexpr qint32 kMaxLogInterval = 86400;

// Why an interval in seconds is out of range ("too short: ..."); empty when
// it is in range.
QString LogIntervalRangeProblem(qint64 seconds);
// "1 second", "5 seconds".
QString SecondsText(qint64 seconds);

class TFields {
public:
    TFields();

    // Stores a copy; a number is kept as the field's type, a text as text.
    void SetField(int Index, const QVariant& Value);
    QVariant GetField(int Index) const;
    TLogVarType FieldType(int Index) const;
    // The field as a record writes it ("" when unset).
    QString FieldText(int Index) const;
    void Clear();

private:
    // Entry 22 exists but is never used.
    std::array<QVariant, kLogFieldCount + 1> myFields;
    std::array<TLogVarType, kLogFieldCount + 1> m_fieldType{};
};

// What the log needs from the program that keeps it.
struct TLogHooks {
    // The hardware object's time stamp (seconds); none while no hardware
    // object exists (the console starts its log before it makes one).
    std::function<std::optional<double>()> TimeStamp;
    // The configuration's debug flag: records then carry fields 15 to 21.
    std::function<bool()> DebugMode;
    // The console's version text; empty while its main window does not exist
    // (the header then has no BYAPP line).
    std::function<QString()> VersionText;
};

// Settings and state of the log (fields named as the settings they hold).
class TDiagnosticsLog {
public:
    TDiagnosticsLog();

    TFields Fields;
    TLogHooks Hooks;

    QString LogFileName;
    qint32 LogInterval = 5;        // seconds between interval records
    qint64 MaxFileSize = 10240000; // bytes
    bool DefaultLogOn = false;     // True: a record every LogInterval
    qint32 LoggingEnabled = 0;     // 1: logging switched on
    quint32 LogFieldMask = 1u << kCommentField;
    quint32 DialogFieldMask = 0; // fields the logging dialog shows
    QStringList VisitedLogFiles; // most recent first
    bool LogFileOpen = false;
    bool Overwrite = false;
    platform::TDateTime LogOpenTime = 0;
    double NextLogTime = 0;
    // The settings were read from the registry (only the console does so).
    bool SettingsLoaded = false;
    // A new file was started while nothing could stamp its start record: the
    // record goes in with the first record that has a time stamp.
    bool StartRecordPending = false;
    // What the last LoadLogSettings changed of the stored settings, for the
    // operator (an interval out of range is taken as the nearest one in it).
    QStringList SettingsNotices;

    // Reads the settings; starts logging when they say so. A start that fails
    // switches logging off for the run. A missing key leaves logging off.
    void LoadLogSettings();
    // Continues an existing log or writes a new header and the start comment
    // (without a time stamp yet, the comment waits for the first record).
    // File errors leave the log closed; other errors pass to the caller.
    void StartLogging();
    void StopLogging();
    // Writes a record when one is due (interval mode) or the comment field is
    // set. A record is written whole or not at all; one that cannot be written
    // raises EInOutError and the next one is tried again.
    void WriteLogLine(int Event, double TimeStamp);
    // Whether a record can be written at all (logging on and the file open).
    bool WritesRecords() const { return LoggingEnabled == 1 && LogFileOpen; }
    // Halves a log that grew past MaxFileSize, keeping a fresh header with the
    // same open time. A trimmed log that cannot be written leaves the log as
    // it was and raises EInOutError.
    void TrimLogFile();
    bool LogFieldWanted(int Index) const;
    // A comment record stamped with the given time stamp.
    void WriteLogComment(const QString& Text, double TimeStamp);
    // A comment record stamped through the time-stamp hook; without a stamp
    // it raises.
    void WriteLogComment(const QString& Text);

    bool DebugMode() const { return Hooks.DebugMode && Hooks.DebugMode(); }
    // The header lines (CR LF ended) for the given open time.
    QByteArray HeaderText(platform::TDateTime openTime) const;
    // The record line (without its line end) for a time stamp and the fields.
    QString RecordText(double TimeStamp) const;
    // The same with the given comment in place of the comment field's.
    QString RecordText(double TimeStamp, const QString& Comment) const;
};

// The process's diagnostics log, created on first use; kept as every
// process-wide object is (platform/process_wide.h).
TDiagnosticsLog& theDiagnosticsLog();
void SetTheDiagnosticsLog(std::unique_ptr<TDiagnosticsLog> log);
void ResetTheDiagnosticsLog();

// The record of the process's log.
TFields& theLogFields();

// The unit's routines on the process's log.
void LoadLogSettings();
void StartLogging();
void StopLogging();
void WriteLogLine(int Event, double TimeStamp);
void TrimLogFile();
bool LogFieldWanted(int Index);

// The registry key that holds the logging settings (local machine).
extern const char* const kLogSettingsKey;
