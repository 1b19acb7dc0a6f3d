#include "scripting/expression_evaluator.h"

#include "platform/checked_math.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "scripting/script_errors.h"
#include "scripting/script_instructions.h"
#include "scripting/script_numbers.h"

#include <QHash>
#include <QVarLengthArray>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>

namespace {

// Internal operator characters: one symbol per operator.
constexpr char16_t kLessEq = 0xBC;
constexpr char16_t kNotEq = 0xBD;
constexpr char16_t kGreaterEq = 0xBE;
constexpr char16_t kAndAnd = 0xA6;
constexpr char16_t kOrOr = 0xFC;
constexpr char16_t kIncrement = 0xAB;
constexpr char16_t kDecrement = 0xAD;
constexpr char16_t kCall = 0x83;
constexpr char16_t kElement = u'@';

constexpr int kParenthesisWeight = 7;
constexpr int kNoOperator = std::numeric_limits<int>::min();

constexpr int kRegisterCode = 97;
constexpr int kLocalCode = 98;
constexpr int kGlobalCode = 99;

struct TTables {
    int OperatorLevel[256];
    QHash<QString, int> Functions;
};

const TTables& Tables() {
    static const TTables tables = [] {
        TTables t;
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
        int code = 1;
        for (const char* n : names)
            t.Functions.insert(QString::fromLatin1(n), code++);
        return t;
    }();
    return tables;
}

inline bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
inline bool IsLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}
inline bool IsNameStart(QChar c) { return IsLetter(c) || c == QLatin1Char('_'); }
inline bool IsNameChar(QChar c) { return IsNameStart(c) || IsDigit(c); }

// The numbers of the evaluator's messages (%f: fixed with two decimals, %g:
// general), with a point as every number text of the script language.
QString FormatF(double x) { return QString::number(x, 'f', 2); }
QString FormatG(double x) { return platform::FormatGeneralDot(x, platform::kHostFormat); }

void CheckBuffer(const QString& text) {
    if (text.size() > kExpressionBufferSize)
        throw EWizScriptCompileError(
            QStringLiteral("Expression too long (more than %1 characters): %2").arg(kExpressionBufferSize).arg(text));
}

void ReplaceAll(QString& text, const QString& from, const QString& to) {
    // Most expressions hold few of the operators: look before replacing.
    if (!text.contains(from))
        return;
    text.replace(from, to);
    CheckBuffer(text);
}

std::mt19937_64& RandomGenerator() {
    static std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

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

const double kHyperbolicBound = std::log(1e35);

} // namespace

void InitExpressionTables() { (void)Tables(); }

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
    case kIncrement: return TScriptValue::Add(right, TScriptValue(qint64(1)));
    case kDecrement: return TScriptValue::Subtract(right, TScriptValue(qint64(1)));
    case u'!': return flag(right.AsFloat() == 0);
    case kElement: return Element(left, right);
    default: break;
    }
    // '\' is taken as an operator but computes nothing.
    return TScriptValue(qint64(0));
}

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
        if (std::fabs(co) * 1e35 > std::fabs(s))
            return TScriptValue(CheckFinite(s / co));
        throw EEvalExprError(QStringLiteral("numeric overflow computing tangent(%1)").arg(FormatF(x)));
    }
    case 4: return TScriptValue(std::atan(CheckedDiv(x, CheckedSqrt(1 - x * x))));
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
        if (argument.IsInteger() && argument.AsInteger() != std::numeric_limits<qint64>::min())
            return TScriptValue(qint64(std::llabs(argument.AsInteger())));
        return TScriptValue(std::fabs(x));
    case 15: return TScriptValue(platform::RoundToInt64(x));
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
    throw EEvalExprError(QStringLiteral("Internal error: Unknown function code %1").arg(c));
}

// ---------------------------------------------------------------- compiling

