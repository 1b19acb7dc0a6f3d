/*
 * Tests the diagnostics log: when records are due in interval and event mode, how field values
 * become text, and how a log file is started, continued, trimmed, refused or failed on. It also
 * tests how the settings are read from the registry. The fixture swaps the log's time-stamp and
 * debug-mode hooks for its own members stamp and debug, runs under a manual clock and a temporary
 * registry, and writes into a temporary directory. Each expected file is therefore built byte by
 * byte from ExpectedHeader and fixed record texts. A record is the stamp, right-aligned in 15
 * characters with two decimals, followed by comma-separated field columns.
 */
#include "hostlink/diagnostics_log.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "platform/windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Column titles of a record: the stamp and then fifteen columns, with the error string, where
// comments go, last. kDebugTitles adds seven more columns and starts with its own comma.
const QByteArray kTitles =
    "Time Stamp (sec), State (code), Event (code), PumpStatus (code), "
    "Pump Speed (kRPM), Pump Current (mA), Pump Temperature (C), "
    "He3 Pressure (Torr), Supply Valve (code), Bypass Valve (code), "
    "He3 Set Point (K), Temperature (K), Temp Status (code), BlockTemp (K), Heater Current (mA), Error string";
const QByteArray kDebugTitles =
    ",Active Setpoint (K), Sys Setpoint (K), He3-module Setpoint (K), He3-module Status (code), "
    "He3 PID Enabled (code), Temp Error (%), Resistance (Ohms)";

// The header for the manual clock's start (5 January 2026, 12:00:00).
QByteArray ExpectedHeader(const QByteArray& byApp = QByteArray(), bool debug = false) {
    // The open time's date and time of day are texts for people: regional.
    const platform::TDateTime open = 46027.5;
    // FILEOPENTIME carries the open time twice: as the raw day number padded to a fixed width,
    // which ExistingLogIsContinued reads back, and as regional date and time texts.
    QByteArray h = "[Header]\r\n; Quelvo diagnostics log\r\nTITLE, KYRO Quelvo Diagnostics Log File\r\n"
                   "FILEOPENTIME,    46027.50000000," +
                   (platform::FormatShortDate(open) + ',' + platform::FormatLongTime(open)).toUtf8() + "\r\n";
    // BYAPP appears only when the version hook yields text, as NewFileGetsHeaderAndStartComment
    // sets up.
    if (!byApp.isEmpty())
        h += "BYAPP, Quelvo, " + byApp + ", 1.0\r\n";
    h += "DATATYPE, TIME, 1\r\nDATATYPE, COMMENT, 2, 3, 4\r\nSTARTUPAXIS,X,1\r\nSTARTUPAXIS,Y1,12\r\n[Data]\r\n";
    h += kTitles + (debug ? kDebugTitles : QByteArray()) + "\r\n";
    return h;
}

class DiagnosticsLogTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The hooks are installed after the reset. EventModeWritesCommentsOnly relies on this by
        // calling SetUp again after each of its own resets.
        ResetTheDiagnosticsLog();
        log().Hooks.TimeStamp = [this] { return stamp; };
        log().Hooks.DebugMode = [this] { return debug; };
    }
    void TearDown() override { ResetTheDiagnosticsLog(); }

    static TDiagnosticsLog& log() { return theDiagnosticsLog(); }
    QString Path(const QString& name = QStringLiteral("diag.dat")) const { return m_dir.filePath(name); }
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Logging switched on into a fresh file, nothing written yet.
    void Open(const QString& path) {
        log().LogFileName = path;
        log().LoggingEnabled = 1;
        log().StartLogging();
        ASSERT_TRUE(log().LogFileOpen);
        // Cutting the file to nothing drops the header and the start record, so the expected bytes
        // hold only the records a test writes itself.
        QFile::resize(path, 0);
    }
    static void WriteSettings(const std::function<void(platform::TRegistry&)>& write) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kLogSettingsKey), true));
        write(reg);
    }

    testing_support::TempRegistry m_registry;
    QTemporaryDir m_dir;
    platform::ManualClock m_clock{QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0))};
    platform::ScopedClock m_scoped{m_clock};
    double stamp = 50;
    bool debug = false;
};

