/*
 * Converts between doubles or 32-bit integers and their text. Formatting goes through ToDecimal,
 * which rounds the value with std::to_chars to the wanted significant digits and splits it into
 * digits and exponent; FormatGeneral then lays these out in fixed or exponent form with the given
 * separator. Parsing goes through ParseFloatText, which checks the text strictly, copies it into
 * ASCII with the chosen separator turned into '.', and converts it with strtod_l under a C locale
 * built once, so the process locale never changes the result. The Try forms answer nullopt where
 * the Parse forms throw EConvertError.
 */
#include "platform/number_text.h"

#include "platform/errors.h"
#include "platform/regional_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdlib.h>
#include <string>

namespace platform {
namespace {

inline bool IsSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

inline bool IsDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Strips only spaces and tabs, so a line break or other whitespace at either end stays and makes
// the strict parsers refuse the text.
QStringView TrimBlanks(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && IsSpaceOrTab(text[b]))
        ++b;
    while (e > b && IsSpaceOrTab(text[e - 1]))
        --e;
    return QStringView(text).mid(b, e - b);
}

// strtod of the C locale, whatever locale the process runs in.
locale_t CLocale() {
    // Built on first use and kept for the life of the process, so '.' is the decimal point of the
    // ASCII text for both strtod_l and strtold_l.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// The decimal digits of a value rounded to `digits` significant digits, with
// the exponent of the first digit (value = d.ddd * 10^exponent). Trailing
// zeros are dropped. Rounding is done on the exact binary value, so a float
// widened to double (1.29999995231628...) keeps the digits it really has.
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
    double rounded = 0.0; // the value the digits stand for
};

Decimal ToDecimal(double value, int digits) {
    char buf[64];
    // The precision counts the digits after the point of the scientific form, hence digits - 1:
    // 1234.5 with 15 digits gives "1.23450000000000e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    const std::string text(buf, res.ptr);
    Decimal d;
    // Reading the printed text back gives the value after rounding, which FormatGeneral compares
    // with MinFixed.
    d.rounded = ::strtod_l(text.c_str(), nullptr, CLocale());
    std::size_t i = 0;
    if (text[i] == '-') {
        d.negative = true;
        ++i;
    }
    const std::size_t ePos = text.find('e');
    for (; i < ePos; ++i) {
        if (text[i] != '.')
            d.digits.push_back(text[i]);
    }
    // For "1.23450000000000e+03" the loop keeps "123450000000000", the exponent is 3, and the
    // trimming below leaves "12345".
    d.exponent = std::atoi(text.c_str() + ePos + 1);
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

std::optional<double> ParseFloatText(const QString& text, QChar separator) {
    const QStringView t = TrimBlanks(text);
    std::string ascii;
    ascii.reserve(std::size_t(t.size()));
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ascii.push_back(char(t[i++].unicode()));
    int mantissaDigits = 0;
    while (i < t.size() && IsDigit(t[i])) {
        ascii.push_back(char(t[i++].unicode()));
        ++mantissaDigits;
    }
    // Only the given separator counts as the decimal point, and only once; a digit on either side
    // is enough, so ".5" and "5." both read. With ',' the text " -3,5e2" becomes "-3.5e2" and
    // reads -350.
    if (i < t.size() && t[i] == separator) {
        ascii.push_back('.');
        ++i;
        while (i < t.size() && IsDigit(t[i])) {
            ascii.push_back(char(t[i++].unicode()));
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ascii.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ascii.push_back(char(t[i++].unicode()));
        int exponentDigits = 0;
        while (i < t.size() && IsDigit(t[i])) {
            ascii.push_back(char(t[i++].unicode()));
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Any character left over, such as a second separator or a grouping mark, refuses the whole
    // text.
    if (i != t.size())
        return std::nullopt;
    const double value = ::strtod_l(ascii.c_str(), nullptr, CLocale());
    // Beyond the range of a double is no usable number; an underflow reads as
    // the nearest value (0 or a denormal), which is no error for a reader.
    if (std::isinf(value)) {
        // The largest double written with 15 digits rounds up past it
        // ("1.79769313486232E308"): what the writer writes must read back, so
        // a text within those digits of the largest double is that double.
        const long double wide = ::strtold_l(ascii.c_str(), nullptr, CLocale());
        const long double largest = std::numeric_limits<double>::max();
        if (std::fabs(wide) <= largest * (1.0L + 1e-14L))
            return std::copysign(std::numeric_limits<double>::max(), double(wide));
        return std::nullopt;
    }
    return value;
}

[[noreturn]] void RaiseInvalidFloat(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

[[noreturn]] void RaiseInvalidInteger(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString FormatGeneral(double value, GeneralFormat format, QChar decimalSeparator) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0.0)
        return QStringLiteral("0"); // also -0

    // Digits outside 1..18 are pulled into that range, so a format with Digits 0 writes one
    // significant digit.
    const int digits = std::clamp(format.Digits, 1, 18);
    const Decimal d = ToDecimal(value, digits);
    QString out;
    if (d.negative)
        out.append(QLatin1Char('-'));

    // The test uses the exponent after rounding, so a carry counts: 999999999999999.9 rounds at 15
    // digits to 1 with exponent 15 and is written "1E15".
    const bool fixed = d.exponent + 1 <= digits && std::fabs(d.rounded) >= format.MinFixed;
    const int n = int(d.digits.size());
    if (fixed) {
        if (d.exponent >= 0) {
            // Digits missing before the separator are filled with zeros: 1200 has digits "12" and
            // exponent 3 and is written "1200", with no separator because no digit is left over.
            for (int i = 0; i <= d.exponent; ++i)
                out.append(QLatin1Char(i < n ? d.digits[std::size_t(i)] : '0'));
            if (n > d.exponent + 1) {
                out.append(decimalSeparator);
                out.append(QLatin1String(d.digits.data() + d.exponent + 1, n - d.exponent - 1));
            }
        } else {
            // For a value below 1, the exponent tells how many zeros follow "0.": 0.05 has
            // exponent -2 and is written "0.05".
            out.append(QLatin1Char('0')).append(decimalSeparator);
            out.append(QString(-d.exponent - 1, QLatin1Char('0')));
            out.append(QLatin1String(d.digits.data(), n));
        }
    } else {
        // Exponent form: 1e20 at 15 digits has too many digits before the separator and is written
        // "1E20"; 0.000005 with kHostFormat is below MinFixed and is written "5E-6".
        out.append(QLatin1Char(d.digits[0]));
        if (n > 1) {
            out.append(decimalSeparator);
            out.append(QLatin1String(d.digits.data() + 1, n - 1));
        }
        out.append(QLatin1Char('E'));
        out.append(QString::number(d.exponent)); // '-' only when negative, no leading zeros
    }
    return out;
}

QString FormatGeneral(double value, GeneralFormat format) {
    return FormatGeneral(value, format, Regional().DecimalSeparator);
}

QString FormatGeneralDot(double value, GeneralFormat format) { return FormatGeneral(value, format, QLatin1Char('.')); }

std::optional<double> TryParseDouble(const QString& text, QChar decimalSeparator) {
    return ParseFloatText(text, decimalSeparator);
}

std::optional<double> TryParseDouble(const QString& text) { return ParseFloatText(text, Regional().DecimalSeparator); }

double ParseDouble(const QString& text, QChar decimalSeparator) {
    const auto v = ParseFloatText(text, decimalSeparator);
    if (!v)
        RaiseInvalidFloat(text);
    return *v;
}

double ParseDouble(const QString& text) { return ParseDouble(text, Regional().DecimalSeparator); }

double ParseDoubleDot(const QString& text) { return ParseDouble(text, QLatin1Char('.')); }

std::optional<double> TryParseDoubleDotOrRegional(const QString& text) {
    // A strict reader takes no grouping, so the two readings never disagree.
    if (const auto dot = ParseFloatText(text, QLatin1Char('.')))
        return dot;
    return ParseFloatText(text, Regional().DecimalSeparator);
}

double ParseDoubleDotOrRegional(const QString& text) {
    const auto v = TryParseDoubleDotOrRegional(text);
    if (!v)
        RaiseInvalidFloat(text);
    return *v;
}

// The separators are tried in this order, and the first that reads the whole text wins: "0,45"
// fails with '.' and reads 0.45 with ','.
std::optional<double> TryParseDoubleDotOrComma(const QString& text) {
    // No grouping is taken, so "1.000,5" is refused rather than misread.
    for (const QChar separator : {QChar(u'.'), QChar(u','), Regional().DecimalSeparator})
        if (const auto value = ParseFloatText(text, separator))
            return value;
    return std::nullopt;
}

double ParseDoubleDotOrComma(const QString& text) {
    const auto v = TryParseDoubleDotOrComma(text);
    if (!v)
        RaiseInvalidFloat(text);
    return *v;
}

std::optional<qint32> TryParseInt(const QString& text) {
    const QStringView t = TrimBlanks(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    // A bare sign, or a text that is empty after trimming, is no number.
    if (i == t.size())
        return std::nullopt;

    qint64 value = 0;
    if (t[i] == QLatin1Char('$')) {
        // Hexadecimal takes the full 32 bits: $FFFFFFFF is -1.
        ++i;
        if (i == t.size())
            return std::nullopt;
        for (; i < t.size(); ++i) {
            const int digit = HexDigit(t[i]);
            if (digit < 0)
                return std::nullopt;
            // The value is checked after each digit, so it stays within 64 bits however many
            // digits follow.
            value = value * 16 + digit;
            if (value > 0xFFFFFFFFLL)
                return std::nullopt;
        }
        // The 32 bits are taken as a signed number before the sign is applied, so "$80000000"
        // reads -2147483648 and "-$FFFFFFFF" reads 1.
        value = qint64(qint32(quint32(value)));
    } else {
        for (; i < t.size(); ++i) {
            if (!IsDigit(t[i]))
                return std::nullopt;
            value = value * 10 + (t[i].unicode() - '0');
            // 2147483648 passes here so that "-2147483648" can be negated into range; without a
            // minus sign it is refused by the range check below.
            if (value > 0x80000000LL)
                return std::nullopt;
        }
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

qint32 ParseInt(const QString& text) {
    const auto v = TryParseInt(text);
    if (!v)
        RaiseInvalidInteger(text);
    return *v;
}

} // namespace platform