namespace {

// The rewrite as its passes, each over the whole text: kept for texts that
// could outgrow the buffer on the way, whose error names the text as it
// stood at that pass.
QString RewriteByPasses(const QString& text) {
    QString t = text;
    CheckBuffer(t);
    bool present[128] = {};
    for (QChar c : t) {
        if (c.unicode() < 128)
            present[c.unicode()] = true;
    }
    auto has = [&](char c) { return present[int(c)]; };
    if (has('='))
        ReplaceAll(t, QStringLiteral("=="), QStringLiteral("="));
    if (has('['))
        ReplaceAll(t, QStringLiteral("["), QStringLiteral("@("));
    if (has(']'))
        ReplaceAll(t, QStringLiteral("]"), QStringLiteral(")"));
    if (has('<') && has('='))
        ReplaceAll(t, QStringLiteral("<="), QString(QChar(kLessEq)));
    if (has('!') && has('='))
        ReplaceAll(t, QStringLiteral("!="), QString(QChar(kNotEq)));
    if (has('>') && has('='))
        ReplaceAll(t, QStringLiteral(">="), QString(QChar(kGreaterEq)));
    if (has('&'))
        ReplaceAll(t, QStringLiteral("&&"), QString(QChar(kAndAnd)));
    if (has('|'))
        ReplaceAll(t, QStringLiteral("||"), QString(QChar(kOrOr)));
    if (has('!'))
        ReplaceAll(t, QStringLiteral("!"), QStringLiteral("0!"));
    if (has('+'))
        ReplaceAll(t, QStringLiteral("++"), QStringLiteral("0") + QChar(kIncrement));
    if (has('-'))
        ReplaceAll(t, QStringLiteral("--"), QStringLiteral("0") + QChar(kDecrement));
    if (!t.startsWith(QLatin1Char('@'))) {
        t.remove(QLatin1Char(' '));
        t.remove(QLatin1Char('\t'));
    }
    return t;
}

using TTextBuffer = QVarLengthArray<char16_t, 256>;

// The same rewrite in one pass. Each pass replaces neighbouring characters,
// and only "==" makes a pattern for a later pass (a run of k "=" becomes
// ceil(k/2) of them, the first of which pairs with a "<", "!" or ">" before
// the run). Answers false when the text could outgrow the buffer on the way.
bool RewriteInOnePass(QStringView s, TTextBuffer& out) {
    const qsizetype n = s.size();
    if (n > kExpressionBufferSize / 2) {
        // Only "[" and a lone "!" make the text longer, by one each.
        qsizetype bound = n;
        for (QChar c : s)
            bound += c == QLatin1Char('[') || c == QLatin1Char('!');
        if (bound > kExpressionBufferSize)
            return false;
    }
    const bool keepBlanks = n > 0 && (s[0] == QLatin1Char('[') || s[0] == QLatin1Char('@'));
    auto put = [&](char16_t c) {
        if (keepBlanks || (c != u' ' && c != u'\t'))
            out.append(c);
    };
    auto equalsRun = [&](qsizetype from) {
        qsizetype k = 0;
        while (from + k < n && s[from + k] == QLatin1Char('='))
            ++k;
        return k;
    };
    for (qsizetype i = 0; i < n;) {
        const char16_t c = s[i].unicode();
        const char16_t next = i + 1 < n ? s[i + 1].unicode() : 0;
        switch (c) {
        case u'=': {
            const qsizetype k = equalsRun(i);
            for (qsizetype e = 0; e < (k + 1) / 2; ++e)
                put(u'=');
            i += k;
            continue;
        }
        case u'<':
        case u'>':
        case u'!':
            if (next == u'=') {
                const qsizetype k = equalsRun(i + 1);
                put(c == u'<' ? kLessEq : (c == u'>' ? kGreaterEq : kNotEq));
                for (qsizetype e = 1; e < (k + 1) / 2; ++e)
                    put(u'=');
                i += 1 + k;
                continue;
            }
            if (c == u'!')
                put(u'0');
            put(c);
            break;
        case u'[':
            put(kElement);
            put(u'(');
            break;
        case u']': put(u')'); break;
        case u'&':
        case u'|':
        case u'+':
        case u'-':
            if (next == c) {
                if (c == u'&' || c == u'|') {
                    put(c == u'&' ? kAndAnd : kOrOr);
                } else {
                    put(u'0');
                    put(c == u'+' ? kIncrement : kDecrement);
                }
                i += 2;
                continue;
            }
            put(c);
            break;
        default: put(c); break;
        }
        ++i;
    }
    return true;
}

int FunctionCode(QStringView name) {
    static const char* const kNames[] = {"sin",  "cos",  "tan",   "arcsin", "arccos", "arctan",
                                         "sinh", "cosh", "tanh",  "exp",    "ln",     "log10",
                                         "sqrt", "abs",  "round", "length", "count",  "rand"};
    if (name.size() < 2 || name.size() > 6 || name[0].unicode() > u'z' || name[0].unicode() < u'a')
        return 0;
    for (int code = 1; code <= 18; ++code) {
        if (name == QLatin1StringView(kNames[code - 1]))
            return code;
    }
    return 0;
}

// Binds the names of a rewritten text: functions to their codes, variables
// to their readers. Answers false when the text could outgrow the buffer
// on the way (or an address reads as a name), so the passes must redo it.
bool BindNames(QStringView t, IScriptData& data, QString& out) {
    const qsizetype n = t.size();
    out.reserve(n + 16);
    for (qsizetype i = 0; i < n;) {
        const QChar c = t[i];
        const bool exponent = (c == QLatin1Char('e') || c == QLatin1Char('E')) && i > 0 && IsDigit(t[i - 1]);
        if (!IsNameStart(c) || exponent) {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && IsNameChar(t[end]))
            ++end;
        const QStringView name = t.mid(i, end - i);
        if (const int function = FunctionCode(name)) {
            if (end >= n)
                throw EWizScriptCompileError(
                    QStringLiteral("unexpected end of line while looking for arguments to function %1").arg(name));
            if (t[end] != QLatin1Char('('))
                throw EWizScriptCompileError(QStringLiteral("missing argument to function %1").arg(name));
            out.append(QLatin1Char(char('0' + function / 10)));
            out.append(QLatin1Char(char('0' + function % 10)));
            out.append(QChar(kCall));
        } else {
            // The name is looked up only, never kept: no copy of it.
            const TOperand operand = data.GetData(QString::fromRawData(name.data(), name.size()));
            const char* code;
            switch (operand.OType) {
            case otReference: code = "99"; break;
            case otLocal: code = "98"; break;
            case otRegister: code = "97"; break;
            default:
                throw EEvalExprError(QStringLiteral("Internal error: Not a reference in expression (%1)").arg(name));
            }
            const QString address = operand.Value.AsText();
            for (QChar a : address) {
                if (IsNameStart(a))
                    return false;
            }
            out.append(QLatin1StringView(code));
            out.append(QChar(kCall));
            out.append(QLatin1Char('('));
            out.append(address);
            out.append(QLatin1Char(')'));
        }
        i = end;
        if (out.size() + (n - i) > kExpressionBufferSize)
            return false;
    }
    return true;
}

} // namespace

