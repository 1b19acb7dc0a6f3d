/*
 * Wraps floating-point operations so that a NaN argument, a zero divisor, a value outside a
 * function's domain or an infinite result throws EInvalidOp, EZeroDivide or EOverflow instead of
 * handing back NaN or infinity. Each operation checks its arguments with CheckArgument, then its
 * special cases, runs the std function and passes the result through CheckFinite. The conversions
 * to 64-bit integers round or truncate first and then range-check.
 */
#include "platform/checked_math.h"

#include "platform/errors.h"

#include <cmath>

namespace platform {
namespace {

[[noreturn]] void RaiseZeroDivide() { throw EZeroDivide(QStringLiteral("Floating point division by zero")); }

[[noreturn]] void RaiseOverflow() { throw EOverflow(QStringLiteral("Floating point overflow")); }

[[noreturn]] void RaiseInvalidOp() { throw EInvalidOp(QStringLiteral("Invalid floating point operation")); }

void CheckArgument(double x) {
    if (std::isnan(x))
        RaiseInvalidOp();
}

// 2^63: the first value a signed 64-bit integer cannot hold.
constexpr double kTwoPow63 = 9223372036854775808.0;

qint64 ToInt64(double integral) {
    // 2^63 is exactly representable as a double, so comparing against it bounds the range without
    // an out-of-range conversion: 2^63 itself raises, while -2^63 passes as the smallest qint64.
    if (std::isnan(integral) || integral >= kTwoPow63 || integral < -kTwoPow63)
        RaiseInvalidOp();
    return qint64(integral);
}

} // namespace

double CheckFinite(double value) {
    if (std::isnan(value))
        RaiseInvalidOp();
    if (std::isinf(value))
        RaiseOverflow();
    return value;
}

double CheckedDiv(double a, double b) {
    CheckArgument(a);
    CheckArgument(b);
    if (b == 0.0) {
        // Zero divided by zero is tested first, because both cases share b == 0.
        if (a == 0.0)
            RaiseInvalidOp(); // 0/0 is an invalid operation, not a division by zero
        RaiseZeroDivide();
    }
    return CheckFinite(a / b);
}

double CheckedLn(double x) {
    CheckArgument(x);
    if (x == 0.0)
        RaiseZeroDivide();
    if (x < 0.0)
        RaiseInvalidOp();
    return CheckFinite(std::log(x));
}

double CheckedLog10(double x) {
    CheckArgument(x);
    if (x == 0.0)
        RaiseZeroDivide();
    if (x < 0.0)
        RaiseInvalidOp();
    return CheckFinite(std::log10(x));
}

double CheckedExp(double x) {
    CheckArgument(x);
    return CheckFinite(std::exp(x)); // an underflow quietly gives 0
}

double CheckedSqrt(double x) {
    CheckArgument(x);
    if (x < 0.0)
        RaiseInvalidOp();
    return CheckFinite(std::sqrt(x));
}

double CheckedPow(double base, double exponent) {
    CheckArgument(base);
    CheckArgument(exponent);
    // This runs before the zero-base check, so 0^0 gives 1 rather than raising.
    if (exponent == 0.0)
        return 1.0;
    if (base == 0.0) {
        if (exponent > 0.0)
            return 0.0;
        // A zero base with a negative exponent, such as 0^-2, would be 1/0.
        RaiseZeroDivide();
    }
    // For example, (-8)^3 passes and gives -512, while (-8)^0.5 raises.
    if (base < 0.0 && std::trunc(exponent) != exponent)
        RaiseInvalidOp(); // a negative base has no real non-integer power
    return CheckFinite(std::pow(base, exponent));
}

// With half to even, 2.5 gives 2 and 3.5 gives 4.
qint64 RoundToInt64(double value) {
    // nearbyint rounds half to even in the default rounding mode.
    return ToInt64(std::nearbyint(value));
}

qint64 TruncToInt64(double value) { return ToInt64(std::trunc(value)); }

} // namespace platform
