// The operators and functions of script expressions: their table, and
// what each computes on its values.

#include "scripting/expression_operators.h"

#include "platform/checked_math.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_errors.h"

#include <cmath>
#include <limits>
#include <random>

namespace expression_operators {

// Built once by the static initializer on first call. Operators get levels 1 to 7: comparisons and
// logical operators 1, additive 2, multiplicative 3, `^` and `\` 4, the unary operators 5, element
// 6 and call 7. The table is indexed by the operator character, so every operator symbol must be
// below 256.
const TTables& Tables() {
    static const TTables tables = [] {
        TTables t;
        // Every entry is zeroed first, so any character not listed below gets level 0.
        for (int& l : t.OperatorLevel)
            l = 0;
        for (char16_t c : {u'<', u'=', u'>', kLessEq, kNotEq, kGreaterEq, u'&', u'|', kAndAnd, kOrOr})
            t.OperatorLevel[c] = 1;
        t.OperatorLevel[u'+'] = 2;
        t.OperatorLevel[u'-'] = 2;
        t.OperatorLevel[u'*'] = 3;
        t.OperatorLevel[u'/'] = 3;
        t.OperatorLevel[u'^'] = 4;
        t.OperatorLevel[u'\\'] = 4;
        t.OperatorLevel[kIncrement] = 5;
        t.OperatorLevel[kDecrement] = 5;
        t.OperatorLevel[u'!'] = 5;
        t.OperatorLevel[kElement] = 6;
        t.OperatorLevel[kCall] = 7;
        const char* names[] = {"sin", "cos", "tan",   "arcsin", "arccos", "arctan", "sinh",   "cosh",  "tanh",
                               "exp", "ln",  "log10", "sqrt",   "abs",    "round",  "length", "count", "rand"};
        // Codes are handed out from 1 in the order of `names`, so sin is 1, length 16, count 17
        // and rand 18: the numbers CallFunction switches on.
        int code = 1;
        for (const char* n : names)
            t.Functions.insert(QString::fromLatin1(n), code++);
        return t;
    }();
    return tables;
}

} // namespace expression_operators

using namespace expression_operators;

namespace {

// The numbers of the evaluator's messages (%f: fixed with two decimals, %g:
// general), with a point as every number text of the script language.
QString FormatF(double x) { return QString::number(x, 'f', 2); }
QString FormatG(double x) { return platform::FormatGeneralDot(x, platform::kHostFormat); }

// Seeded once from std::random_device on first use and shared by every call to rand.
std::mt19937_64& RandomGenerator() {
    static std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// A positive base goes through exp(r·ln l) in long double; for example 2^0.5 gives exp(0.5·0.693)
// ≈ 1.414. Other bases are only computed for a whole exponent, where (−2)^3 gives −8 and (−2)^−2
// gives 1/4. Anything else raises.
double Power(double l, double r) {
    if (l > 0)
        return platform::CheckFinite(double(std::exp((long double)r * std::log((long double)l))));
    if (l == 0 && r > 0)
        return 0.0;
    if (r == 0 && l != 0)
        return 1.0;
    if (std::isfinite(r) && double(platform::RoundToInt64(r)) == r) {
        const qint64 n = platform::TruncToInt64(std::fabs(r));
        long double result = 1.0L;
        // Up to 4096 factors are multiplied one by one, and larger counts go through pow. `n` is
        // |r|, so a negative exponent is applied afterwards as a reciprocal.
        if (n <= 4096) {
            for (qint64 i = 0; i < n; ++i)
                result *= l;
        } else {
            result = std::pow((long double)l, (long double)n);
        }
        const double d = platform::CheckFinite(double(result));
        return r < 0 ? platform::CheckedDiv(1.0, d) : d;
    }
    throw EEvalExprError(QStringLiteral("Undefined exponentiation 0^%1").arg(FormatF(r)));
}

// Reads `l` as list text and `r` as an index rounded to the nearest whole number, so 1.6 selects
// item 2. A non-numeric, non-finite or negative index raises, and so does an index past the last
// item. An item whose text reads as a number comes back as a number.
TScriptValue Element(const TScriptValue& l, const TScriptValue& r) {
    double index;
    try {
        index = r.AsFloat();
    } catch (const EConvertError&) {
        throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(r.AsText()));
    }
    if (!std::isfinite(index))
        throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(FormatG(index)));
    const qint64 i = platform::RoundToInt64(index);
    if (i < 0)
        throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(FormatG(index)));
    QString item;
    if (!platform::ReadListTextItem(l.AsText(), i, item))
        throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(i));
    if (const auto number = TScriptValue::TryTextToNumber(item))
        return TScriptValue(*number);
    return TScriptValue(item);
}