QString CompileExpressionText(QStringView text, IScriptData& data) {
    TTextBuffer rewritten;
    QString t;
    QStringView view;
    if (RewriteInOnePass(text, rewritten)) {
        view = QStringView(rewritten.constData(), rewritten.size());
    } else {
        t = RewriteByPasses(text.toString());
        view = t;
    }
    if (view.isEmpty())
        throw EEvalExprError(QStringLiteral("Null expression"));
    if (view.count(QLatin1Char('(')) != view.count(QLatin1Char(')')))
        throw EWizScriptCompileError(QStringLiteral("Unmatched parentheses in %1").arg(view));
    QString bound;
    if (BindNames(view, data, bound))
        return bound;

    // The passes over the whole text, binding as they go.
    const TTables& tables = Tables();
    t = view.toString();
    int i = 0;
    while (i < t.size()) {
        const QChar c = t[i];
        const bool exponent = (c == QLatin1Char('e') || c == QLatin1Char('E')) && i > 0 && IsDigit(t[i - 1]);
        if (!IsNameStart(c) || exponent) {
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < t.size() && IsNameChar(t[end]))
            ++end;
        const QString name = t.mid(i, end - i);
        QString replacement;
        const auto function = tables.Functions.constFind(name);
        if (function != tables.Functions.constEnd()) {
            if (end >= t.size())
                throw EWizScriptCompileError(
                    QStringLiteral("unexpected end of line while looking for arguments to function %1").arg(name));
            if (t[end] != QLatin1Char('('))
                throw EWizScriptCompileError(QStringLiteral("missing argument to function %1").arg(name));
            replacement = QStringLiteral("%1").arg(function.value(), 2, 10, QLatin1Char('0')) + QChar(kCall);
        } else {
            const TOperand operand = data.GetData(name);
            int code;
            switch (operand.OType) {
            case otReference: code = kGlobalCode; break;
            case otLocal: code = kLocalCode; break;
            case otRegister: code = kRegisterCode; break;
            default:
                throw EEvalExprError(QStringLiteral("Internal error: Not a reference in expression (%1)").arg(name));
            }
            const QString address = operand.Value.AsText();
            replacement += QLatin1String(code == kGlobalCode ? "99" : (code == kLocalCode ? "98" : "97"));
            replacement += QChar(kCall);
            replacement += QLatin1Char('(');
            replacement += address;
            replacement += QLatin1Char(')');
        }
        t.replace(i, end - i, replacement);
        CheckBuffer(t);
        // Go on right after the inserted call character.
        i += replacement.indexOf(QChar(kCall)) + 1;
    }
    return t;
}

std::shared_ptr<const TCompiledExpression> CompileExpression(QStringView text, IScriptData& data) {
    return std::make_shared<const TCompiledExpression>(CompileExpressionText(text, data));
}

// ---------------------------------------------------------- evaluation form

// Parses an internal text into postfix code. Operator levels: the table's
// level plus 7 per open parenthesis; a range of the text is cut at all
// operators of its lowest level, which apply from left to right; a range
// without operators is a number, its outer parentheses dropped. The ranges
// are found by one pass over the operators with a stack (an operator waits
// while the next one binds tighter), into a small tree kept on the stack of
// this builder, which then folds constants and is flattened.
class TExpressionBuilder {
public:
    explicit TExpressionBuilder(TCompiledExpression& target) : m_Target(target) {}
    void Build(QStringView text);

private:
    enum class TKind : quint8 { Number, Error, Chain, Call, Read };
    using TErrorKind = TCompiledExpression::TErrorKind;
    using TOpCode = TCompiledExpression::TOpCode;
    struct TNode {
        TKind Kind = TKind::Number;
        TErrorKind Error = TErrorKind::NullAnsiString;
        TOperandType ReadType = otNumber;
        int Level = 0;      // Chain: the level of its operators
        int First = -1;     // Chain: first operand; Call: the argument
        int Links = 0;      // Chain: the (operator, operand) pairs after the first
        int FirstLink = -1; // Chain: index in m_Links
        int LastLink = -1;  // Chain: index in m_Links
        int Code = 0;       // Call: function code
        int TextFrom = 0;   // Error: the offending text in m_Text
        int TextLength = 0; // Error
        qint64 Address = 0; // Read
        TScriptValue Value; // Number
    };
    struct TLink {
        char16_t Op = 0;
        int Piece = -1;
        int Next = -1;
    };

    int Add(TNode node) {
        m_Nodes.append(std::move(node));
        return int(m_Nodes.size()) - 1;
    }
    int AddNumber(int from, int to);
    void Reduce(char16_t op, int level);
    int Fold(int node);
    void Flatten(int node, int depth);
    bool EmitLeaf(const TNode& node, char16_t combine);
    void Emit(TOpCode code, int argument = 0, int index = 0, char16_t op = 0) {
        TCompiledExpression::TOp o;
        o.Code = code;
        o.Argument = argument;
        o.Index = index;
        o.Operator = op;
        m_Target.m_Code.push_back(o);
    }

    TCompiledExpression& m_Target;
    QVarLengthArray<char16_t, 256> m_Text; // the text, a "0" before each '-' that starts an operand
    QVarLengthArray<int, 256> m_Level;     // operator level per character, kNoOperator elsewhere
    QVarLengthArray<TNode, 32> m_Nodes;
    QVarLengthArray<TLink, 32> m_Links;
    QVarLengthArray<int, 32> m_Operands; // nodes waiting for their operator
};

