#pragma once
#include <QtGlobal>
// Floating-point operations that raise where C++ would silently return NaN or
// infinity: callers rely on a division by zero or an overflow stopping them.

namespace platform {

// Raises EInvalidOp for NaN and EOverflow for an infinity; returns the value otherwise.
double CheckFinite(double value);
double CheckedDiv(double a, double b); // EZeroDivide "Floating point division by zero"
double CheckedLn(double x);            // x == 0: EZeroDivide; x < 0: EInvalidOp
double CheckedLog10(double x);
double CheckedExp(double x);  // EOverflow
double CheckedSqrt(double x); // EInvalidOp below 0
double CheckedPow(double base, double exponent);
// Round half to even, raising EInvalidOp when the value does not fit 64 bits.
qint64 RoundToInt64(double value);
// Delphi Trunc, raising EInvalidOp outside 64 bits.
qint64 TruncToInt64(double value);

} // namespace platform
