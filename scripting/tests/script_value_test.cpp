/*
 * Unit tests for TScriptValue alone, without an engine. They cover the two text forms, reading
 * texts as numbers under comma settings and under the pinned settings, the rules of comparison,
 * arithmetic with promotion to floating and overflow, and the text length limit. The table-driven
 * tests use SCOPED_TRACE, so a failing row names itself.
 */
#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/testing/test_support.h"
#include "scripting/script_errors.h"
#include "scripting/script_value.h"

#include <gtest/gtest.h>

namespace {

// AsText gives up to 15 significant digits and uses an exponent below 1E-4 and from 1E15. AsText6
// rounds to six digits and writes two-digit exponents: 2.5e6 is 2500000 in one form and 2.5E06 in
// the other.
TEST(ScriptValue, TextForms) {
    struct Case {
        TScriptValue value;
        const char* text;
        const char* text6;
    } cases[] = {
        {TScriptValue(), "", ""},
        {TScriptValue(qint64(3)), "3", "3"},
        {TScriptValue(qint64(-42)), "-42", "-42"},
        {TScriptValue(0.1), "0.1", "0.1"},
        {TScriptValue(double(float(0.1))), "0.100000001490116", "0.1"},
        {TScriptValue(0.0001), "0.0001", "0.0001"},
        {TScriptValue(0.00001), "1E-5", "1E-05"},
        {TScriptValue(0.000001), "1E-6", "1E-06"},
        {TScriptValue(2.5e6), "2500000", "2.5E06"},
        {TScriptValue(123456789012345.0), "123456789012345", "1.23457E14"},
        {TScriptValue(1e15), "1E15", "1E15"},
        {TScriptValue(-1.5), "-1.5", "-1.5"},
        {TScriptValue("abc"), "abc", "abc"},
    };
    // The float rounding error of 0.1 shows only in the full form: 0.100000001490116 against 0.1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.AsText(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.value.AsText6(), QString::fromUtf8(c.text6));
    }
}

// The script language's numbers are locale-free: a point in every text a
// number becomes, a point or the regional separator when a text is read.
TEST(ScriptValue, NumbersAreLocaleFree) {
    // The comma settings stay in force until german leaves scope at the end of the test.
    const platform::ScopedRegional german(testing_support::CommaDecimal());
    EXPECT_EQ(TScriptValue(1.5).AsText(), QStringLiteral("1.5"));
    EXPECT_EQ(TScriptValue(2.5e6).AsText6(), QStringLiteral("2.5E06"));
    EXPECT_EQ(TScriptValue(0.25).AsText6(), QStringLiteral("0.25"));
    struct Case {
        const char* text;
        double value;
    } read[] = {{"2.25", 2.25}, {"2,25", 2.25}, {" -0.4 ", -0.4}, {"1e3", 1000.0}, {"7", 7.0}};
    for (const Case& c : read) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(TScriptValue(c.text).AsFloat(), c.value);
        EXPECT_DOUBLE_EQ(TScriptValue::TextToNumber(QString::fromUtf8(c.text)), c.value);
    }
    // 2,5 reads as 2.5, and the half rounds to the even integer 2.
    EXPECT_EQ(TScriptValue("2,5").AsInteger(), 2);
    // No grouping: a text that reads under neither separator names itself.
    for (const char* bad : {"1.234,5", "1,234.5", "2..5", "4.25x", ""}) {
        SCOPED_TRACE(bad);
        // TryTextToNumber answers false without throwing, while AsFloat throws EConvertError
        // quoting the text, the empty text included.
        EXPECT_FALSE(TScriptValue::TryTextToNumber(QString::fromUtf8(bad)));
        try {
            (void)TScriptValue(bad).AsFloat();
            ADD_FAILURE() << "read as a number";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("'%1' is not a valid floating point value").arg(QString::fromUtf8(bad)));
        }
    }
}

// Without a ScopedRegional the pinned settings apply, and a comma fails to read there.
TEST(ScriptValue, PinnedSettingsReadNoComma) {
    EXPECT_DOUBLE_EQ(TScriptValue("2.25").AsFloat(), 2.25);
    EXPECT_THROW(TScriptValue("2,25").AsFloat(), EConvertError);
}

