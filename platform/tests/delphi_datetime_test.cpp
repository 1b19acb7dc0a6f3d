/*
 * Checks conversions between QDateTime and TDateTime, which counts days from 1899-12-30 and holds
 * the time of day as a fraction, and the encoders' rejection of bad parts. It also checks that
 * Now, Date and Time follow the process clock and that regional formatting leaves out a zero time.
 * A fixture parameterized over pinned and hostile settings, with the clock fixed at 2026-03-02,
 * checks file-date parsing, the handling of ambiguous orders, and ISO moments across a clock
 * change.
 */
#include "platform/delphi_datetime.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DelphiDateTime, DaysSinceTheEpochWithTimeAsFraction) {
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    // 1900-01-01 is two days after 1899-12-30, and 18:00 is 0.75 of a day.
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0))), 2.0);
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0))), 36526.0);
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(2026, 1, 5), QTime(18, 0))), EncodeDate(2026, 1, 5) + 0.75);
    // Before the epoch the days count down and the time stays a positive fraction.
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    // -1.25 reads as day -1 at 6:00: the fraction's size, not its signed distance, carries the
    // time.
    EXPECT_EQ(FromDelphiDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
}

TEST(DelphiDateTime, RoundTripKeepsMilliseconds) {
    // The samples sit at 999 ms and 1 ms, where a conversion that truncated would lose a
    // millisecond.
    const QDateTime samples[] = {
        QDateTime(QDate(2026, 1, 5), QTime(13, 0, 0)),          QDateTime(QDate(2026, 1, 5), QTime(12, 59, 59, 999)),
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)), QDateTime(QDate(1900, 3, 1), QTime(0, 0, 0, 1)),
        QDateTime(QDate(2100, 6, 30), QTime(7, 8, 9, 500)),
    };
    for (const QDateTime& dt : samples)
        EXPECT_EQ(FromDelphiDateTime(ToDelphiDateTime(dt)), dt) << dt.toString(Qt::ISODateWithMs).toStdString();
}

TEST(DelphiDateTime, FractionsRoundToTheNearestMillisecond) {
    // 13/24 is not exact in binary; it must read as 13:00:00, not 12:59:59.999.
    const TDateTime oneOClock = EncodeDate(2026, 1, 5) + 13.0 / 24.0;
    // Without rounding, 13/24 would come back just under 13:00 and show as 12:59:59 PM.
    EXPECT_EQ(FromDelphiDateTime(oneOClock).time(), QTime(13, 0));
    EXPECT_EQ(FormatLongTime(oneOClock), "1:00:00 PM");
    // Just below midnight rounds over into the next day.
    EXPECT_EQ(FromDelphiDateTime(EncodeDate(2026, 1, 5) + 0.9999999999), QDateTime(QDate(2026, 1, 6), QTime(0, 0)));
}

// The year 2024 is a leap year, so Feb 29 encodes as 45351, while 2023 refuses it. Year 0 is
// refused, and so is every time part at its upper bound.
TEST(DelphiDateTime, EncodesAndRejectsBadArguments) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_EQ(FromDelphiDateTime(EncodeDate(2026, 3, 29) + EncodeTime(1, 2, 3, 456)),
              QDateTime(QDate(2026, 3, 29), QTime(1, 2, 3, 456)));
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    try {
        EncodeTime(-1, 0, 0, 0);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
}

TEST(DelphiDateTime, NowDateAndTimeFollowTheProcessClock) {
    ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(18, 0)));
    ScopedClock guard(clock);
    EXPECT_EQ(Now(), EncodeDate(2026, 1, 5) + 0.75);
    EXPECT_EQ(Date(), EncodeDate(2026, 1, 5));
    EXPECT_EQ(Time(), 0.75);
    // Adding 6 h to 18:00 reaches midnight, so Date moves to the next day and Time becomes 0.
    clock.Advance(6 * 3600 * 1000);
    EXPECT_EQ(Date(), EncodeDate(2026, 1, 6));
    EXPECT_EQ(Time(), 0.0);
}