// ln(1e35) ≈ 80.6. The tests `!(x < bound)` reject arguments at or above it and also NaN.
const double kHyperbolicBound = std::log(1e35);

} // namespace

// Forces the tables to be built now rather than at the first expression.
void InitExpressionTables() { (void)Tables(); }

// `<`, `>`, `≤` and `≥` compare as floats, while `=` and `≠` go through TScriptValue::Compare. `&`
// and `|` combine 32-bit integers, so 3 & 5 gives 1. `&&`, `||` and `!` give 1 or 0.
TScriptValue ApplyOperator(const TScriptValue& left, const TScriptValue& right, char16_t op) {
    auto flag = [](bool b) { return TScriptValue(qint64(b ? 1 : 0)); };
    switch (op) {
    case u'<': return flag(left.AsFloat() < right.AsFloat());
    case u'>': return flag(left.AsFloat() > right.AsFloat());
    case kLessEq: return flag(left.AsFloat() <= right.AsFloat());
    case kGreaterEq: return flag(left.AsFloat() >= right.AsFloat());
    case u'=': return flag(TScriptValue::Compare(left, right) == 0);
    case kNotEq: return flag(TScriptValue::Compare(left, right) != 0);
    case u'&': return TScriptValue(qint64(left.AsInt32() & right.AsInt32()));
    case u'|': return TScriptValue(qint64(left.AsInt32() | right.AsInt32()));
    case kAndAnd: return flag(left.AsFloat() != 0 && right.AsFloat() != 0);
    case kOrOr: return flag(left.AsFloat() != 0 || right.AsFloat() != 0);
    case u'+': return TScriptValue::Finite(left.AsFloat() + right.AsFloat());
    case u'-': return TScriptValue::Subtract(left, right);
    case u'*': return TScriptValue::Multiply(left, right);
    case u'/': {
        const double r = right.AsFloat();
        if (r == 0)
            throw EEvalExprError(QStringLiteral("Divide by zero attempted"));
        return TScriptValue(platform::CheckedDiv(left.AsFloat(), r));
    }
    case u'^': return TScriptValue(Power(left.AsFloat(), right.AsFloat()));
    // The unary operators read only `right`; `left` is ignored.
    case kIncrement: return TScriptValue::Add(right, TScriptValue(qint64(1)));
    case kDecrement: return TScriptValue::Subtract(right, TScriptValue(qint64(1)));
    case u'!': return flag(right.AsFloat() == 0);
    case kElement: return Element(left, right);
    default: break;
    }
    // '\' is taken as an operator but computes nothing.
    return TScriptValue(qint64(0));
}

