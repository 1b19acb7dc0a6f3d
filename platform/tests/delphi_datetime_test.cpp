#include "platform/delphi_datetime.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DelphiDateTime, DaysSinceTheEpochWithTimeAsFraction) {
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0))), 2.0);
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0))), 36526.0);
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(2026, 1, 5), QTime(18, 0))), EncodeDate(2026, 1, 5) + 0.75);
    // Before the epoch the days count down and the time stays a positive fraction.
    EXPECT_EQ(ToDelphiDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    EXPECT_EQ(FromDelphiDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
}

TEST(DelphiDateTime, RoundTripKeepsMilliseconds) {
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
    EXPECT_EQ(FromDelphiDateTime(oneOClock).time(), QTime(13, 0));
    EXPECT_EQ(FormatLongTime(oneOClock), "1:00:00 PM");
    // Just below midnight rounds over into the next day.
    EXPECT_EQ(FromDelphiDateTime(EncodeDate(2026, 1, 5) + 0.9999999999), QDateTime(QDate(2026, 1, 6), QTime(0, 0)));
}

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
    clock.Advance(6 * 3600 * 1000);
    EXPECT_EQ(Date(), EncodeDate(2026, 1, 6));
    EXPECT_EQ(Time(), 0.0);
}

TEST(DelphiDateTime, RegionalTextsOmitAZeroTime) {
    const TDateTime day = EncodeDate(2026, 1, 5);
    EXPECT_EQ(FormatShortDate(day + 0.75), "1/5/2026");
    EXPECT_EQ(FormatLongTime(day + EncodeTime(9, 5, 7, 0)), "9:05:07 AM");
    EXPECT_EQ(DateTimeToStr(day), "1/5/2026");
    EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 0, 400)), "1/5/2026"); // milliseconds alone do not show
    EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 1, 0)), "1/5/2026 12:00:01 AM");
    EXPECT_EQ(DateTimeToStr(day + 0.75), "1/5/2026 6:00:00 PM");
    EXPECT_EQ(FormatDelphiDateTime("yyyy-MM-dd HH:mm:ss.zzz", day + EncodeTime(13, 14, 15, 16)),
              "2026-01-05 13:14:15.016");

    RegionalSettings german = Regional();
    german.ShortDateFormat = "dd.MM.yyyy";
    german.LongTimeFormat = "HH:mm:ss";
    const ScopedRegional guard(german);
    EXPECT_EQ(DateTimeToStr(day + 0.75), "05.01.2026 18:00:00");
}

namespace {

class ShortDateText : public testing_support::HostileSettingsTest {
protected:
    ManualClock m_clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    ScopedClock m_scoped{m_clock};
};

TEST_P(ShortDateText, ReadsTheRegionalOrderAndTakesTwoDigitYearsWithinFiftyYears) {
    EXPECT_EQ(TryParseShortDate(FormatShortDate(EncodeDate(2017, 3, 2))), QDate(2017, 3, 2));
    const struct {
        const char* pinned;
        const char* hostile;
        QDate date; // invalid: refused
    } cases[] = {
        {"3/2/17", "02.03.17", QDate(2017, 3, 2)},
        {"3/2/76", "02.03.76", QDate(1976, 3, 2)}, // 50 years back is the oldest
        {"3/2/75", "02.03.75", QDate(2075, 3, 2)},
        {"2/29/00", "29.02.00", QDate(2000, 2, 29)},
        {"3/2/1917", "02.03.1917", QDate(1917, 3, 2)},
        {"2017-03-02", "2017-03-02", QDate(2017, 3, 2)},
        {"2/29/17", "29.02.17", QDate()},
        {"13/2/17", "02.13.17", QDate()},
        {"3/2", "02.03", QDate()},
        {"March 2, 2017", "2. März 2017", QDate()},
        {"3/2/17 10:00", "02.03.17 10:00", QDate()},
        {"", "", QDate()},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(Hostile() ? c.hostile : c.pinned);
        SCOPED_TRACE(text.toStdString());
        const auto date = TryParseShortDate(text);
        EXPECT_EQ(date.has_value(), c.date.isValid());
        if (date) {
            EXPECT_EQ(*date, c.date);
        }
    }
}

QUELVO_UNDER_BOTH_SETTINGS(ShortDateText);

} // namespace
