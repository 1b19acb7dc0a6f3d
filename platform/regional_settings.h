#pragma once
// Regional settings of the user (decimal separator, short date, long time).
// One object for the process, taken from the locale and pinned in tests.

#include <QChar>
#include <QLocale>
#include <QString>

namespace platform {

struct RegionalSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    // Qt date/time format patterns without any time zone part.
    QString ShortDateFormat = QStringLiteral("M/d/yyyy");
    QString LongTimeFormat = QStringLiteral("h:mm:ss AP");

    static RegionalSettings FromLocale(const QLocale& locale);
};

RegionalSettings Regional();
void SetRegional(const RegionalSettings& settings);
// Settings of the process locale (done once at start-up by every program).
void InitRegionalFromLocale();

} // namespace platform
