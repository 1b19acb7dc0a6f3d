#pragma once
// The expression operators on two numbers, as the evaluator's general path
// computes them, for the paths that take numbers only: the evaluator's
// number code and the machine's steps that compute `i + 1` or `n < 2` in
// place. Whatever could raise (a zero divisor, a result that is not
// finite) or is not a number operation answers false: the caller then
// takes the general path, which computes it afresh and raises there.

#include "scripting/script_value.h"

#include <cmath>

namespace script_numbers {

// The evaluator's internal operator characters.
inline constexpr char16_t kLessEq = 0xBC;
inline constexpr char16_t kNotEq = 0xBD;
inline constexpr char16_t kGreaterEq = 0xBE;
inline constexpr char16_t kAndAnd = 0xA6;
inline constexpr char16_t kOrOr = 0xFC;
inline constexpr char16_t kIncrement = 0xAB;
inline constexpr char16_t kDecrement = 0xAD;

// The operators these paths compute, dense for a jump table; noNone: no
// operator (an operand alone), noOther: any other (the general path).
enum TNumberOp : quint8 {
    noAdd,
    noSubtract,
    noMultiply,
    noDivide,
    noLess,
    noGreater,
    noLessEq,
    noGreaterEq,
    noEqual,
    noNotEqual,
    noAnd,
    noOr,
    noIncrement,
    noDecrement,
    noNot,
    noOther,
    noNone,
};

constexpr TNumberOp NumberOp(char16_t op) {
    switch (op) {
    case u'+': return noAdd;
    case u'-': return noSubtract;
    case u'*': return noMultiply;
    case u'/': return noDivide;
    case u'<': return noLess;
    case u'>': return noGreater;
    case kLessEq: return noLessEq;
    case kGreaterEq: return noGreaterEq;
    case u'=': return noEqual;
    case kNotEq: return noNotEqual;
    case kAndAnd: return noAnd;
    case kOrOr: return noOr;
    case kIncrement: return noIncrement;
    case kDecrement: return noDecrement;
    case u'!': return noNot;
    case 0: return noNone;
    default: return noOther;
    }
}

// An integer or floating value without text and without a destructor.
struct TNumber {
    bool IsInteger;
    union {
        qint64 I;
        double D;
    };
    [[gnu::always_inline]] double AsFloat() const { return IsInteger ? double(I) : D; }
    void SetInteger(qint64 v) {
        IsInteger = true;
        I = v;
    }
    void SetFloat(double v) {
        IsInteger = false;
        D = v;
    }
    int Sign() const {
        if (IsInteger)
            return I < 0 ? -1 : (I > 0 ? 1 : 0);
        return D < 0 ? -1 : (D > 0 ? 1 : 0);
    }
    TScriptValue Value() const { return IsInteger ? TScriptValue(I) : TScriptValue(D); }
};

// False for an empty value and a text.
[[gnu::always_inline]] inline bool LoadNumber(const TScriptValue& v, TNumber& n) {
    if (v.IsInteger()) {
        n.SetInteger(v.AsInteger());
        return true;
    }
    if (v.IsFloating()) {
        n.SetFloat(v.AsFloat());
        return true;
    }
    return false;
}

// left := left op right; false for noOther and noNone.
[[gnu::always_inline]] inline bool CombineNumbers(TNumber& left, const TNumber& right, TNumberOp op) {
    auto flag = [&left](bool b) __attribute__((always_inline)) {
        left.SetInteger(b ? 1 : 0);
        return true;
    };
    const bool integers = left.IsInteger && right.IsInteger;
    double d;
    switch (op) {
    case noAdd: d = left.AsFloat() + right.AsFloat(); break;
    case noSubtract:
        if (integers) {
            qint64 v;
            if (!__builtin_sub_overflow(left.I, right.I, &v)) {
                left.I = v;
                return true;
            }
        }
        d = left.AsFloat() - right.AsFloat();
        break;
    case noMultiply:
        if (integers) {
            qint64 v;
            if (!__builtin_mul_overflow(left.I, right.I, &v)) {
                left.I = v;
                return true;
            }
        }
        d = left.AsFloat() * right.AsFloat();
        break;
    case noDivide: {
        const double r = right.AsFloat();
        if (r == 0)
            return false;
        d = left.AsFloat() / r;
        break;
    }
    case noLess: return flag(left.AsFloat() < right.AsFloat());
    case noGreater: return flag(left.AsFloat() > right.AsFloat());
    case noLessEq: return flag(left.AsFloat() <= right.AsFloat());
    case noGreaterEq: return flag(left.AsFloat() >= right.AsFloat());
    case noEqual: return flag(integers ? left.I == right.I : left.AsFloat() == right.AsFloat());
    case noNotEqual: return flag(integers ? left.I != right.I : left.AsFloat() != right.AsFloat());
    case noAnd: return flag(left.AsFloat() != 0 && right.AsFloat() != 0);
    case noOr: return flag(left.AsFloat() != 0 || right.AsFloat() != 0);
    case noIncrement:
    case noDecrement:
        if (right.IsInteger) {
            qint64 v;
            if (!__builtin_add_overflow(right.I, op == noIncrement ? 1 : -1, &v)) {
                left.SetInteger(v);
                return true;
            }
        }
        d = right.AsFloat() + (op == noIncrement ? 1.0 : -1.0);
        break;
    case noNot: return flag(right.AsFloat() == 0);
    default: return false;
    }
    if (!std::isfinite(d)) [[unlikely]]
        return false;
    left.SetFloat(d);
    return true;
}

} // namespace script_numbers
