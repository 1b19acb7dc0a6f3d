#pragma once
// Date-time as the system stores it: a double counting days since 1899-12-30
// (fraction = time of day), with the regional text forms.

#include <QDateTime>
#include <QString>
#include <optional>

namespace platform {

using TDateTime = double;

TDateTime ToDelphiDateTime(const QDateTime& dt);
QDateTime FromDelphiDateTime(TDateTime value); // local time

TDateTime Now();  // date and time from the process clock
TDateTime Date(); // today, time of day 0
TDateTime Time(); // time of day only (fraction of a day)

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// Regional short date and long time texts; DateTimeToStr omits a zero time.
QString FormatShortDate(TDateTime value);
QString FormatLongTime(TDateTime value);
QString DateTimeToStr(TDateTime value);
// Seconds from 00:00 on 1 January of the present year to now by the process
// clock, as wall-clock texts count them (the local date and time less that
// date): the host's time and the data files' time column. A daylight-saving
// hour is no hour here.
double SecondsSinceNewYear();

// A date as a file, a wire or the store carries it: ISO (yyyy-MM-dd), so it
// reads as the same day in every lab.
QString FormatIsoDate(TDateTime value);

// A moment as a file or the registry carries it: ISO 8601 with milliseconds
// and the offset from UTC ("2026-03-29T01:59:00.000+01:00"), so that it names
// the same instant in every lab and across a daylight-saving change. The text
// keeps its length while the offset does, so a value rewritten in place stays
// in place.
QString FormatIsoDateTime(const QDateTime& moment);
// A moment in that form (seconds with or without milliseconds, "Z" for UTC);
// nothing for any other text, also for one without an offset, which names no
// instant.
std::optional<QDateTime> ParseIsoDateTime(const QString& text);

// A date a file carries, in every form such files have held: ISO
// (yyyy-MM-dd); the regional short date (day, month and year in its order,
// any separators); the other order of day and month, as runs under other
// settings wrote it (3/28/2027 read in a day-first lab, 28.03.27 in a
// month-first one); a month name in English or the regional language
// ("14 Dec 2026", as the C locale wrote it). A text the regional order reads
// is taken in that order; one it cannot read is taken day first or month
// first (year last) only where those give the same day or just one of them
// reads it, else it is refused rather than guessed. A year of one or two
// digits is taken within 50 years of the present year, as the original
// platform read it: in 2026 "17" is 2017 and "80" is 1980. Nothing for a text
// that is no such date.
std::optional<QDate> TryParseFileDate(const QString& text);
// Qt pattern formatting of a Delphi date-time (for Parts that give a pattern).
QString FormatDelphiDateTime(const QString& qtPattern, TDateTime value);

} // namespace platform
