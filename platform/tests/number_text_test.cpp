/*
 * Checks the platform's number text. FormatGeneral and FormatGeneralDot write doubles with a set
 * number of significant digits and switch to E notation outside a range. The parse functions read
 * doubles and 32-bit integers with blanks around them and raise an EConvertError quoting the text
 * when they fail. The separator is fixed to a point, taken from the regional settings (which
 * ScopedRegional swaps for a block), or either of two accepted forms. The Try variants answer an
 * empty optional instead of raising.
 */
#include "platform/number_text.h"

#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace platform;

TEST(NumberText, GeneralFormatWithFifteenDigits) {
    // The host format gives at most 15 significant digits with trailing zeros dropped, writes no
    // plus sign and no leading zeros in the exponent, and writes minus zero as 0.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.1, "0.1"},
        {299.7, "299.7"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {double(1.3f), "1.29999995231628"}, // a float widened to double
        {double(0.1f), "0.100000001490116"},
        {0.1 + 0.2, "0.3"},
        {1e-5, "0.00001"}, // host threshold: 1e-5 is still fixed
        {-1e-5, "-0.00001"},
        {9.9e-6, "9.9E-6"},
        {2.5e-7, "2.5E-7"},
        {-2.5e-7, "-2.5E-7"},
        {123456.789, "123456.789"},
        {999999999999999.0, "999999999999999"}, // 15 digits before the separator
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {-1.5e20, "-1.5E20"},
        {1234567890123456789.0, "1.23456789012346E18"},
        {1e100, "1E100"},
        {1e-100, "1E-100"},
        {0.99999999999999999, "1"},
        {9.999999999999999e14, "1E15"}, // rounding carries into a new digit
        {12.5, "12.5"},
        {100.0, "100"},
        {0.00012, "0.00012"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    // 0.1 + 0.2 has its error past the 15th digit, so it prints 0.3; 9.999999999999999e14 rounds
    // up to 1000000000000000, which has 16 digits and so needs E notation.
    for (const auto& c : cases)
        EXPECT_EQ(FormatGeneralDot(c.value), QString::fromLatin1(c.text)) << c.text;
}

TEST(NumberText, ThresholdAndDigitsAreConfigurable) {
    // The script format writes 0.0001 fixed but 1E-5 in E notation, where the host format still
    // writes 0.00001.
    EXPECT_EQ(FormatGeneralDot(0.0001, kScriptFormat), "0.0001");
    EXPECT_EQ(FormatGeneralDot(0.00001, kScriptFormat), "1E-5");
    EXPECT_EQ(FormatGeneralDot(0.00009, kScriptFormat), "9E-5");
    EXPECT_EQ(FormatGeneralDot(0.00001, kHostFormat), "0.00001");
    // GeneralFormat takes the digits and the threshold: with 4 digits, 1234567 has more digits
    // before the separator than allowed and becomes 1.235E6, while 1234 fits.
    EXPECT_EQ(FormatGeneralDot(1.0 / 3.0, GeneralFormat{7, 1e-5}), "0.3333333");
    EXPECT_EQ(FormatGeneralDot(1234567.0, GeneralFormat{4, 1e-5}), "1.235E6");
    EXPECT_EQ(FormatGeneralDot(1234.0, GeneralFormat{4, 1e-5}), "1234");
    // With 7 digits the widening error of the float vanishes, and 1.3 comes back.
    EXPECT_EQ(FormatGeneralDot(double(1.3f), GeneralFormat{7, 1e-5}), "1.3");
}

TEST(NumberText, SeparatorComesFromRegionalSettingsUnlessDot) {
    {
        RegionalSettings german = Regional();
        german.DecimalSeparator = QLatin1Char(',');
        // The guard swaps the regional settings for this block only, as the check after the block
        // shows.
        const ScopedRegional guard(german);
        EXPECT_EQ(FormatGeneral(299.7), "299,7");
        EXPECT_EQ(FormatGeneral(-2.5e-7), "-2,5E-7");
        EXPECT_EQ(FormatGeneralDot(299.7), "299.7");
        // ParseDouble takes only the regional separator, and ParseDoubleDot only the point.
        EXPECT_DOUBLE_EQ(ParseDouble(" 299,7 "), 299.7);
        EXPECT_THROW(ParseDouble("299.7"), EConvertError);
        EXPECT_DOUBLE_EQ(ParseDoubleDot("299.7"), 299.7);
        EXPECT_THROW(ParseDoubleDot("299,7"), EConvertError);
    }
    EXPECT_EQ(FormatGeneral(299.7), "299.7");
}

TEST(NumberText, FileNumbersReadWithAPointOrTheRegionalSeparator) {
    // Under the default settings the regional separator is the point, so a comma is refused.
    EXPECT_DOUBLE_EQ(ParseDoubleDotOrRegional(" 10.5 "), 10.5);
    EXPECT_THROW(ParseDoubleDotOrRegional("10,5"), EConvertError);
    const ScopedRegional german(testing_support::HostileRegional());
    EXPECT_DOUBLE_EQ(ParseDoubleDotOrRegional("10.5"), 10.5);
    EXPECT_DOUBLE_EQ(ParseDoubleDotOrRegional("10,5"), 10.5);
    EXPECT_FALSE(TryParseDoubleDotOrRegional("1.000,5").has_value()); // no grouping: refused, not misread
}

// One value, one number: the comma an earlier install wrote reads on any
// machine; what is no number under any separator still raises, naming the text.
TEST(NumberText, ConfigurationNumbersReadWithAPointOrACommaUnderAnySettings) {
    // The results are the same under default and hostile settings: a point or a comma is accepted
    // as long as only one kind of separator appears, and only once.
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german);
        const ScopedRegional settings(german ? testing_support::HostileRegional() : Regional());
        EXPECT_DOUBLE_EQ(ParseDoubleDotOrComma(" 0.45 "), 0.45);
        EXPECT_DOUBLE_EQ(ParseDoubleDotOrComma("0,45"), 0.45);
        EXPECT_DOUBLE_EQ(ParseDoubleDotOrComma("-5,5E-3"), -0.0055);
        EXPECT_DOUBLE_EQ(ParseDoubleDotOrComma("425"), 425);
        for (const char* bad : {"1.000,5", "1,000.5", "0,4,5", "0.4.5", "", "abc"})
            EXPECT_FALSE(TryParseDoubleDotOrComma(QString::fromLatin1(bad)).has_value()) << bad;
        // The refusal message quotes the text as given.
        try {
            ParseDoubleDotOrComma(QStringLiteral("0,4,5"));
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'0,4,5' is not a valid floating point value"));
        }
    }
}