TEST_P(DiagnosticsLogTest, IntervalModeWritesWhenDue) {
    Open(Path());
    log().DefaultLogOn = true;
    log().LogInterval = 5;
    // Fields 0 to 2 plus the comment bit are logged, so field 3 stays out of the record even
    // though it has a value.
    log().LogFieldMask = 7 | (1u << kCommentField);
    theLogFields().SetField(0, QStringLiteral("0.103"));
    theLogFields().SetField(1, QStringLiteral("TCNoEvent"));
    theLogFields().SetField(2, QStringLiteral("Normal"));
    theLogFields().SetField(3, 800); // not in the mask
    // With an interval of 5 and stamps 100 to 110, records fall at 100, 105 and 110, so eleven
    // calls write three lines.
    for (int t = 100; t <= 110; ++t)
        WriteLogLine(0, t);
    const QByteArray rest = ",0.103,TCNoEvent,Normal,,,,,,,,,,,,\r\n";
    EXPECT_EQ(Bytes(Path()), "         100.00" + rest + "         105.00" + rest + "         110.00" + rest);
}

// The stamps are wall-clock seconds: when the clocks go back an hour, records
// go on every interval instead of waiting an hour for the old due time.
TEST_P(DiagnosticsLogTest, IntervalRecordsGoOnWhenTheClockGoesBack) {
    Open(Path());
    log().DefaultLogOn = true;
    log().LogInterval = 5;
    // 4000 is written and the next record is due at 4005, so 4003 is skipped. 405 lies below the
    // last stamp and is written at once. The next record is then due at 410, so 406 is skipped.
    for (int t : {4000, 4003, 4005 - 3600, 4006 - 3600, 4010 - 3600})
        WriteLogLine(0, t);
    const QByteArray rest = ",,,,,,,,,,,,,,,\r\n";
    EXPECT_EQ(Bytes(Path()), "        4000.00" + rest + "         405.00" + rest + "         410.00" + rest);
}

