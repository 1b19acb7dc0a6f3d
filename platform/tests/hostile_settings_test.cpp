/*
 * Checks that the settings of a test run, default or hostile, reach every layer: C formatting,
 * QLocale, the platform's number and date text, child processes and the clock. Each parameterized
 * test runs under both settings and branches on Hostile(). The last test checks that a scoped
 * switch to hostile settings puts the pinned defaults back when it ends.
 */
#include "platform/testing/hostile_settings.h"

#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/number_text.h"
#include "platform/testing/test_support.h"

#include <QProcess>
#include <clocale>
#include <cstdio>

using testing_support::HostileSettingsTest;
using testing_support::Settings;

namespace {

class HostileSettings : public HostileSettingsTest {
protected:
    // m_scoped is declared after m_clock, so the clock exists before it is installed and is
    // destroyed only after the installation ends.
    platform::ManualClock m_clock{testing_support::MinuteBeforeClocksGoForward()};
    platform::ScopedClock m_scoped{m_clock};
};

TEST_P(HostileSettings, EveryLayerSeesTheSettingsOfTheRun) {
    const char* c = Hostile() ? "1,5" : "1.5";
    char printed[16];
    // snprintf follows the C locale of the run, so the hostile run prints a comma.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, c);
    EXPECT_EQ(QLocale().toString(1234.5), Hostile() ? "1.234,5" : "1234.5");
    EXPECT_EQ(platform::FormatGeneral(0.5), Hostile() ? "0,5" : "0.5");
    // 2 March 2017 shows each run's short date order: day first with a two-digit year, or month
    // first with four digits.
    EXPECT_EQ(platform::FormatShortDate(platform::EncodeDate(2017, 3, 2)), Hostile() ? "02.03.17" : "3/2/2017");
    // The long time format is the same in both runs.
    EXPECT_EQ(platform::FormatLongTime(platform::EncodeTime(13, 5, 7, 0)), "1:05:07 PM");

    // A child process gets the lab's zone and locale from its environment.
    QProcess date;
    date.start(QStringLiteral("date"),
               {QStringLiteral("-d"), QStringLiteral("2026-07-01T10:00:00Z"), QStringLiteral("+%H %Z")});
    ASSERT_TRUE(date.waitForFinished(30000));
    // 10:00 UTC in July is 12:00 in the hostile zone, two hours ahead in summer.
    EXPECT_EQ(date.readAllStandardOutput().trimmed(), Hostile() ? "12 CEST" : "10 UTC");

    // A reset of the process-wide objects keeps the settings of the run.
    testing_support::ResetProcessWide();
    EXPECT_EQ(platform::Regional().DecimalSeparator, QLatin1Char(Hostile() ? ',' : '.'));
}

TEST_P(HostileSettings, TheManualClockCrossesTheChangeOnlyInTheHostileRun) {
    // The start is the minute before the hostile zone springs forward; two minutes later its wall
    // clock has jumped an hour to 3:01 while UTC shows 1:01, and the elapsed seconds stay 120.
    const QDateTime before = platform::Clock().Now();
    m_clock.Advance(2 * 60 * 1000);
    const QDateTime after = platform::Clock().Now();
    EXPECT_EQ(before.secsTo(after), 120);
    EXPECT_EQ(after.time(), Hostile() ? QTime(3, 1) : QTime(1, 1));

    platform::ManualClock back(testing_support::MinuteBeforeClocksGoBack());
    // At the fall-back change the hostile wall clock repeats an hour, so two minutes on it reads
    // 2:01.
    back.Advance(2 * 60 * 1000);
    EXPECT_EQ(back.Now().time(), Hostile() ? QTime(2, 1) : QTime(1, 1));
}

QUELVO_UNDER_BOTH_SETTINGS(HostileSettings);

TEST(HostileSettingsGuard, PutsThePinnedSettingsBack) {
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    {
        const testing_support::ScopedSettings hostile(Settings::Hostile);
        EXPECT_EQ(platform::Regional().ShortDateFormat, "dd.MM.yy");
    }
    // Outside the scope the pinned run settings hold again: UTC, the C.UTF-8 locale, a point as
    // separator and no active guard.
    EXPECT_EQ(qgetenv("TZ"), "UTC");
    EXPECT_EQ(qgetenv("LC_ALL"), "C.UTF-8");
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), numeric);
    EXPECT_EQ(QLocale().decimalPoint(), ".");
    EXPECT_EQ(platform::Regional().DecimalSeparator, QLatin1Char('.'));
    EXPECT_EQ(QDateTime(QDate(2026, 7, 1), QTime(12, 0)).offsetFromUtc(), 0);
    EXPECT_EQ(testing_support::ScopedSettings::Active(), nullptr);
}

} // namespace