int TExpressionBuilder::AddNumber(int from, int to) {
    TNode n;
    int b = from, e = to;
    while (b < e && m_Text[b] == u'(')
        ++b;
    while (e > b && m_Text[e - 1] == u')')
        --e;
    const QStringView rest(m_Text.constData() + b, e - b);
    if (rest.isEmpty()) {
        n.Kind = TKind::Error;
        n.Error = TErrorKind::NullAnsiString;
        return Add(std::move(n));
    }
    // Digits alone (most numbers of a script): exact in an integer.
    if (rest.size() <= 15) {
        qint64 whole = 0;
        qsizetype k = 0;
        while (k < rest.size() && IsDigit(rest[k]))
            whole = whole * 10 + (rest[k++].unicode() - u'0');
        if (k == rest.size()) {
            n.Value = TScriptValue(double(whole));
            return Add(std::move(n));
        }
    }
    // digits [. digits] [e [-] digits], built digit by digit.
    int i = 0;
    long double value = 0;
    int mantissaDigits = 0;
    while (i < rest.size() && IsDigit(rest[i])) {
        value = value * 10 + (rest[i].unicode() - u'0');
        ++i;
        ++mantissaDigits;
    }
    bool ok = true;
    if (i < rest.size() && rest[i] == QLatin1Char('.')) {
        ++i;
        const int first = i;
        while (i < rest.size() && IsDigit(rest[i]))
            ++i;
        long double fraction = 0;
        for (int k = i - 1; k >= first; --k)
            fraction = (fraction + (rest[k].unicode() - u'0')) / 10;
        value += fraction;
        mantissaDigits += i - first;
    }
    ok = mantissaDigits > 0;
    if (ok && i < rest.size() && rest[i] == QLatin1Char('e')) {
        ++i;
        bool negative = false;
        if (i < rest.size() && rest[i] == QLatin1Char('-')) {
            negative = true;
            ++i;
        }
        const int first = i;
        qint64 exponent = 0;
        while (i < rest.size() && IsDigit(rest[i])) {
            exponent = std::min<qint64>(exponent * 10 + (rest[i].unicode() - u'0'), 100000);
            ++i;
        }
        ok = i > first;
        for (qint64 k = 0; ok && k < exponent && value != 0 && std::isfinite(double(value)); ++k)
            value = negative ? value / 10 : value * 10;
    }
    const double d = double(value);
    if (!ok || i != rest.size() || !std::isfinite(d)) {
        n.Kind = TKind::Error;
        n.Error = !ok || i != rest.size() ? TErrorKind::InvalidNumber : TErrorKind::Overflow;
        n.TextFrom = b;
        n.TextLength = e - b;
        return Add(std::move(n));
    }
    n.Value = TScriptValue(d);
    return Add(std::move(n));
}

// The top two operands combined by `op`: a chain of that level goes on
// (operators of one level in a range form one chain), else a chain starts.
void TExpressionBuilder::Reduce(char16_t op, int level) {
    const int right = m_Operands.back();
    m_Operands.pop_back();
    const int left = m_Operands.back();
    m_Links.append(TLink{op, right, -1});
    const int link = int(m_Links.size()) - 1;
    TNode& l = m_Nodes[left];
    if (l.Kind == TKind::Chain && l.Level == level) {
        m_Links[l.LastLink].Next = link;
        l.LastLink = link;
        ++l.Links;
        return;
    }
    TNode chain;
    chain.Kind = TKind::Chain;
    chain.Level = level;
    chain.First = left;
    chain.Links = 1;
    chain.FirstLink = chain.LastLink = link;
    m_Operands.back() = Add(std::move(chain));
}

// Folds bottom-up: a function code or variable reader with constant
// operands is resolved now, as is a sum or difference of two numbers (the
// offsets of parameters: 0-3).
int TExpressionBuilder::Fold(int index) {
    if (m_Nodes[index].Kind != TKind::Chain)
        return index;
    m_Nodes[index].First = Fold(m_Nodes[index].First);
    for (int k = m_Nodes[index].FirstLink; k >= 0; k = m_Links[k].Next)
        m_Links[k].Piece = Fold(m_Links[k].Piece);
    const TNode& chain = m_Nodes[index];
    if (chain.Links != 1)
        return index;
    const TLink& link = m_Links[chain.FirstLink];
    const TNode& first = m_Nodes[chain.First];
    const TNode& second = m_Nodes[link.Piece];
    if (link.Op == kCall && first.Kind == TKind::Number) {
        const qint64 code = first.Value.AsInteger();
        if ((code == kGlobalCode || code == kLocalCode || code == kRegisterCode) && second.Kind == TKind::Number) {
            TNode read;
            read.Kind = TKind::Read;
            read.Address = second.Value.AsInteger();
            read.ReadType = code == kGlobalCode ? otReference : (code == kLocalCode ? otLocal : otRegister);
            return Add(std::move(read));
        }
        TNode call;
        call.Kind = TKind::Call;
        call.Code = int(std::clamp<qint64>(code, -1, 1000));
        call.First = link.Piece;
        return Add(std::move(call));
    }
    if ((link.Op == u'-' || link.Op == u'+') && first.Kind == TKind::Number && second.Kind == TKind::Number) {
        try {
            TNode folded;
            folded.Value = ApplyOperator(first.Value, second.Value, link.Op);
            return Add(std::move(folded));
        } catch (const Exception&) {
            // Left to fail when evaluated.
        }
    }
    return index;
}

