// The compile of an expression: its text rewritten into the internal text,
// operators as single characters and names bound to function codes and
// variable readers.

#include "scripting/expression_evaluator.h"

#include "scripting/expression_operators.h"
#include "scripting/script_errors.h"

#include <QVarLengthArray>

using namespace expression_operators;

namespace {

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
