// The console's diagnostics log as the running program writes it.

#include "console/tests/console_installation.h"
#include "platform/testing/hostile_settings.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

using namespace console_program_testing;

// The records that follow the log's column titles, without their line ends.
QList<QByteArray> Records(const QByteArray& text) {
    const qsizetype data = text.indexOf("[Data]\r\n");
    if (data < 0)
        return {};
    QList<QByteArray> lines = text.mid(data).split('\n').mid(2); // after "[Data]" and the column titles
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line end
    for (QByteArray& line : lines)
        line.chop(1);
    return lines;
}

// The records that carry fields: no comment after the 15th comma.
QList<QByteArray> IntervalRecords(const QByteArray& text) {
    QList<QByteArray> found;
    for (const QByteArray& record : Records(text))
        if (record.endsWith(','))
            found << record;
    return found;
}

// The console loads its log settings before its hardware exists: a log file
// that is not there yet gets its header then, and the run's records from the
// first tick on, in the same form under any regional settings.
TEST(DiagnosticsLogProgramTest, ANewLogFileGetsTheRunsRecords) {
    for (const auto settings : {testing_support::Settings::Pinned, testing_support::Settings::Hostile}) {
        SCOPED_TRACE(settings == testing_support::Settings::Hostile ? "de_DE" : "C");
        const testing_support::ScopedSettings lab(settings); // also for the console
        Installation inst;
        inst.cryostanProgram = QStringLiteral(CRYOSTAN_FAST_CLOCK_PROGRAM);
        const QString log = inst.dir.path() + QStringLiteral("/logs/Quelvo.dat"); // neither file nor folder yet
        LogAt(inst, log);
        ASSERT_TRUE(inst.StartBus());
        QProcess p;
        inst.StartCryostan(p);
        ASSERT_TRUE(p.waitForStarted(kStartMs));
        // Interval records every 5 s of the console's clock.
        EXPECT_TRUE(WaitUntil([&] { return IntervalRecords(ReadAll(log)).size() >= 2; }, 60000))
            << ReadAll(log).constData();
        testing_support::SignalAndAwaitEnd(p, SIGTERM);
        EXPECT_EQ(p.exitCode(), 0);

        const QByteArray text = ReadAll(log);
        EXPECT_TRUE(text.startsWith("[Header]\r\n")) << text.constData();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\r\nFILEOPENTIME, +\\d+\\.\\d{8},"))
                        .match(QString::fromLatin1(text))
                        .hasMatch())
            << text.constData();
        const QList<QByteArray> records = Records(text);
        ASSERT_FALSE(records.isEmpty()) << text.constData();
        EXPECT_TRUE(records[0].endsWith(",,,,,,,,,,,,,,,Started logging to file")) << records[0].constData();
        const QRegularExpression stamp(QStringLiteral("^ *\\d+\\.\\d\\d$"));
        for (const QByteArray& record : records)
            EXPECT_TRUE(stamp.match(QString::fromLatin1(record.left(15))).hasMatch()) << record.constData();
        // The fields: state, event and pump status, and the simulator's
        // temperatures with a point whatever the settings.
        const QList<QByteArray> intervals = IntervalRecords(text);
        ASSERT_GE(intervals.size(), 2) << text.constData();
        for (const QByteArray& record : intervals) {
            const QList<QByteArray> items = record.split(',');
            ASSERT_EQ(items.size(), 16) << record.constData();
            EXPECT_FALSE(items[1].isEmpty()) << record.constData();
            EXPECT_FALSE(items[2].isEmpty()) << record.constData();
            EXPECT_EQ(items[3], "Stopped") << record.constData();
            EXPECT_TRUE(items[11] == "299.99" || items[11] == "300") << record.constData();
        }
    }
}

// An earlier release stored intervals of 0, with which the log took a record
// at every engine tick: the console says at start which interval it takes,
// and its records come no faster than that.
TEST(DiagnosticsLogProgramTest, AStoredIntervalOfZeroDoesNotFloodTheLog) {
    Installation inst;
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    LogAt(inst, log, 0);
    ASSERT_TRUE(inst.StartBus());
    QProcess p;
    inst.StartCryostan(p);
    ASSERT_TRUE(p.waitForStarted(kStartMs));
    QByteArray err;
    EXPECT_TRUE(WaitUntil(
        [&] {
            err += p.readAllStandardError();
            return err.contains("cryostan: The stored diagnostics log interval of 0 seconds is too short: it is at "
                                "least 1 second. 1 second is used");
        },
        kStartMs))
        << err.constData();
    EXPECT_TRUE(WaitUntil([&] { return IntervalRecords(ReadAll(log)).size() >= 3; }, 60000))
        << ReadAll(log).constData();
    testing_support::SignalAndAwaitEnd(p, SIGTERM);

    const QList<QByteArray> records = IntervalRecords(ReadAll(log));
    ASSERT_GE(records.size(), 3);
    const auto tooSoon =
        std::adjacent_find(records.begin(), records.end(), [](const QByteArray& a, const QByteArray& b) {
            return b.left(15).trimmed().toDouble() - a.left(15).trimmed().toDouble() < 0.99;
        });
    EXPECT_TRUE(tooSoon == records.end()) << "records less than a second apart:\n"
                                          << tooSoon->constData() << "\n"
                                          << (tooSoon + 1)->constData();
}

} // namespace