// `depth`: values on the stack before this node's code runs.
void TExpressionBuilder::Flatten(int index, int depth) {
    m_Target.m_MaxDepth = std::max(m_Target.m_MaxDepth, depth + 1);
    const TNode& n = m_Nodes[index];
    switch (n.Kind) {
    case TKind::Number:
    case TKind::Read: EmitLeaf(n, 0); return;
    case TKind::Call: {
        const int code = n.Code;
        Flatten(n.First, depth);
        Emit(TOpCode::Call, code);
        return;
    }
    case TKind::Chain: {
        Flatten(n.First, depth);
        for (int k = n.FirstLink; k >= 0; k = m_Links[k].Next) {
            const TLink link = m_Links[k];
            if (link.Op != kCall && EmitLeaf(m_Nodes[link.Piece], link.Op))
                continue;
            Flatten(link.Piece, depth + 1);
            if (link.Op == kCall)
                Emit(TOpCode::CallDynamic);
            else
                Emit(TOpCode::Binary, 0, 0, link.Op);
        }
        return;
    }
    case TKind::Error:
        m_Target.m_Texts.push_back(
            n.TextLength > 0 ? QString(reinterpret_cast<const QChar*>(m_Text.constData() + n.TextFrom), n.TextLength)
                             : QString());
        Emit(TOpCode::Fail, int(n.Error), int(m_Target.m_Texts.size()) - 1);
        return;
    }
}

bool TExpressionBuilder::EmitLeaf(const TNode& n, char16_t combine) {
    const bool push = combine == 0;
    if (n.Kind == TKind::Number) {
        m_Target.m_Constants.push_back(n.Value);
        Emit(push ? TOpCode::Constant : TOpCode::BinaryConstant, int(m_Target.m_Constants.size()) - 1, 0, combine);
        return true;
    }
    if (n.Kind != TKind::Read)
        return false;
    const qint64 v = n.Address;
    TOpCode code;
    if (n.ReadType == otReference && v >= 0 && v < kDataSlots)
        code = push ? TOpCode::ReadGlobal : TOpCode::BinaryGlobal;
    else if (n.ReadType == otLocal && v != -1 && v != -2 && v > -kStackSlots && v < kStackSlots)
        code = push ? TOpCode::ReadLocal : TOpCode::BinaryLocal;
    else if (n.ReadType == otRegister && (v == 0 || v == 1))
        code = push ? TOpCode::ReadRegister : TOpCode::BinaryRegister;
    else if (push)
        code = TOpCode::ReadOther;
    else
        return false;
    m_Target.m_Operands.emplace_back(TScriptValue(v), n.ReadType);
    Emit(code, code == TOpCode::ReadOther ? 0 : int(v), int(m_Target.m_Operands.size()) - 1, combine);
    return true;
}

void TExpressionBuilder::Build(QStringView text) {
    if (text.isEmpty()) {
        TNode n;
        n.Kind = TKind::Error;
        n.Error = TErrorKind::NullExpression;
        Flatten(Add(std::move(n)), 0);
        return;
    }
    // A '-' that starts an operand gets a 0 before it: it subtracts at the
    // level of the subtraction (2 * -3 is 2 * 0 - 3). A '-' right after an
    // 'e' that follows a digit or '.' is the sign of an exponent.
    const int* const levels = Tables().OperatorLevel;
    auto levelOf = [levels](char16_t c) { return c < 256 ? levels[c] : 0; };
    int depth = 0;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        const qsizetype size = m_Text.size();
        if (c == u'-') {
            const char16_t before = size > 0 ? m_Text[size - 1] : 0;
            if (size == 0 || levelOf(before) != 0 || before == u'(') {
                m_Text.append(u'0');
                m_Level.append(kNoOperator);
            } else if (size >= 2 && before == u'e' && (IsDigit(QChar(m_Text[size - 2])) || m_Text[size - 2] == u'.')) {
                m_Text.append(c);
                m_Level.append(kNoOperator);
                continue;
            }
        }
        m_Text.append(c);
        if (const int level = levelOf(c)) {
            m_Level.append(level + depth);
            continue;
        }
        m_Level.append(kNoOperator);
        if (c == u'(')
            depth += kParenthesisWeight;
        else if (c == u')')
            depth -= kParenthesisWeight;
    }
    // A '-' with a level never starts a range: one after an operator or at
    // the start got its 0 above.
    struct TWaiting {
        char16_t Op;
        int Level;
    };
    QVarLengthArray<TWaiting, 32> waiting;
    int start = 0;
    const int n = int(m_Text.size());
    for (int p = 0; p < n; ++p) {
        const int level = m_Level[p];
        if (level == kNoOperator)
            continue;
        m_Operands.append(AddNumber(start, p));
        while (!waiting.isEmpty() && waiting.back().Level >= level) {
            Reduce(waiting.back().Op, waiting.back().Level);
            waiting.pop_back();
        }
        waiting.append(TWaiting{m_Text[p], level});
        start = p + 1;
    }
    m_Operands.append(AddNumber(start, n));
    while (!waiting.isEmpty()) {
        Reduce(waiting.back().Op, waiting.back().Level);
        waiting.pop_back();
    }
    const int root = Fold(m_Operands.back());
    m_Target.m_Code.reserve(size_t(m_Nodes.size())); // an operation per node at most
    int numbers = 0, reads = 0;
    for (const TNode& node : m_Nodes) {
        numbers += node.Kind == TKind::Number;
        reads += node.Kind == TKind::Read;
    }
    m_Target.m_Constants.reserve(size_t(numbers));
    m_Target.m_Operands.reserve(size_t(reads));
    Flatten(root, 0);
}