TEST_P(DiagnosticsLogTest, EventModeWritesCommentsOnly) {
    struct Case {
        const char* name;
        quint32 fieldsToLog;
        bool debug;
        QString comment;
        QByteArray expected;
    };
    // Each case expects the event record to carry only the comment, in the last of the fifteen
    // columns; field 0's value is left out. An empty comment writes no record, CR and LF each
    // become a colon, and text goes out as single code-page bytes, with '?' for a character the
    // code page lacks.
    const Case cases[] = {
        {"no comment", 7, false, QString(), ""},
        {"comment", 7, false, "abc", "         100.00,,,,,,,,,,,,,,,abc\r\n"},
        {"comment in debug mode", 7, true, "abc", "         100.00,,,,,,,,,,,,,,,abc,,,,,,,\r\n"},
        {"empty mask", 0, false, "abc", "         100.00,,,,,,,,,,,,,,,abc\r\n"},
        {"line breaks", 7, false, "a\rb\nc", "         100.00,,,,,,,,,,,,,,,a:b:c\r\n"},
        // The host's code page, as the host and Gasvale read the log.
        {"the code page", 7, false, QStringLiteral("Config file Pr\u00FCfstand M\u00FCnchen"),
         "         100.00,,,,,,,,,,,,,,,Config file Pr\xFC"
         "fstand M\xFC"
         "nchen\r\n"},
        {"every byte of it", 7, false, platform::FromWindows1252(testing_support::HighBytes()),
         "         100.00,,,,,,,,,,,,,,," + testing_support::HighBytes() + "\r\n"},
        {"a character it lacks", 7, false, QStringLiteral("5 \u00B5A, 20 \u2126"),
         "         100.00,,,,,,,,,,,,,,,5 \xB5"
         "A, 20 ?\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a reset log on the same path, and Open truncates whatever the
        // previous case wrote.
        ResetTheDiagnosticsLog();
        SetUp();
        debug = c.debug;
        Open(Path());
        log().LogFieldMask = c.fieldsToLog | (1u << kCommentField);
        theLogFields().SetField(0, QStringLiteral("0.103"));
        theLogFields().SetField(kCommentField, c.comment);
        WriteLogLine(kLogCommentEvent, 100);
        EXPECT_EQ(Bytes(Path()), c.expected);
    }
}

TEST_P(DiagnosticsLogTest, FieldTextsFollowTheirTypes) {
    TFields& f = theLogFields();
    // A real put into an integer field is rounded when shown, so 12.7 reads 13 and true reads 1.
    f.SetField(3, 12.7); // 32-bit integer field
    f.SetField(7, true); // 16-bit integer field
    f.SetField(6, 0.3);  // single real
    f.SetField(21, 1234.5678);
    f.SetField(10, QString()); // an empty text, as for a missing probe
    EXPECT_EQ(f.FieldText(3), "13");
    EXPECT_EQ(f.FieldText(7), "1");
    EXPECT_EQ(f.FieldText(6), "0.3");
    EXPECT_EQ(f.FieldText(21), "1234.568");
    EXPECT_EQ(f.FieldText(10), "");
    // Field 12 was never set and reads empty, just like an empty text.
    EXPECT_EQ(f.FieldText(12), "");
    EXPECT_EQ(f.FieldType(0), varString);
    EXPECT_EQ(f.FieldType(22), varEmpty);
    // Fields run from 0 to 22; index 23 raises EListError rather than growing the list.
    EXPECT_THROW(f.SetField(23, 1), EListError);

    // Reals are items of a comma-separated record: always a point.
    const platform::ScopedRegional comma(testing_support::CommaDecimal());
    // Under a comma decimal separator the real still prints with a point, because a comma would
    // split it into two columns of the record.
    EXPECT_EQ(f.FieldText(6), "0.3");
}

TEST_P(DiagnosticsLogTest, NewFileGetsHeaderAndStartComment) {
    stamp = 77;
    log().Hooks.VersionText = [] { return QStringLiteral("3.1.0.2"); };
    debug = true;
    log().LogFileName = Path(QStringLiteral("sub/new.dat")); // one missing level is created
    log().LoggingEnabled = 1;
    log().StartLogging();
    EXPECT_TRUE(log().LogFileOpen);
    // The open time is the manual clock's start, taken when the file is created.
    EXPECT_DOUBLE_EQ(log().LogOpenTime, 46027.5);
    // The debug hook makes both the header titles and the start record carry the seven extra
    // columns.
    EXPECT_EQ(Bytes(log().LogFileName),
              ExpectedHeader("3.1.0.2", true) + "          77.00,,,,,,,,,,,,,,,Started logging to file,,,,,,,\r\n");

    log().StopLogging();
    EXPECT_FALSE(log().LogFileOpen);
    EXPECT_TRUE(Bytes(log().LogFileName).endsWith("          77.00,,,,,,,,,,,,,,,Stopped loggin to file,,,,,,,\r\n"));
}

TEST_P(DiagnosticsLogTest, ExistingLogIsContinued) {
    const QByteArray existing = "[Header]\r\n; x\r\nTITLE, KYRO Quelvo Diagnostics Log File\r\n"
                                "FILEOPENTIME,    46000.25000000,12/9/2025,6:00:00 AM\r\n[Data]\r\n"
                                "          10.00,,,,,,,,,,,,,,,old\r\n";
    // The same file must be read back under either decimal separator, so FILEOPENTIME's day number
    // is parsed the same way whatever the regional setting is.
    for (const QChar separator : {QLatin1Char('.'), QLatin1Char(',')}) {
        SCOPED_TRACE(QString(separator).toStdString());
        platform::RegionalSettings regional;
        regional.DecimalSeparator = separator;
        const platform::ScopedRegional guard(regional);
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(existing);
        f.close();

        log().LogFileName = Path();
        log().LoggingEnabled = 1;
        log().StartLogging();
        EXPECT_TRUE(log().LogFileOpen);
        EXPECT_DOUBLE_EQ(log().LogOpenTime, 46000.25);
        // Continuing adds nothing on start: the file is byte for byte what was there before.
        EXPECT_EQ(Bytes(Path()), existing);

        // Overwrite starts afresh.
        log().Overwrite = true;
        // With Overwrite set, StartLogging replaces the content with a fresh header built from the
        // current clock.
        log().StartLogging();
        EXPECT_TRUE(Bytes(Path()).startsWith(ExpectedHeader()));
        log().Overwrite = false;
    }
}

TEST_P(DiagnosticsLogTest, GrownLogIsHalvedUnderAFreshHeader) {
    log().LogFileName = Path();
    log().LoggingEnabled = 1;
    log().StartLogging(); // header and start comment
    const QByteArray header = ExpectedHeader();
    log().MaxFileSize = 4096;
    log().LogFieldMask = (1u << kCommentField);
    // The clock moves an hour on, yet the header after trimming must equal the one written at
    // start. Trimming therefore reuses LogOpenTime instead of reading the clock.
    m_clock.Advance(3600 * 1000); // the new header keeps the old open time
    for (int i = 1; i <= 120; ++i) {
        stamp = 100 + i;
        log().WriteLogComment(QStringLiteral("record %1").arg(i));
    }
    const QByteArray bytes = Bytes(Path());
    // Once the log passes 4096 bytes it is cut to about half, so its size must lie between 1948
    // and 4096 bytes.
    EXPECT_LE(bytes.size(), 4096);
    EXPECT_GE(bytes.size(), 2048 - 100);
    ASSERT_TRUE(bytes.startsWith(header));
    const QList<QByteArray> records = bytes.mid(header.size()).split('\n');
    // Every line after the header must begin with the stamp's padding spaces. This shows that
    // trimming kept whole records and cut none in the middle.
    for (const QByteArray& line : records) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("        ")) << line.constData();
        }
    }
    EXPECT_TRUE(bytes.endsWith(",record 120\r\n"));
    // The trim must leave no temporary or backup file beside the log.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"diag.dat"}); // nothing left beside it

    // No limit: no trimming at all.
    log().MaxFileSize = 0;
    log().WriteLogComment(QStringLiteral("more"));
    EXPECT_TRUE(Bytes(Path()).endsWith(",more\r\n"));
}