TEST(DelphiDateTime, RegionalTextsOmitAZeroTime) {
    const TDateTime day = EncodeDate(2026, 1, 5);
    EXPECT_EQ(FormatShortDate(day + 0.75), "1/5/2026");
    EXPECT_EQ(FormatLongTime(day + EncodeTime(9, 5, 7, 0)), "9:05:07 AM");
    EXPECT_EQ(DateTimeToStr(day), "1/5/2026");
    // DateTimeToStr shows the time only when the time has seconds: 400 ms alone counts as zero.
    EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 0, 400)), "1/5/2026"); // milliseconds alone do not show
    EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 1, 0)), "1/5/2026 12:00:01 AM");
    EXPECT_EQ(DateTimeToStr(day + 0.75), "1/5/2026 6:00:00 PM");
    EXPECT_EQ(FormatDelphiDateTime("yyyy-MM-dd HH:mm:ss.zzz", day + EncodeTime(13, 14, 15, 16)),
              "2026-01-05 13:14:15.016");

    // This starts from the current settings and changes only the two formats. The guard restores
    // the settings when the test ends.
    RegionalSettings german = Regional();
    german.ShortDateFormat = "dd.MM.yyyy";
    german.LongTimeFormat = "HH:mm:ss";
    const ScopedRegional guard(german);
    EXPECT_EQ(DateTimeToStr(day + 0.75), "05.01.2026 18:00:00");
}