// The register, local and global codes read a variable through `data`, with the argument as its
// address. Length (16) and count (17) take the argument as text.
TScriptValue CallFunction(const TScriptValue& code, const TScriptValue& argument, IScriptData& data) {
    const qint64 c = code.AsInteger();
    switch (c) {
    case kRegisterCode: return data.GetDataValue(TOperand(TScriptValue(argument.AsInteger()), otRegister));
    case kLocalCode: return data.GetDataValue(TOperand(TScriptValue(argument.AsInteger()), otLocal));
    case kGlobalCode: return data.GetDataValue(TOperand(TScriptValue(argument.AsInteger()), otReference));
    case 16: return TScriptValue(qint64(argument.AsText().size()));
    case 17: return TScriptValue(qint64(platform::ReadListText(argument.AsText()).size()));
    default: break;
    }
    // The float conversion comes only after the text-taking codes, since their argument need not
    // read as a number.
    const double x = argument.AsFloat();
    using platform::CheckedDiv;
    using platform::CheckedExp;
    using platform::CheckedSqrt;
    using platform::CheckFinite;
    switch (c) {
    case 1: return TScriptValue(CheckFinite(std::sin(x)));
    case 2: return TScriptValue(CheckFinite(std::cos(x)));
    case 3: {
        const double s = std::sin(x), co = std::cos(x);
        // Raises when |cos| is so small that |sin/cos| would reach 1e35.
        if (std::fabs(co) * 1e35 > std::fabs(s))
            return TScriptValue(CheckFinite(s / co));
        throw EEvalExprError(QStringLiteral("numeric overflow computing tangent(%1)").arg(FormatF(x)));
    }
    // arcsin as atan(x/√(1−x²)): for x = 0.5 this is atan(0.5/0.866) ≈ 0.5236.
    case 4: return TScriptValue(std::atan(CheckedDiv(x, CheckedSqrt(1 - x * x))));
    // arccos as atan(√(1−x²)/x), with the same square root as arcsin.
    case 5: return TScriptValue(std::atan(CheckedDiv(CheckedSqrt(1 - x * x), x)));
    case 6: return TScriptValue(CheckFinite(std::atan(x)));
    case 7:
    case 8:
    case 9: {
        if (!(x < kHyperbolicBound)) {
            const char* what = c == 7 ? "sine" : (c == 8 ? "cosine" : "tangent");
            throw EEvalExprError(
                QStringLiteral("Hiperbolic %1 argument too large (%2)").arg(QLatin1String(what), FormatF(x)));
        }
        // sinh is (e^x−e^−x)/2, cosh is (e^x+e^−x)/2, and tanh is their ratio.
        const double ep = CheckedExp(x), em = CheckedExp(-x);
        if (c == 7)
            return TScriptValue(CheckFinite((ep - em) / 2));
        if (c == 8)
            return TScriptValue(CheckFinite((ep + em) / 2));
        return TScriptValue(CheckedDiv(ep - em, ep + em));
    }
    case 10:
        if (!(x < kHyperbolicBound))
            throw EEvalExprError(QStringLiteral("Exponential function argument too large (%1)").arg(FormatF(x)));
        return TScriptValue(CheckedExp(x));
    case 11:
        if (!(x > 0))
            throw EEvalExprError(QStringLiteral("Natural logaritm argument non-positive (%1)").arg(FormatF(x)));
        return TScriptValue(CheckFinite(std::log(x)));
    case 12:
        if (!(x > 0))
            throw EEvalExprError(QStringLiteral("Common logaritm argument non-positive (%1)").arg(FormatF(x)));
        return TScriptValue(CheckFinite(std::log(x) / std::log(10.0)));
    case 13:
        if (!(x >= 0))
            throw EEvalExprError(QStringLiteral("Square root argument negative (%1)").arg(FormatF(x)));
        return TScriptValue(std::sqrt(x));
    case 14:
        // An integer argument stays an integer. The smallest qint64 has no positive counterpart,
        // so it falls through to the float result.
        if (argument.IsInteger() && argument.AsInteger() != std::numeric_limits<qint64>::min())
            return TScriptValue(qint64(std::llabs(argument.AsInteger())));
        return TScriptValue(std::fabs(x));
    case 15: return TScriptValue(platform::RoundToInt64(x));
    // A positive argument is rounded to n and gives a uniform integer in 0..n−1, so rand(6) gives
    // 0 to 5. When n is 1 or less, as for rand(0.3), the result is 0. A zero or negative argument
    // gives a uniform real in [0, 1).
    case 18: {
        if (x > 0) {
            const qint64 n = platform::RoundToInt64(x);
            if (n <= 1)
                return TScriptValue(qint64(0));
            return TScriptValue(std::uniform_int_distribution<qint64>(0, n - 1)(RandomGenerator()));
        }
        return TScriptValue(std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator()));
    }
    default: break;
    }
    // Reached by any code that neither switch handles.
    throw EEvalExprError(QStringLiteral("Internal error: Unknown function code %1").arg(c));
}