TCompiledExpression::TCompiledExpression(const QString& internalText) : m_sText(internalText) {
    TExpressionBuilder(*this).Build(internalText);
    auto isLeaf = [](TOpCode c) {
        return c == TOpCode::Constant || c == TOpCode::ReadGlobal || c == TOpCode::ReadLocal ||
               c == TOpCode::ReadRegister || c == TOpCode::ReadOther;
    };
    auto isLeafOperator = [](TOpCode c) {
        return c == TOpCode::BinaryConstant || c == TOpCode::BinaryGlobal || c == TOpCode::BinaryLocal ||
               c == TOpCode::BinaryRegister;
    };
    m_bLeafExpression = (m_Code.size() == 1 && isLeaf(m_Code[0].Code)) ||
                        (m_Code.size() == 2 && isLeaf(m_Code[0].Code) && isLeafOperator(m_Code[1].Code));
    PrepareRun();
}

void TCompiledExpression::Raise(const TOp& op) const {
    switch (TErrorKind(op.Argument)) {
    case TErrorKind::NullExpression: throw EEvalExprError(QStringLiteral("Null expression"));
    case TErrorKind::NullAnsiString: throw EEvalExprError(QStringLiteral("Null AnsiString"));
    case TErrorKind::InvalidNumber:
        throw EEvalExprError(QStringLiteral("Invalid number syntax: %1").arg(m_Texts[size_t(op.Index)]));
    case TErrorKind::Overflow: break;
    }
    throw EOverflow(QStringLiteral("Floating point overflow"));
}

namespace {

// The values of one evaluation, constructed as they are pushed; whatever is
// left is destroyed also when an operation raises.
class TValueStack {
public:
    explicit TValueStack(TScriptValue* storage) : m_Slots(storage) {}
    ~TValueStack() {
        for (int i = 0; i < m_Top; ++i)
            m_Slots[i].~TScriptValue();
    }
    TValueStack(const TValueStack&) = delete;
    TValueStack& operator=(const TValueStack&) = delete;

    void Push(const TScriptValue& v) {
        new (&m_Slots[m_Top]) TScriptValue(v);
        ++m_Top;
    }
    void Push(TScriptValue&& v) {
        new (&m_Slots[m_Top]) TScriptValue(std::move(v));
        ++m_Top;
    }
    TScriptValue& Top() { return m_Slots[m_Top - 1]; }
    TScriptValue& Below() { return m_Slots[m_Top - 2]; }
    void Drop() {
        --m_Top;
        m_Slots[m_Top].~TScriptValue();
    }

private:
    TScriptValue* m_Slots;
    int m_Top = 0;
};

// The operators on two numbers without a call; anything else (a text, an
// error to raise) takes ApplyOperator, which computes it again and raises.
[[gnu::always_inline]] inline void Combine(TScriptValue& left, const TScriptValue& right, char16_t op) {
    if (!left.IsText() && !right.IsText()) {
        const bool integers = left.IsInteger() && right.IsInteger();
        const double l = left.AsFloat(), r = right.AsFloat();
        double d;
        switch (op) {
        case u'+': d = l + r; break;
        case u'-':
            if (integers) {
                qint64 v;
                if (!__builtin_sub_overflow(left.AsInteger(), right.AsInteger(), &v)) {
                    left.SetNumberInPlace(v);
                    return;
                }
            }
            d = l - r;
            break;
        case u'*':
            if (integers) {
                qint64 v;
                if (!__builtin_mul_overflow(left.AsInteger(), right.AsInteger(), &v)) {
                    left.SetNumberInPlace(v);
                    return;
                }
            }
            d = l * r;
            break;
        case u'/':
            if (r == 0)
                d = std::numeric_limits<double>::quiet_NaN();
            else
                d = l / r;
            break;
        case u'<': left.SetNumberInPlace(qint64(l < r ? 1 : 0)); return;
        case u'>': left.SetNumberInPlace(qint64(l > r ? 1 : 0)); return;
        case kLessEq: left.SetNumberInPlace(qint64(l <= r ? 1 : 0)); return;
        case kGreaterEq: left.SetNumberInPlace(qint64(l >= r ? 1 : 0)); return;
        default: d = std::numeric_limits<double>::quiet_NaN(); break;
        }
        if (std::isfinite(d)) [[likely]] {
            left.SetNumberInPlace(d);
            return;
        }
    }
    left = ApplyOperator(left, right, op);
}

} // namespace

[[gnu::always_inline]] inline const TScriptValue* TCompiledExpression::LeafValue(const TOp& op,
                                                                                 const TScriptMemory* memory) const {
    switch (op.Code) {
    case TOpCode::Constant:
    case TOpCode::BinaryConstant: return &m_Constants[size_t(op.Argument)];
    case TOpCode::ReadGlobal:
    case TOpCode::BinaryGlobal: return memory ? &memory->Data[op.Argument] : nullptr;
    case TOpCode::ReadLocal:
    case TOpCode::BinaryLocal:
        if (memory) {
            const qint64 slot = qint64(*memory->BasePtr) + op.Argument;
            if (slot >= 0 && slot < memory->StackReadLimit) [[likely]]
                return &memory->Stack[slot];
        }
        return nullptr;
    case TOpCode::ReadRegister:
    case TOpCode::BinaryRegister: return memory ? (op.Argument == 0 ? memory->AX : memory->BX) : nullptr;
    default: return nullptr;
    }
}

namespace {

using script_numbers::CombineNumbers;
using script_numbers::LoadNumber;
using script_numbers::TNumber;
static_assert(script_numbers::kLessEq == kLessEq && script_numbers::kNotEq == kNotEq &&
              script_numbers::kGreaterEq == kGreaterEq && script_numbers::kAndAnd == kAndAnd &&
              script_numbers::kOrOr == kOrOr && script_numbers::kIncrement == kIncrement &&
              script_numbers::kDecrement == kDecrement);

} // namespace