TEST_P(DiagnosticsLogTest, SettingsFromTheRegistry) {
    // No key: nothing read, logging off.
    LoadLogSettings();
    EXPECT_EQ(log().LoggingEnabled, 0);
    EXPECT_FALSE(log().LogFileOpen);

    // Values of the wrong type take their defaults.
    const QString existing = Path(QStringLiteral("kept.dat"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Header]\r\nFILEOPENTIME,    46000.25000000,x,y\r\n[Data]\r\n");
    f.close();
    WriteSettings([&](platform::TRegistry& reg) {
        reg.WriteString(QStringLiteral("LogFile"), existing);
        // A LogInterval stored as text has the wrong type and reads as the default 5. FieldsToLog
        // 0x3 is taken as stored, with the comment bit added.
        reg.WriteString(QStringLiteral("LogInterval"), QStringLiteral("7"));
        reg.WriteInteger(QStringLiteral("MaxFileSize"), 100);
        reg.WriteInteger(QStringLiteral("DefaultLogOn"), 1);
        reg.WriteInteger(QStringLiteral("FieldsToLog"), 0x3);
        reg.WriteString(QStringLiteral("FilesVisited"), QStringLiteral("a.dat,\"b c.dat\""));
    });
    ResetTheDiagnosticsLog();
    LoadLogSettings();
    EXPECT_EQ(log().LogFileName, existing);
    EXPECT_EQ(log().LogInterval, 5);
    EXPECT_EQ(log().MaxFileSize, 102400);
    EXPECT_TRUE(log().DefaultLogOn);
    EXPECT_EQ(log().LogFieldMask, 0x3u | (1u << kCommentField));
    // FilesVisited is comma-separated text in which a quoted item may hold a space.
    EXPECT_EQ(log().VisitedLogFiles, (QStringList{"a.dat", "b c.dat"}));
    // Continuing an existing file needs no time stamp.
    EXPECT_EQ(log().LoggingEnabled, 1);
    EXPECT_TRUE(log().LogFileOpen);

    // A new file at program start has no time stamp source yet: the header
    // goes in, logging stays on, and the start record comes with the first
    // record that has a stamp.
    const QString fresh = Path(QStringLiteral("fresh.dat"));
    WriteSettings([&](platform::TRegistry& reg) { reg.WriteString(QStringLiteral("LogFile"), fresh); });
    ResetTheDiagnosticsLog();
    LoadLogSettings();
    EXPECT_EQ(log().LoggingEnabled, 1);
    EXPECT_EQ(Bytes(fresh), ExpectedHeader());
    log().Fields.SetField(kCommentField, QStringLiteral("x"));
    // A stamp of 0 counts as no stamp, so nothing is written. The start record waits for stamp 100
    // and comes just before the first comment record.
    WriteLogLine(kLogCommentEvent, 0); // no stamp yet either
    WriteLogLine(kLogCommentEvent, 100);
    WriteLogLine(kLogCommentEvent, 101);
    EXPECT_EQ(Bytes(fresh), ExpectedHeader() + "         100.00,,,,,,,,,,,,,,,Started logging to file\r\n" +
                                "         100.00,,,,,,,,,,,,,,,x\r\n         101.00,,,,,,,,,,,,,,,x\r\n");

    // A file name of the wrong type falls back to "Quelvo.dat".
    WriteSettings([&](platform::TRegistry& reg) { reg.WriteInteger(QStringLiteral("LogFile"), 3); });
    ResetTheDiagnosticsLog();
    const QString cwd = QDir::currentPath();
    // The fallback name is relative, so the current directory is moved into the temporary one
    // while the settings load, and any file made lands there.
    QDir::setCurrent(m_dir.path());
    LoadLogSettings();
    QDir::setCurrent(cwd);
    EXPECT_EQ(log().LogFileName, "Quelvo.dat");
}

// An earlier release stored intervals of 0 or less, which write a record on
// every engine tick: the reader takes the nearest interval in range and says
// so, and the records of a stored 0 come once a second, not every tick.
TEST_P(DiagnosticsLogTest, AStoredIntervalOutOfRangeTakesTheNearestOne) {
    // Intervals below 1 become 1 and intervals above 86400 become 86400, each with one notice
    // naming the stored and the taken value. The bounds themselves give no notice.
    const QString used = QStringLiteral(" is used until OK or Start in the Logging dialog saves the interval.");
    const struct {
        qint32 stored;
        qint32 taken;
        QString notice;
    } cases[] = {
        {0, 1,
         "The stored diagnostics log interval of 0 seconds is too short: it is at least 1 second. 1 second" + used},
        {-5, 1,
         "The stored diagnostics log interval of -5 seconds is too short: it is at least 1 second. 1 second" + used},
        {100000, 86400,
         "The stored diagnostics log interval of 100000 seconds is too long: it is at most 86400 seconds (one day). "
         "86400 seconds" +
             used},
        {1, 1, QString()},
        {86400, 86400, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteSettings([&](platform::TRegistry& reg) {
            reg.WriteInteger(QStringLiteral("LogInterval"), c.stored);
            // LoggingEnabled 0 keeps these loads from opening a file, so the loop checks only the
            // interval and the notices.
            reg.WriteInteger(QStringLiteral("LoggingEnabled"), 0);
        });
        LoadLogSettings();
        EXPECT_EQ(log().LogInterval, c.taken);
        EXPECT_EQ(log().SettingsNotices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
    }

    WriteSettings([&](platform::TRegistry& reg) { reg.WriteInteger(QStringLiteral("LogInterval"), 0); });
    LoadLogSettings();
    Open(Path());
    log().DefaultLogOn = true;
    // Stamps step by 0.016 from 100, and a record is due one second after the last written stamp.
    // Records fall at 100, at tick 63 (101.008, printed 101.01) and at tick 126 (102.016, printed
    // 102.02).
    for (int tick = 0; tick <= 130; ++tick) // two seconds of ticks at 16 ms
        WriteLogLine(0, 100 + tick * 0.016);
    const QByteArray rest = ",,,,,,,,,,,,,,,\r\n";
    EXPECT_EQ(Bytes(Path()), "         100.00" + rest + "         101.01" + rest + "         102.02" + rest);
}

TEST_P(DiagnosticsLogTest, UnusablePathsLeaveLoggingOff) {
    QDir(m_dir.path()).mkdir(QStringLiteral("folder.dat"));
    const QByteArray foreign = "not a log\r\n";
    QFile f(Path(QStringLiteral("foreign.dat")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(foreign);
    f.close();

    // An empty name, a directory and a path missing two directory levels must each leave logging
    // off without raising, and the missing levels must not be created.
    for (const QString& name : {QString(), Path(QStringLiteral("folder.dat")), Path(QStringLiteral("a/b/c.dat"))}) {
        SCOPED_TRACE(name.toStdString());
        log().LogFileName = name;
        log().LoggingEnabled = 1;
        EXPECT_NO_THROW(log().StartLogging());
        EXPECT_FALSE(log().LogFileOpen);
    }
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("a"))));

    // Root can read a write-only file whatever its mode bits, so the unreadable-file case runs
    // only for other users.
    if (::geteuid() != 0) {
        // An existing file that cannot be read must leave logging off and keep its bytes
        // unchanged.
        ASSERT_TRUE(QFile::setPermissions(f.fileName(), QFileDevice::WriteOwner));
        log().LogFileName = f.fileName();
        log().StartLogging();
        EXPECT_FALSE(log().LogFileOpen);
        QFile::setPermissions(f.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(Bytes(f.fileName()), foreign);
    }

    // A record that cannot be written reaches the caller.
    Open(Path());
    // Replacing the open log's file with a directory makes the next write fail. The EInOutError
    // must reach the caller, and the comment field is still cleared.
    QFile::remove(Path());
    QDir(m_dir.path()).mkdir(QStringLiteral("diag.dat"));
    EXPECT_THROW(log().WriteLogComment(QStringLiteral("lost")), EInOutError);
    EXPECT_EQ(theLogFields().FieldText(kCommentField), "");
}

TEST_P(DiagnosticsLogTest, AFullDiskTearsNoRecordAndLosesNoLog) {
    log().LogFileName = Path();
    log().LoggingEnabled = 1;
    log().StartLogging();
    const QByteArray before = Bytes(Path());
    const QString tooLarge = QStringLiteral("Cannot write the diagnostics log %1: File too large").arg(Path());
    stamp = 4006376484.0;
    {
        // Room for part of the record only.
        testing_support::ScopedFileSizeLimit full(before.size() + 20);
        // The limit allows only 20 bytes past the current end, but the record needs 41: a
        // 15-character stamp, 15 commas, the 9-character comment and CR LF. The write must raise
        // with the system's text and leave the file as it was.
        try {
            log().WriteLogComment(QStringLiteral("cut short"));
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), tooLarge);
        }
    }
    EXPECT_EQ(Bytes(Path()), before);
    // Room again: logging goes on with whole records.
    stamp = 4006376514.0;
    log().WriteLogComment(QStringLiteral("next"));
    EXPECT_EQ(Bytes(Path()), before + "  4006376514.00,,,,,,,,,,,,,,,next\r\n");

    // A trim that cannot be written leaves the grown log as it is and says so.
    log().MaxFileSize = before.size();
    // Each fault fails the trim at the named step. In both cases the record is already appended,
    // the grown file stays the log and no other file is left in the directory.
    for (const platform::FileStep step : {platform::FileStep::Sync, platform::FileStep::Rename}) {
        SCOPED_TRACE(int(step));
        const QByteArray grown = Bytes(Path());
        platform::ScopedFileFault fault(step, ENOSPC);
        try {
            log().WriteLogComment(QStringLiteral("grows"));
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Cannot trim the diagnostics log %1: No space left on device").arg(Path()));
        }
        EXPECT_EQ(Bytes(Path()), grown + "  4006376514.00,,,,,,,,,,,,,,,grows\r\n");
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"diag.dat"});
    }

    // A new header over a file that is no log waits until it is on the disk.
    const QByteArray foreign = "not a log\r\n";
    QFile f(Path(QStringLiteral("foreign.dat")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(foreign);
    f.close();
    log().LogFileName = f.fileName();
    {
        // The size limit leaves no room for a header over the foreign content. StartLogging must
        // keep logging off and leave the foreign bytes as they were, with no cut header.
        testing_support::ScopedFileSizeLimit full(foreign.size());
        log().StartLogging();
    }
    EXPECT_FALSE(log().LogFileOpen);
    EXPECT_EQ(Bytes(f.fileName()), foreign);
}

TEST_P(DiagnosticsLogTest, FieldWantedByLogOrDialog) {
    log().LogFieldMask = (1u << 3) | (1u << kCommentField);
    log().DialogFieldMask = 1u << 5;
    // With logging off only the dialog mask counts: bit 3 is wanted by the log alone and bit 5 by
    // the dialog.
    EXPECT_FALSE(LogFieldWanted(3)); // logging off
    EXPECT_TRUE(LogFieldWanted(5));
    log().LoggingEnabled = 1;
    EXPECT_TRUE(LogFieldWanted(3));
    EXPECT_FALSE(LogFieldWanted(4));
    // 32 and -1 lie outside the 32-bit masks and are not wanted.
    EXPECT_FALSE(LogFieldWanted(32));
    EXPECT_FALSE(LogFieldWanted(-1));
}

} // namespace

// Instantiates the parameterised tests of the fixture through the project's settings macro.
QUELVO_UNDER_BOTH_SETTINGS(DiagnosticsLogTest);
