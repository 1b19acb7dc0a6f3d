#include "platform/delphi_datetime.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"

#include <QList>
#include <QLocale>
#include <algorithm>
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

// The year of a two-digit text, no further than 50 years from the present one.
int WindowedYear(int twoDigits) {
    const int windowStart = Clock().Now().date().year() - 50;
    int year = windowStart / 100 * 100 + twoDigits;
    if (year < windowStart)
        year += 100;
    return year;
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

double SecondsSinceNewYear() {
    const QDateTime now = Clock().Now();
    const qint64 days = QDate(now.date().year(), 1, 1).daysTo(now.date());
    return double(days * kMsecsPerDay + now.time().msecsSinceStartOfDay()) / 1000.0;
}

std::optional<QDate> TryParseShortDate(const QString& text) {
    struct Field {
        int value = 0;
        int digits = 0;
    };
    QList<Field> fields;
    const QString t = text.trimmed();
    auto isDigit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    for (qsizetype i = 0; i < t.size();) {
        if (!isDigit(t[i])) {
            // Separators only: a month name or a time is no short date.
            if (t[i].isLetterOrNumber() || i == 0)
                return std::nullopt;
            ++i;
            continue;
        }
        Field f;
        for (; i < t.size() && isDigit(t[i]); ++i) {
            if (++f.digits > 4)
                return std::nullopt;
            f.value = f.value * 10 + (t[i].unicode() - '0');
        }
        fields.append(f);
    }
    if (fields.size() != 3)
        return std::nullopt;
    int day = 0, month = 0, yearField = 0;
    if (fields[0].digits == 4) {
        yearField = 0;
        month = fields[1].value;
        day = fields[2].value;
    } else {
        // The order of the regional format's d, M and y.
        const QString format = Regional().ShortDateFormat;
        struct Position {
            qsizetype at;
            char what;
        };
        QList<Position> order{{format.indexOf(QLatin1Char('d')), 'd'},
                              {format.indexOf(QLatin1Char('M')), 'M'},
                              {format.indexOf(QLatin1Char('y')), 'y'}};
        for (const Position& p : order)
            if (p.at < 0)
                return std::nullopt;
        std::sort(order.begin(), order.end(), [](const Position& a, const Position& b) { return a.at < b.at; });
        for (int i = 0; i < 3; ++i) {
            if (order[i].what == 'd')
                day = fields[i].value;
            else if (order[i].what == 'M')
                month = fields[i].value;
            else
                yearField = i;
        }
    }
    const Field y = fields[yearField];
    const QDate date(y.digits <= 2 ? WindowedYear(y.value) : y.value, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString FormatDelphiDateTime(const QString& qtPattern, TDateTime value) {
    return QLocale().toString(FromDelphiDateTime(value), qtPattern);
}

} // namespace platform