namespace {

// The fixed clock gives the year that two-digit years are resolved around: 76 becomes 1976 and 75
// becomes 2075.
class FileDateText : public testing_support::HostileSettingsTest {
protected:
    ManualClock m_clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    ScopedClock m_scoped{m_clock};
};

// Pinned: the short date M/d/yyyy; hostile: dd.MM.yy in German.
TEST_P(FileDateText, ReadsIsoTheRegionalOrderAndTheFormsOtherLabsWrote) {
    EXPECT_EQ(FormatIsoDate(EncodeDate(2017, 3, 2) + 0.75), "2017-03-02");
    EXPECT_EQ(TryParseFileDate(FormatShortDate(EncodeDate(2017, 3, 2))), QDate(2017, 3, 2));
    const struct {
        const char* text;
        // An invalid date in the table means that text must be refused.
        QDate pinned; // invalid: refused
        QDate hostile;
    } cases[] = {
        {"2017-03-02", QDate(2017, 3, 2), QDate(2017, 3, 2)},
        // Both orders read it: the regional one decides.
        {"3/2/17", QDate(2017, 3, 2), QDate(2017, 2, 3)},
        {"02.03.17", QDate(2017, 2, 3), QDate(2017, 3, 2)},
        {"3/2/1917", QDate(1917, 3, 2), QDate(1917, 2, 3)},
        // Two-digit years lie within 50 years of 2026.
        {"3/2/76", QDate(1976, 3, 2), QDate(1976, 2, 3)},
        {"3/2/75", QDate(2075, 3, 2), QDate(2075, 2, 3)},
        // Only one order reads it: a date from a lab with the other settings.
        {"3/28/2027", QDate(2027, 3, 28), QDate(2027, 3, 28)},
        {"28.03.27", QDate(2027, 3, 28), QDate(2027, 3, 28)},
        {"2/29/00", QDate(2000, 2, 29), QDate(2000, 2, 29)},
        // A month name, as the C locale wrote the short date, or the regional language.
        {"14 Dec 2026", QDate(2026, 12, 14), QDate(2026, 12, 14)},
        {"december 14, 2026", QDate(2026, 12, 14), QDate(2026, 12, 14)},
        {"14 Dec 26", QDate(2026, 12, 14), QDate(2026, 12, 14)},
        {"2. M\u00e4rz 2017", QDate(), QDate(2017, 3, 2)},
        // No date.
        {"2/29/17", QDate(), QDate()},
        {"13/13/17", QDate(), QDate()},
        {"2017-02-30", QDate(), QDate()},
        {"3/2", QDate(), QDate()},
        {"3/2/17 10:00", QDate(), QDate()},
        {"14 Foo 2026", QDate(), QDate()},
        {"Mon 14 Dec 2026", QDate(), QDate()},
        {"-2017-03-02", QDate(), QDate()},
        {"3/2/12345", QDate(), QDate()},
        {"", QDate(), QDate()},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(text.toStdString());
        const QDate expected = Hostile() ? c.hostile : c.pinned;
        const auto date = TryParseFileDate(text);
        // A refused text must give no value, and an accepted one must give exactly the expected
        // date.
        EXPECT_EQ(date.has_value(), expected.isValid());
        if (date) {
            EXPECT_EQ(*date, expected);
        }
    }
}

// Where the regional order puts the year first, a text with the year last
// that reads as two different days is refused, never guessed.
TEST_P(FileDateText, AnAmbiguousDateOutsideTheRegionalOrderIsRefused) {
    RegionalSettings yearFirst = Regional();
    yearFirst.ShortDateFormat = "yy. M. d.";
    const ScopedRegional guard(yearFirst);
    // With the year first in the regional order, "3/4/2027" could be March 4 or April 3, so it is
    // refused. By contrast, 4/4 reads the same either way, and 3/28 and 28.03 have only one valid
    // reading.
    EXPECT_EQ(TryParseFileDate("26. 12. 14."), QDate(2026, 12, 14));
    EXPECT_EQ(TryParseFileDate("3/28/2027"), QDate(2027, 3, 28));
    EXPECT_EQ(TryParseFileDate("28.03.2027"), QDate(2027, 3, 28));
    EXPECT_EQ(TryParseFileDate("4/4/2027"), QDate(2027, 4, 4));
    EXPECT_FALSE(TryParseFileDate("3/4/2027"));
}

// A moment written under any settings names the same instant when read back,
// also across the night the clocks go forward (Berlin in the hostile run);
// a text that names no instant is refused.
TEST_P(FileDateText, AMomentKeepsItsInstantAndItsLength) {
    const QDateTime before = testing_support::MinuteBeforeClocksGoForward();
    // Two minutes and 7 ms later lands after the clocks go forward. The text must stay the same
    // length, because the milliseconds and the offset are always written.
    const QDateTime after = before.addSecs(120).addMSecs(7);
    const QString written = FormatIsoDateTime(before);
    EXPECT_EQ(written, Hostile() ? "2026-03-29T01:59:00.000+01:00" : "2026-03-29T00:59:00.000Z");
    EXPECT_EQ(FormatIsoDateTime(after).size(), written.size());
    for (const QDateTime& moment : {before, after}) {
        const auto read = ParseIsoDateTime(FormatIsoDateTime(moment));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
    }
    // 03:01+02:00 and 01:59+01:00 are 01:01 and 00:59 UTC, which are 120000 ms apart.
    EXPECT_EQ(ParseIsoDateTime("2026-03-29T03:01:00+02:00")->toMSecsSinceEpoch() -
                  ParseIsoDateTime("2026-03-29T01:59:00.000+01:00")->toMSecsSinceEpoch(),
              120000);
    // The refused texts lack an offset, use a space instead of T, have extra leading or trailing
    // characters, use a comma for the fraction, or are a bare day number.
    for (const char* text : {"", "2026-03-29T01:59:00", "2026-03-29 01:59:00Z", "29.03.2026 01:59:00+01:00",
                             "2026-13-29T01:59:00Z", "2026-02-30T01:59:00Z", "2026-03-29T01:59:00.000+01:00x",
                             " 2026-03-29T01:59:00Z", "46000.5", "2026-03-29T01:59:00,000Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseIsoDateTime(QString::fromLatin1(text)));
    }
}

// This instantiates the parameterized FileDateText tests; Hostile() then picks which expected
// value each run checks.
QUELVO_UNDER_BOTH_SETTINGS(FileDateText);

} // namespace