// Signs, missing digits on either side of the point, an exponent with or without a sign, and
// leading zeros are all accepted; an underflowing 1e-400 reads as 0.
TEST(NumberText, ParsesNumbersWithBlanksAround) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"1", 1.0},
        {" 12.5\t", 12.5},
        {"-3", -3.0},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E3", 1000.0},
        {"1.5e-7", 1.5e-7},
        {"-2.5E-7", -2.5e-7},
        {"1e+3", 1000.0},
        {"0.1", 0.1},
        {"1.29999995231628", 1.29999995231628},
        {"1e-400", 0.0},
        {"000123", 123.0},
    };
    for (const auto& c : cases) {
        // Exact equality: the text must give the same double the compiler made of the literal.
        EXPECT_EQ(ParseDoubleDot(QString::fromLatin1(c.text)), c.value) << c.text;
        EXPECT_EQ(TryParseDouble(QString::fromLatin1(c.text), QLatin1Char('.')), c.value) << c.text;
    }
}

TEST(NumberText, RejectsEverythingElseAsConversionError) {
    // A newline after the digits is refused although a tab is trimmed; NaN and infinity are
    // refused in any spelling, as are a comma, hex, a currency sign and the overflowing 1e400.
    const char* bad[] = {"",    "  ",  "1.2.3", "12abc", "abc",      "1 2",   "- 1",  "+",
                         "-",   ".",   "e5",    "1e",    "1e+",      "1,5",   "0x10", "$10",
                         "NAN", "nan", "INF",   "-Inf",  "infinity", "1e400", "1\n",  "\xb9"};
    for (const char* text : bad) {
        const QString t = QString::fromLatin1(text);
        EXPECT_FALSE(TryParseDouble(t, QLatin1Char('.')).has_value()) << text;
        try {
            ParseDoubleDot(t);
            ADD_FAILURE() << "no error for " << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid floating point value").arg(t));
            EXPECT_EQ(e.ClassName(), "EConvertError");
        }
    }
}

TEST(NumberText, FormattedValuesReadBack) {
    // These values read back exactly from their 15-digit text.
    const double values[] = {0.1, 299.7, -2.5e-7, 1.5e20, 123456.789, 1e-5, 42.0, -0.001};
    for (double v : values)
        EXPECT_EQ(ParseDoubleDot(FormatGeneralDot(v)), v) << v;

    // Near the largest double, 15 digits rounded up would overflow when read:
    // the written text stays below it and reads back within its digits.
    const double largest = std::numeric_limits<double>::max();
    // Near the largest double the check is a ratio within 1e-14 rather than equality.
    for (double v : {largest, -largest, std::nextafter(largest, 0.0), 1.7976931348623e308}) {
        const QString text = FormatGeneralDot(v);
        const std::optional<double> back = TryParseDouble(text, QLatin1Char('.'));
        ASSERT_TRUE(back.has_value()) << text.toStdString();
        EXPECT_NEAR(*back / v, 1.0, 1e-14) << text.toStdString();
    }
}

TEST(NumberText, ParsesIntegers) {
    // Decimal values must fit 32 bits; a $ prefix reads hex in either case, the sign goes before
    // the $, and eight hex digits wrap, so $FFFFFFFF is -1.
    const struct {
        const char* text;
        qint32 value;
    } cases[] = {
        {"0", 0},
        {" 42 ", 42},
        {"-17", -17},
        {"+17", 17},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<qint32>::min()},
        {"$FF", 255},
        {"$ff", 255},
        {"-$10", -16},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1}, // hex covers all 32 bits
        {"\t007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(NumberText, RejectsBadIntegers) {
    // Refused: decimal text beyond the 32-bit range, more than eight hex digits, a $ without hex
    // digits, a 0x prefix, a doubled or lone sign, and anything with a point or an exponent.
    const char* bad[] = {"",  " ",  "1.5",        "1e3",  "12abc", "2147483648", "-2147483649", "99999999999999999999",
                         "$", "$G", "$100000000", "0x10", "+",     "1 2",        "--1"};
    for (const char* text : bad) {
        const QString t = QString::fromLatin1(text);
        EXPECT_FALSE(TryParseInt(t).has_value()) << text;
        try {
            ParseInt(t);
            ADD_FAILURE() << "no error for " << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(t));
        }
    }
}
