#pragma once
// Number text: general decimal format and strict parsing. Without an explicit
// separator the regional decimal separator is used; host commands, wire
// protocols and comma-separated items pass '.' explicitly.

#include <QChar>
#include <QString>
#include <optional>

namespace platform {

struct GeneralFormat {
    int Digits = 15;        // significant digits
    double MinFixed = 1e-5; // magnitudes below this (and not 0) use the exponent form
};

inline constexpr GeneralFormat kHostFormat{15, 1e-5};
inline constexpr GeneralFormat kScriptFormat{15, 1e-4};
// A single real holds about seven significant digits; more would only show
// the binary rounding of the value ("0.300000011920929").
inline constexpr GeneralFormat kSingleFormat{7, 1e-5};

// Shortest general form: fixed notation when the value has at most Digits
// digits before the separator and is not below MinFixed in magnitude, else
// mantissa, "E", '-' only for negative exponents, exponent without leading
// zeros; trailing zeros and a trailing separator are dropped. NaN and
// infinities are written "NAN", "INF", "-INF".
QString FormatGeneral(double value, GeneralFormat format, QChar decimalSeparator);
QString FormatGeneral(double value, GeneralFormat format = kHostFormat); // regional separator
// Always '.', for host commands, protocols and list items.
QString FormatGeneralDot(double value, GeneralFormat format = kHostFormat);

// Strict parsing: blanks around allowed, anything else raises EConvertError
// ("'<text>' is not a valid floating point value" / "... integer value").
// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigit(QChar c);

double ParseDouble(const QString& text, QChar decimalSeparator);
double ParseDouble(const QString& text);    // regional separator
double ParseDoubleDot(const QString& text); // '.'
qint32 ParseInt(const QString& text);       // decimal, or $hex as the system's files write it

// A number in a file that peers write with '.' and people may have edited
// under their regional settings: either separator reads.
double ParseDoubleDotOrRegional(const QString& text);
std::optional<double> TryParseDoubleDotOrRegional(const QString& text);

// A value that is one number in a file people edit under any settings (the
// option configuration file: an earlier install or an operator on German
// settings wrote "0,45"): a point and a comma both read, whatever this
// machine's settings, and the regional separator too. Only where a value is
// one number: in a list the comma separates the items.
double ParseDoubleDotOrComma(const QString& text);
std::optional<double> TryParseDoubleDotOrComma(const QString& text);

std::optional<double> TryParseDouble(const QString& text, QChar decimalSeparator);
std::optional<double> TryParseDouble(const QString& text);
std::optional<qint32> TryParseInt(const QString& text);

} // namespace platform
