#pragma once
// What the units of the expression evaluator share, and nothing outside them
// uses: the characters of the internal text, the function codes of its
// variable readers, the operator levels and function names, and the
// characters of names and numbers. What the operators and functions
// compute (ApplyOperator, CallFunction) is declared in expression_evaluator.h.

#include "scripting/script_numbers.h"

#include <QChar>
#include <QHash>
#include <QString>

namespace expression_operators {

// Internal operator characters: one symbol per operator (the number paths
// read the same ones).
using script_numbers::kAndAnd;
using script_numbers::kDecrement;
using script_numbers::kGreaterEq;
using script_numbers::kIncrement;
using script_numbers::kLessEq;
using script_numbers::kNotEq;
using script_numbers::kOrOr;
inline constexpr char16_t kCall = 0x83;
inline constexpr char16_t kElement = u'@';

inline constexpr int kRegisterCode = 97;
inline constexpr int kLocalCode = 98;
inline constexpr int kGlobalCode = 99;

struct TTables {
    int OperatorLevel[256];
    QHash<QString, int> Functions;
};

// The operator levels and the function codes (built once, on first use).
const TTables& Tables();

inline bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
inline bool IsLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}
inline bool IsNameStart(QChar c) { return IsLetter(c) || c == QLatin1Char('_'); }
inline bool IsNameChar(QChar c) { return IsNameStart(c) || IsDigit(c); }

} // namespace expression_operators
