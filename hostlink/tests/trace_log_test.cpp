/*
 * Tests the trace log's line format, its code page, its cutting of long comments, how a run's
 * first entry replaces the file, how a missing folder is handled, the stopwatch, and the
 * process-wide instance. The fixture points the log file into a temporary folder, restores the
 * name afterwards, and installs a manual clock set to one second past New Year 2026, so each stamp
 * is predictable. The macro at the end instantiates every test under both settings variants.
 */
#include "hostlink/trace_log.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "platform/windows1252.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class TraceLogTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_savedName = TraceLogFileName();
        TraceLogFileName() = m_dir.filePath(QStringLiteral("TestLog.txt"));
    }
    void TearDown() override { TraceLogFileName() = m_savedName; }
    QByteArray FileBytes() const {
        QFile f(TraceLogFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
    QString m_savedName;
    // At 00:00:01 on 1 January, each entry written before the clock moves is stamped 1.00.
    platform::ManualClock m_clock{QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1))};
    platform::ScopedClock m_scoped{m_clock};
};

TEST_P(TraceLogTest, StampsSecondsSinceNewYearWithAPointUnderAnySettings) {
    TLog log;
    log.Write(QString());
    // An empty comment gives the stamp alone, with no ", ".
    EXPECT_EQ(FileBytes(), "1.00\r\n");

    const platform::ScopedRegional comma(testing_support::CommaDecimal());
    // 86400250 ms is one day and 0.25 s, so the next stamp is 1 + 86400.25 = 86401.25, still
    // written with a point under comma-decimal settings.
    m_clock.Advance(86400 * 1000 + 250);
    log.Write(QStringLiteral("second"));
    EXPECT_EQ(FileBytes(), QByteArray("1.00\r\n86401.25, second\r\n"));
}

TEST_P(TraceLogTest, WritesTheHostsCodePage) {
    // These bytes must come back unchanged after the round trip through the Windows code page.
    const QByteArray high = testing_support::HighBytes().left(90);
    TLog log;
    log.Write(platform::FromWindows1252(high));
    EXPECT_EQ(FileBytes(), QByteArray("1.00") + ", " + high + "\r\n");
}

TEST_P(TraceLogTest, LongCommentIsCutTo98Characters) {
    TLog log;
    log.Write(QString(200, QLatin1Char('x')));
    const QByteArray bytes = FileBytes();
    // "1.00, " is 6 characters, plus 92 x's makes 98, and CR LF brings the total to 100 bytes.
    ASSERT_EQ(bytes.size(), 100);
    EXPECT_TRUE(bytes.startsWith(QByteArray("1.00") + ", xxx"));
    EXPECT_TRUE(bytes.endsWith("x\r\n"));
}

TEST_P(TraceLogTest, NewRunStartsTheFileAfresh) {
    {
        QFile f(TraceLogFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents\r\n");
    }
    TLog log;
    {
        // A full disk at the start keeps the last run's file as it was.
        platform::ScopedFileFault full(platform::FileStep::Write);
        log.Write(QStringLiteral("lost"));
    }
    EXPECT_FALSE(log.FileCreated());
    EXPECT_EQ(FileBytes(), "old contents\r\n");
    // The failed first entry left FileCreated false, so this entry tries the replace again.
    log.Write(QStringLiteral("a"));
    EXPECT_TRUE(log.FileCreated());
    log.Write(QStringLiteral("b"));
    // Both stamps read 1.00 because the manual clock has not moved.
    EXPECT_EQ(FileBytes(), QByteArray("1.00") + ", a\r\n" + QByteArray("1.00") + ", b\r\n");
}

TEST_P(TraceLogTest, MissingFolderLosesTheEntrySilently) {
    // Writing must not create the missing folders.
    TraceLogFileName() = m_dir.filePath(QStringLiteral("no/such/folder/TestLog.txt"));
    TLog log;
    EXPECT_NO_THROW(log.Write(QStringLiteral("lost")));
    EXPECT_FALSE(log.FileCreated());
    EXPECT_FALSE(QFile::exists(TraceLogFileName()));
}

TEST_P(TraceLogTest, StopwatchCountsElapsedMillisecondsWhateverTheWallClockDoes) {
    // Half a second before midnight, so the stopwatch runs across the change of day.
    m_clock.SetNow(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59, 500)));
    TLog log;
    log.StartTimer();
    m_clock.Advance(400);
    EXPECT_EQ(log.ReadTimer(), 400);
    m_clock.Advance(200); // past midnight
    EXPECT_EQ(log.ReadTimer(), 600);
    m_clock.SetNow(m_clock.Now().addSecs(-3600)); // the wall clock goes back an hour
    m_clock.Advance(1);
    // ReadTimer uses the monotonic count, so the hour the wall clock went back does not move it.
    EXPECT_EQ(log.ReadTimer(), 601);
}

TEST_P(TraceLogTest, ProcessLogIsCreatedOnFirstUseAndResettable) {
    TLog& first = theTraceLog();
    EXPECT_EQ(&first, &theTraceLog());
    // The year start comes from the manual clock's date.
    EXPECT_DOUBLE_EQ(first.YearStart(), platform::EncodeDate(2026, 1, 1));
    // The second reset drops the instance built under this test's clock, so later tests get a
    // fresh one.
    ResetTheTraceLog();
    theTraceLog();
    ResetTheTraceLog();
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(TraceLogTest);
