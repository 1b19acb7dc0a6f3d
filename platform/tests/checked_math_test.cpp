/*
 * Checks that the checked arithmetic helpers raise one of three floating-point error kinds, each
 * with a fixed message and class name, and that they return plain results for good operands. A
 * table of failing calls is run through one try block, whose catch clauses must match the kind
 * each case expects. Separate cases pin round-half-to-even and truncation toward zero for the
 * int64 conversions.
 */
#include "platform/checked_math.h"

#include "platform/errors.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace platform;

namespace {

// The kind each case expects; the catch clause that fires must report the same kind.
enum class Kind { ZeroDivide, Overflow, InvalidOp };

// The call is wrapped in a std::function so every operation with its own operands fits one table,
// and the name is printed when a case fails.
struct ErrorCase {
    const char* name;
    std::function<void()> call;
    Kind kind;
};

// NaN and infinity are named once so the table rows stay short.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(CheckedMath, RaisesTheFloatingPointErrorKinds) {
    // -1/-0.0 counts as a zero divide, while 0/0 is invalid. 1e308/1e-10 would be 1e318, which is
    // past the largest double, so it is an overflow.
    const ErrorCase cases[] = {
        {"1/0", [] { CheckedDiv(1, 0); }, Kind::ZeroDivide},
        {"-1/-0", [] { CheckedDiv(-1, -0.0); }, Kind::ZeroDivide},
        {"0/0", [] { CheckedDiv(0, 0); }, Kind::InvalidOp},
        {"big/small", [] { CheckedDiv(1e308, 1e-10); }, Kind::Overflow},
        {"NaN/1", [] { CheckedDiv(kNaN, 1); }, Kind::InvalidOp},
        {"ln 0", [] { CheckedLn(0); }, Kind::ZeroDivide},
        {"ln -1", [] { CheckedLn(-1); }, Kind::InvalidOp},
        {"log10 0", [] { CheckedLog10(0); }, Kind::ZeroDivide},
        {"log10 -1", [] { CheckedLog10(-1); }, Kind::InvalidOp},
        {"exp 1000", [] { CheckedExp(1000); }, Kind::Overflow},
        {"sqrt -1", [] { CheckedSqrt(-1); }, Kind::InvalidOp},
        {"0^-1", [] { CheckedPow(0, -1); }, Kind::ZeroDivide},
        {"-8^0.5", [] { CheckedPow(-8, 0.5); }, Kind::InvalidOp},
        {"10^400", [] { CheckedPow(10, 400); }, Kind::Overflow},
        {"finite NaN", [] { CheckFinite(kNaN); }, Kind::InvalidOp},
        {"finite Inf", [] { CheckFinite(-kInf); }, Kind::Overflow},
        {"round 1e19", [] { RoundToInt64(1e19); }, Kind::InvalidOp},
        {"round 2^63", [] { RoundToInt64(9223372036854775808.0); }, Kind::InvalidOp},
        {"round NaN", [] { RoundToInt64(kNaN); }, Kind::InvalidOp},
        {"trunc -1e19", [] { TruncToInt64(-1e19); }, Kind::InvalidOp},
    };
    // A case that returns normally is a failure. A case that throws some other type escapes the
    // loop, and gtest reports it as a failed test.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const EZeroDivide& e) {
            EXPECT_EQ(c.kind, Kind::ZeroDivide) << c.name;
            EXPECT_EQ(e.Message(), "Floating point division by zero");
            EXPECT_EQ(e.ClassName(), "EZeroDivide");
        } catch (const EOverflow& e) {
            EXPECT_EQ(c.kind, Kind::Overflow) << c.name;
            EXPECT_EQ(e.Message(), "Floating point overflow");
            EXPECT_EQ(e.ClassName(), "EOverflow");
        } catch (const EInvalidOp& e) {
            EXPECT_EQ(c.kind, Kind::InvalidOp) << c.name;
            EXPECT_EQ(e.Message(), "Invalid floating point operation");
            EXPECT_EQ(e.ClassName(), "EInvalidOp");
        }
    }
}

// These show the edges that do not raise: exp(-1000) underflows to 0, 0^0 gives 1, and 0^2.5 gives
// 0.
TEST(CheckedMath, GoodOperandsGiveTheUsualResults) {
    EXPECT_EQ(CheckedDiv(1, 4), 0.25);
    EXPECT_EQ(CheckedLn(1), 0.0);
    EXPECT_EQ(CheckedLog10(1000), 3.0);
    EXPECT_EQ(CheckedExp(-1000), 0.0); // underflow is no error
    EXPECT_EQ(CheckedSqrt(16), 4.0);
    EXPECT_EQ(CheckedPow(2, 10), 1024.0);
    EXPECT_EQ(CheckedPow(-2, 3), -8.0);
    EXPECT_EQ(CheckedPow(0, 0), 1.0);
    EXPECT_EQ(CheckedPow(0, 2.5), 0.0);
    EXPECT_EQ(CheckFinite(-3.5), -3.5);
}

// Halves go to the even neighbour, so 2.5 and -2.5 both give ±2, while 2.5001 gives 3. Truncation
// drops the fraction toward zero, so -2.7 gives -2. The lowest int64, -2^63, is exact as a double
// and is accepted, while +2^63 is refused in the error table.
TEST(CheckedMath, RoundsHalvesToEvenAndTruncatesTowardZero) {
    const struct {
        double value;
        qint64 rounded;
        qint64 truncated;
    } cases[] = {
        {0.5, 0, 0},
        {1.5, 2, 1},
        {2.5, 2, 2},
        {-0.5, 0, 0},
        {-1.5, -2, -1},
        {-2.5, -2, -2},
        {2.4999, 2, 2},
        {2.5001, 3, 2},
        {-2.7, -3, -2},
        {-9223372036854775808.0, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        {4503599627370497.0, 4503599627370497, 4503599627370497},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundToInt64(c.value), c.rounded) << c.value;
        EXPECT_EQ(TruncToInt64(c.value), c.truncated) << c.value;
    }
}