void TCompiledExpression::PrepareRun() {
    m_bNumberCode = false;
    m_NumberCode.clear();
    if (m_Code.empty() || m_MaxDepth >= kNumberDepth)
        return;
    m_NumberCode.reserve(m_Code.size());
    for (const TOp& op : m_Code) {
        TNumberStep n;
        n.Index = op.Argument;
        // The place of the right operand of a combining operation, in the
        // order of the codes.
        int source = -1;
        switch (op.Code) {
        case TOpCode::Constant:
        case TOpCode::BinaryConstant:
            if (!LoadNumber(m_Constants[size_t(op.Argument)], n.Constant))
                return;
            n.Code = ncPushConstant;
            source = op.Code == TOpCode::BinaryConstant ? 0 : -1;
            break;
        case TOpCode::ReadGlobal: n.Code = ncPushGlobal; break;
        case TOpCode::ReadLocal: n.Code = ncPushLocal; break;
        case TOpCode::ReadRegister: n.Code = ncPushRegister; break;
        case TOpCode::BinaryGlobal: source = 1; break;
        case TOpCode::BinaryLocal: source = 2; break;
        case TOpCode::BinaryRegister: source = 3; break;
        case TOpCode::Binary: source = 4; break;
        default: return; // a read through IScriptData, a function, an error
        }
        if (source >= 0) {
            // Any other operator always takes the general path.
            const script_numbers::TNumberOp o = script_numbers::NumberOp(op.Operator);
            if (o >= kNumberOperators)
                return;
            n.Code = TNumberCode(ncCombine + source * kNumberOperators + o);
        }
        m_NumberCode.push_back(n);
    }
    TNumberStep last;
    last.Code = ncEnd;
    m_NumberCode.push_back(last);
    m_bNumberCode = true;
}

bool TCompiledExpression::SimpleForm(TSimpleOperand& left, char16_t& op, TSimpleOperand& right) const {
    if (!m_bNumberCode || !m_bLeafExpression)
        return false;
    auto operand = [this](const TOp& o, TSimpleOperand& s) {
        s.Index = o.Argument;
        switch (o.Code) {
        case TOpCode::Constant:
        case TOpCode::BinaryConstant:
            s.Source = TSimpleOperand::Constant;
            s.Value = m_Constants[size_t(o.Argument)];
            return true;
        case TOpCode::ReadGlobal:
        case TOpCode::BinaryGlobal: s.Source = TSimpleOperand::Global; return true;
        case TOpCode::ReadLocal:
        case TOpCode::BinaryLocal: s.Source = TSimpleOperand::Local; return true;
        case TOpCode::ReadRegister:
        case TOpCode::BinaryRegister: s.Source = TSimpleOperand::Register; return true;
        default: return false;
        }
    };
    op = m_Code.size() == 2 ? m_Code[1].Operator : char16_t(0);
    return operand(m_Code[0], left) && (m_Code.size() == 1 || operand(m_Code[1], right));
}

