/*
 * Checks that settings built from a German locale use a comma as the decimal separator and date
 * and time formats without a time-zone field. Also checks that a scoped guard replaces the process
 * settings and puts them back when it ends.
 */
#include "platform/regional_settings.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace platform;

TEST(RegionalSettings, GermanLocaleGivesCommaAndNoTimeZone) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const RegionalSettings s = RegionalSettings::FromLocale(german);
    EXPECT_EQ(s.DecimalSeparator, QLatin1Char(','));
    // In Qt format strings 't' is the time-zone field; its absence keeps formatted dates and times
    // free of a zone.
    EXPECT_FALSE(s.ShortDateFormat.contains(QLatin1Char('t'))) << s.ShortDateFormat.toStdString();
    EXPECT_FALSE(s.LongTimeFormat.contains(QLatin1Char('t'))) << s.LongTimeFormat.toStdString();
    const QDateTime dt(QDate(2026, 1, 5), QTime(18, 7, 9));
    EXPECT_EQ(german.toString(dt.time(), s.LongTimeFormat), "18:07:09");
    EXPECT_TRUE(german.toString(dt.date(), s.ShortDateFormat).startsWith("05.01."))
        << german.toString(dt.date(), s.ShortDateFormat).toStdString();
}

TEST(RegionalSettings, SetRegionalReplacesTheProcessSettings) {
    {
        RegionalSettings s;
        s.DecimalSeparator = QLatin1Char(',');
        const ScopedRegional guard(s);
        EXPECT_EQ(Regional().DecimalSeparator, QLatin1Char(','));
    }
    // Expecting '.' after the guard assumes the process default uses a point separator.
    EXPECT_EQ(Regional().DecimalSeparator, QLatin1Char('.'));
}