TEST(ScriptValue, NumberConversions) {
    EXPECT_EQ(TScriptValue().AsFloat(), 0.0);
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
    EXPECT_EQ(TScriptValue(2.5).AsInteger(), 2);
    EXPECT_EQ(TScriptValue(3.5).AsInteger(), 4);
    EXPECT_EQ(TScriptValue(-2.5).AsInteger(), -2);
    // Surrounding spaces are ignored. The empty value reads as 0, but an empty text throws.
    EXPECT_EQ(TScriptValue(" 1.5 ").AsFloat(), 1.5);
    EXPECT_EQ(TScriptValue("7").AsInteger(), 7);
    EXPECT_THROW(TScriptValue("abc").AsFloat(), EConvertError);
    EXPECT_THROW(TScriptValue("").AsFloat(), EConvertError);
}

// Two texts compare as case-sensitive texts, so "10" is below "9" and "a" above "B". A mixed pair
// is compared as numbers, with the empty value as 0; a non-numeric text in a mixed pair throws.
TEST(ScriptValue, ComparisonTextsAsTextsElseNumerically) {
    struct Case {
        TScriptValue a, b;
        int expected;
    } cases[] = {
        {TScriptValue("a"), TScriptValue("B"), 1},        // letter case counts
        {TScriptValue("10"), TScriptValue("9"), -1},      // two texts: as texts
        {TScriptValue(qint64(10)), TScriptValue("9"), 1}, // otherwise numerically
        {TScriptValue("abc"), TScriptValue("abc"), 0},    {TScriptValue(2.0), TScriptValue(qint64(2)), 0},
        {TScriptValue(), TScriptValue(qint64(0)), 0},     {TScriptValue(qint64(-1)), TScriptValue(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DescribeScriptValue(c.a).toStdString() + " vs " + DescribeScriptValue(c.b).toStdString());
        EXPECT_EQ(TScriptValue::Compare(c.a, c.b), c.expected);
    }
    EXPECT_THROW(TScriptValue::Compare(TScriptValue("x"), TScriptValue(qint64(1))), EConvertError);
}

TEST(ScriptValue, Arithmetic) {
    // Exact integer results stay integers, Divide answers floating even when exact (4/2 is 2.0),
    // and Add joins two texts but reads a single text operand as a number.
    const TScriptValue two(qint64(2)), three(qint64(3)), half(0.5);
    EXPECT_EQ(TScriptValue::Add(two, three), TScriptValue(qint64(5)));
    EXPECT_EQ(TScriptValue::Add(two, half), TScriptValue(2.5));
    EXPECT_EQ(TScriptValue::Add(TScriptValue("ab"), TScriptValue("cd")), TScriptValue("abcd"));
    EXPECT_EQ(TScriptValue::Add(TScriptValue("1.5"), two), TScriptValue(3.5));
    EXPECT_EQ(TScriptValue::Subtract(two, three), TScriptValue(qint64(-1)));
    EXPECT_EQ(TScriptValue::Multiply(two, three), TScriptValue(qint64(6)));
    EXPECT_EQ(TScriptValue::Divide(three, two), TScriptValue(1.5));
    EXPECT_EQ(TScriptValue::Divide(TScriptValue(qint64(4)), two), TScriptValue(2.0));
    EXPECT_THROW(TScriptValue::Divide(two, TScriptValue(qint64(0))), EZeroDivide);
    // An integer result that does not fit becomes a floating value.
    const TScriptValue big(qint64(std::numeric_limits<qint64>::max()));
    // qint64 max plus 2 turns floating instead of wrapping; a product beyond double range throws
    // EOverflow.
    EXPECT_TRUE(TScriptValue::Add(big, two).IsFloating());
    EXPECT_THROW(TScriptValue::Multiply(TScriptValue(1e300), TScriptValue(1e300)), EOverflow);
}

// Every text a value is made of passes the limit: extension answers, file
// reads, list writes.
TEST(ScriptValue, TextsAreBoundedWhenMade) {
    // Exactly kMaxScriptTextLength characters are accepted; one more throws while the value is
    // built, and the message gives both counts.
    EXPECT_EQ(TScriptValue(QString(kMaxScriptTextLength, QLatin1Char('x'))).AsText().size(), kMaxScriptTextLength);
    try {
        TScriptValue tooLong(QString(kMaxScriptTextLength + 1, QLatin1Char('x')));
        ADD_FAILURE() << "made";
    } catch (const EWizScriptRunError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Text too long: 67108865 characters, a script text holds at most 67108864"));
    }
    // Two texts joined by Add: refused before the joined text is made.
    const TScriptValue half(QString(kMaxScriptTextLength / 2 + 1, QLatin1Char('1')));
    // Each half fits on its own, but joined they are past the limit, and Add throws before
    // building the joined text.
    EXPECT_THROW(TScriptValue::Add(half, half), EWizScriptRunError);
}

} // namespace