bool TCompiledExpression::EvaluateNumbers(const TScriptMemory& memory, TScriptValue& result) const {
    const TNumberStep* step = m_NumberCode.data();
    // The value on top lives in `top`; the stack holds the values below it
    // (slot 0 takes the value pushed before the first read).
    TNumber below[kNumberDepth];
    int depth = 0;
    TNumber top;
    top.SetInteger(0);
    TNumber v;
    // Reads as LeafValue does; false for a value that is no number.
    auto local = [&memory](int offset, TNumber& n) __attribute__((always_inline)) {
        const qint64 slot = qint64(*memory.BasePtr) + offset;
        return slot >= 0 && slot < memory.StackReadLimit && LoadNumber(memory.Stack[slot], n);
    };
    auto registerValue = [&memory](int r) -> const TScriptValue& { return r == 0 ? *memory.AX : *memory.BX; };
    // Each operation ends with the jump to the next one's code; the code
    // ends with ncEnd.
#define QUELVO_OPERATORS(X, source)                                                                                    \
    X(source, Add)                                                                                                     \
    X(source, Subtract)                                                                                                \
    X(source, Multiply)                                                                                                \
    X(source, Divide)                                                                                                  \
    X(source, Less)                                                                                                    \
    X(source, Greater)                                                                                                 \
    X(source, LessEq)                                                                                                  \
    X(source, GreaterEq)                                                                                               \
    X(source, Equal)                                                                                                   \
    X(source, NotEqual)                                                                                                \
    X(source, And)                                                                                                     \
    X(source, Or)                                                                                                      \
    X(source, Increment)                                                                                               \
    X(source, Decrement)                                                                                               \
    X(source, Not)
#define QUELVO_ADDRESS(source, op) &&source##op,
    static const void* const kOperations[] = {
        &&PushConstant, &&PushGlobal, &&PushLocal, &&PushRegister,
        QUELVO_OPERATORS(QUELVO_ADDRESS, Constant) QUELVO_OPERATORS(QUELVO_ADDRESS, Global)
                QUELVO_OPERATORS(QUELVO_ADDRESS, Local) QUELVO_OPERATORS(QUELVO_ADDRESS, Register)
                    QUELVO_OPERATORS(QUELVO_ADDRESS, Below) &&
            End};
    static_assert(std::size(kOperations) == ncEnd + 1);
    static_assert(script_numbers::noNot == 14, "an operation for each operator, in the order of TNumberOp");
#define QUELVO_NEXT_OPERATION() goto* kOperations[(++step)->Code]
    // The right operand read into `v`, then combined with the top.
#define QUELVO_COMBINE_WITH(source, op, read)                                                                          \
    source##op : if (!(read) || !CombineNumbers(top, v, script_numbers::no##op)) return false;                         \
    QUELVO_NEXT_OPERATION();
#define QUELVO_CONSTANT(source, op) QUELVO_COMBINE_WITH(source, op, (v = step->Constant, true))
#define QUELVO_GLOBAL(source, op) QUELVO_COMBINE_WITH(source, op, LoadNumber(memory.Data[step->Index], v))
#define QUELVO_LOCAL(source, op) QUELVO_COMBINE_WITH(source, op, local(step->Index, v))
#define QUELVO_REGISTER(source, op) QUELVO_COMBINE_WITH(source, op, LoadNumber(registerValue(step->Index), v))
    // The value below the top combined with the top.
#define QUELVO_BELOW(source, op)                                                                                       \
    source##op : v = below[--depth];                                                                                   \
    if (!CombineNumbers(v, top, script_numbers::no##op))                                                               \
        return false;                                                                                                  \
    top = v;                                                                                                           \
    QUELVO_NEXT_OPERATION();

    goto* kOperations[step->Code];
PushConstant:
    below[depth++] = top;
    top = step->Constant;
    QUELVO_NEXT_OPERATION();
PushGlobal:
    below[depth++] = top;
    if (!LoadNumber(memory.Data[step->Index], top))
        return false;
    QUELVO_NEXT_OPERATION();
PushLocal:
    below[depth++] = top;
    if (!local(step->Index, top))
        return false;
    QUELVO_NEXT_OPERATION();
PushRegister:
    below[depth++] = top;
    if (!LoadNumber(registerValue(step->Index), top))
        return false;
    QUELVO_NEXT_OPERATION();
    QUELVO_OPERATORS(QUELVO_CONSTANT, Constant)
    QUELVO_OPERATORS(QUELVO_GLOBAL, Global)
    QUELVO_OPERATORS(QUELVO_LOCAL, Local)
    QUELVO_OPERATORS(QUELVO_REGISTER, Register)
    QUELVO_OPERATORS(QUELVO_BELOW, Below)
End:
#undef QUELVO_OPERATORS
#undef QUELVO_ADDRESS
#undef QUELVO_NEXT_OPERATION
#undef QUELVO_COMBINE_WITH
#undef QUELVO_CONSTANT
#undef QUELVO_GLOBAL
#undef QUELVO_LOCAL
#undef QUELVO_REGISTER
#undef QUELVO_BELOW
    if (top.IsInteger)
        result.SetNumberInPlace(top.I);
    else
        result.SetNumberInPlace(top.D);
    return true;
}

TScriptValue TCompiledExpression::Evaluate(IScriptData& data, const TScriptMemory* memory) const {
    if (memory) {
        TScriptValue result;
        if (TryEvaluateNumbers(*memory, result))
            return result;
    }
    // A leaf, or a leaf and an operator with a leaf (i + 1, n < 2): no value stack.
    if (m_bLeafExpression) {
        const TOp& first = m_Code[0];
        const TScriptValue* v = LeafValue(first, memory);
        TScriptValue result = v ? *v : data.GetDataValue(m_Operands[size_t(first.Index)]);
        if (m_Code.size() == 2) {
            const TOp& second = m_Code[1];
            if (const TScriptValue* r = LeafValue(second, memory))
                Combine(result, *r, second.Operator);
            else
                Combine(result, data.GetDataValue(m_Operands[size_t(second.Index)]), second.Operator);
        }
        return result;
    }
    constexpr int kLocalDepth = 16;
    alignas(TScriptValue) unsigned char local[kLocalDepth * sizeof(TScriptValue)];
    std::unique_ptr<unsigned char[]> deep;
    unsigned char* storage = local;
    if (m_MaxDepth > kLocalDepth) {
        deep.reset(new unsigned char[size_t(m_MaxDepth) * sizeof(TScriptValue)]);
        storage = deep.get();
    }
    TValueStack stack(reinterpret_cast<TScriptValue*>(storage));
    for (const TOp& op : m_Code) {
        switch (op.Code) {
        case TOpCode::Constant:
        case TOpCode::ReadGlobal:
        case TOpCode::ReadLocal:
        case TOpCode::ReadRegister:
            if (const TScriptValue* v = LeafValue(op, memory))
                stack.Push(*v);
            else
                stack.Push(data.GetDataValue(m_Operands[size_t(op.Index)]));
            break;
        case TOpCode::ReadOther: stack.Push(data.GetDataValue(m_Operands[size_t(op.Index)])); break;
        case TOpCode::Fail: Raise(op);
        case TOpCode::Call: stack.Top() = CallFunction(TScriptValue(qint64(op.Argument)), stack.Top(), data); break;
        case TOpCode::CallDynamic:
            stack.Below() = CallFunction(stack.Below(), stack.Top(), data);
            stack.Drop();
            break;
        case TOpCode::Binary:
            Combine(stack.Below(), stack.Top(), op.Operator);
            stack.Drop();
            break;
        case TOpCode::BinaryConstant:
        case TOpCode::BinaryGlobal:
        case TOpCode::BinaryLocal:
        case TOpCode::BinaryRegister:
            if (const TScriptValue* v = LeafValue(op, memory))
                Combine(stack.Top(), *v, op.Operator);
            else
                Combine(stack.Top(), data.GetDataValue(m_Operands[size_t(op.Index)]), op.Operator);
            break;
        }
    }
    return std::move(stack.Top());
}

TScriptValue EvaluateExpression(const TCompiledExpression& expression, IScriptData& data) {
    return expression.Evaluate(data);
}

TScriptValue EvaluateExpression(const QString& compiledText, IScriptData& data) {
    return TCompiledExpression(compiledText).Evaluate(data);
}
