#include "platform/delphi_datetime.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"

#include <QLocale>
#include <cmath>

namespace platform {
namespace {

constexpr qint64 kMsecsPerDay = 86400000;

QDate Epoch() { return QDate(1899, 12, 30); }

// Whole days and the time of day rounded to the millisecond, so a stored
// date-time reads back as written: 0.5416666666 is 13:00:00.000, never 12:59:59.999.
struct Split {
    qint64 days = 0;
    qint64 msecs = 0;
};

Split SplitValue(TDateTime value) {
    double whole = std::trunc(value);
    qint64 msecs = qint64(std::llround(std::fabs(value - whole) * double(kMsecsPerDay)));
    if (msecs >= kMsecsPerDay) {
        msecs -= kMsecsPerDay;
        // Days before the epoch count down and carry the time as a positive fraction.
        whole += value < 0 ? -1.0 : 1.0;
    }
    return {qint64(whole), msecs};
}

TDateTime Combine(qint64 days, qint64 msecs) {
    const double fraction = double(msecs) / double(kMsecsPerDay);
    return days < 0 ? double(days) - fraction : double(days) + fraction;
}

} // namespace

TDateTime ToDelphiDateTime(const QDateTime& dt) {
    const QDateTime local = dt.toLocalTime();
    return Combine(Epoch().daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

QDateTime FromDelphiDateTime(TDateTime value) {
    const Split s = SplitValue(value);
    return QDateTime(Epoch().addDays(s.days), QTime::fromMSecsSinceStartOfDay(int(s.msecs)));
}

TDateTime Now() { return ToDelphiDateTime(Clock().Now()); }

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
    const TDateTime now = Now();
    return std::fabs(now - std::trunc(now));
}

TDateTime EncodeDate(int year, int month, int day) {
    const QDate date(year, month, day);
    if (year < 1 || year > 9999 || !date.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return double(Epoch().daysTo(date));
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / double(kMsecsPerDay);
}

QString FormatShortDate(TDateTime value) {
    return QLocale().toString(FromDelphiDateTime(value).date(), Regional().ShortDateFormat);
}

QString FormatLongTime(TDateTime value) {
    return QLocale().toString(FromDelphiDateTime(value).time(), Regional().LongTimeFormat);
}

QString DateTimeToStr(TDateTime value) {
    const RegionalSettings regional = Regional();
    const QDateTime dt = FromDelphiDateTime(value);
    QString text = QLocale().toString(dt.date(), regional.ShortDateFormat);
    // A time of 0:00:00 is left out, milliseconds do not count.
    const QTime t = dt.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        text += QLatin1Char(' ') + QLocale().toString(t, regional.LongTimeFormat);
    return text;
}

QString FormatDelphiDateTime(const QString& qtPattern, TDateTime value) {
    return QLocale().toString(FromDelphiDateTime(value), qtPattern);
}

} // namespace platform
