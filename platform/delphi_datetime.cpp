#include "platform/delphi_datetime.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"

#include <QList>
#include <QLocale>
#include <QRegularExpression>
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

QString FormatIsoDate(TDateTime value) {
    return FromDelphiDateTime(value).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString FormatIsoDateTime(const QDateTime& moment) {
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> ParseIsoDateTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{1,3})?(Z|[+-][0-9]{2}:[0-9]{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

namespace {

// A number or a word of a date text.
struct DateToken {
    bool word = false;
    QString text;
    int value = 0;
    int digits = 0;
};

// The numbers and words of a date text; separators (anything else) may stand
// between and after them, not before the first. Nothing for a text that has
// other characters or a number of more than four digits.
std::optional<QList<DateToken>> DateTokens(const QString& text) {
    QList<DateToken> tokens;
    const QString t = text.trimmed();
    auto isDigit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    for (qsizetype i = 0; i < t.size();) {
        DateToken token;
        if (isDigit(t[i])) {
            for (; i < t.size() && isDigit(t[i]); ++i) {
                if (++token.digits > 4)
                    return std::nullopt;
                token.value = token.value * 10 + (t[i].unicode() - '0');
            }
        } else if (t[i].isLetter()) {
            token.word = true;
            for (; i < t.size() && t[i].isLetter(); ++i)
                token.text += t[i];
        } else {
            if (i == 0 || t[i].isNumber())
                return std::nullopt;
            ++i;
            continue;
        }
        tokens.append(token);
    }
    return tokens;
}

// The month a name stands for (1-12) in English or the regional language,
// long or short, in any letter case; 0 for none.
int MonthOfName(const QString& word) {
    for (const QLocale& locale : {QLocale::c(), QLocale()}) {
        for (int month = 1; month <= 12; ++month) {
            for (const QString& name :
                 {locale.monthName(month, QLocale::LongFormat), locale.monthName(month, QLocale::ShortFormat),
                  locale.standaloneMonthName(month, QLocale::LongFormat),
                  locale.standaloneMonthName(month, QLocale::ShortFormat)}) {
                QString bare = name;
                while (bare.endsWith(QLatin1Char('.')))
                    bare.chop(1);
                if (!bare.isEmpty() && bare.compare(word, Qt::CaseInsensitive) == 0)
                    return month;
            }
        }
    }
    return 0;
}

// Where day, month and year stand in the regional short date: "dMy", "Mdy",
// "ydM"...; empty when the format lacks one of them.
QString RegionalOrder() {
    const QString format = Regional().ShortDateFormat;
    QList<std::pair<qsizetype, QChar>> order{{format.indexOf(QLatin1Char('d')), QLatin1Char('d')},
                                             {format.indexOf(QLatin1Char('M')), QLatin1Char('M')},
                                             {format.indexOf(QLatin1Char('y')), QLatin1Char('y')}};
    for (const auto& p : order)
        if (p.first < 0)
            return QString();
    std::sort(order.begin(), order.end());
    return QString(order[0].second) + order[1].second + order[2].second;
}

std::optional<QDate> MakeDate(const DateToken& year, int month, int day) {
    const QDate date(year.digits <= 2 ? WindowedYear(year.value) : year.value, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Three numbers read in an order such as "dMy".
std::optional<QDate> DateInOrder(const QList<DateToken>& n, const QString& order) {
    const DateToken* year = nullptr;
    int month = 0, day = 0;
    for (int i = 0; i < 3; ++i) {
        if (order[i] == QLatin1Char('y'))
            year = &n[i];
        else if (order[i] == QLatin1Char('M'))
            month = n[i].value;
        else
            day = n[i].value;
    }
    return MakeDate(*year, month, day);
}

} // namespace

std::optional<QDate> TryParseFileDate(const QString& text) {
    const auto tokens = DateTokens(text);
    if (!tokens)
        return std::nullopt;
    QList<DateToken> numbers;
    QList<DateToken> words;
    for (const DateToken& t : *tokens)
        (t.word ? words : numbers).append(t);
    const QString regional = RegionalOrder();

    if (words.size() == 1 && numbers.size() == 2) {
        const int month = MonthOfName(words[0].text);
        if (month == 0)
            return std::nullopt;
        // The number of three or four digits is the year; else the regional
        // order of day and year decides.
        bool yearFirst = numbers[0].digits > 2 && numbers[1].digits <= 2;
        if (numbers[0].digits <= 2 && numbers[1].digits <= 2)
            yearFirst = regional.indexOf(QLatin1Char('y')) < regional.indexOf(QLatin1Char('d'));
        return yearFirst ? MakeDate(numbers[0], month, numbers[1].value)
                         : MakeDate(numbers[1], month, numbers[0].value);
    }
    if (!words.isEmpty() || numbers.size() != 3)
        return std::nullopt;
    if (numbers[0].digits == 4)
        return DateInOrder(numbers, QStringLiteral("yMd"));
    if (!regional.isEmpty())
        if (const auto date = DateInOrder(numbers, regional))
            return date;
    // Written under other settings, with the year last: taken only where day
    // and month can be told apart.
    std::optional<QDate> found;
    for (const QString& order : {QStringLiteral("dMy"), QStringLiteral("Mdy")}) {
        if (order == regional)
            continue;
        const auto date = DateInOrder(numbers, order);
        if (date && found && *date != *found)
            return std::nullopt;
        if (date)
            found = date;
    }
    return found;
}

QString FormatDelphiDateTime(const QString& qtPattern, TDateTime value) {
    return QLocale().toString(FromDelphiDateTime(value), qtPattern);
}

} // namespace platform
