#pragma once
// Date-time as the system stores it: a double counting days since 1899-12-30
// (fraction = time of day), with the regional text forms.

#include <QDateTime>
#include <QString>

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
// Qt pattern formatting of a Delphi date-time (for Parts that give a pattern).
QString FormatDelphiDateTime(const QString& qtPattern, TDateTime value);

} // namespace platform
