// The expression compiler against a reference: the rewrite as eleven passes
// over the text with names bound one by one, and the parse as a tree of
// ranges cut at their lowest operator level, evaluated by walking it. Many
// generated expressions, well formed and not, must give the same internal
// text, the same value or error, and the same reads of variables.

#include "platform/errors.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_errors.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

// These are the one-character forms the rewrite gives to <=, !=, >=, && and ||, and to the ++ and
// -- operators. kCall marks a call, whose left operand is a two-digit code.
constexpr char16_t kLessEq = 0xBC;
constexpr char16_t kNotEq = 0xBD;
constexpr char16_t kGreaterEq = 0xBE;
constexpr char16_t kAndAnd = 0xA6;
constexpr char16_t kOrOr = 0xFC;
constexpr char16_t kIncrement = 0xAB;
constexpr char16_t kDecrement = 0xAD;
constexpr char16_t kCall = 0x83;
// Marks an m_Level position that is no split point: an operand character, a parenthesis or an
// exponent's minus.
constexpr int kNoOperator = std::numeric_limits<int>::min();

// Globals, frame slots and Answer with fixed values; every read is logged.
class TLoggedData : public IScriptData {
public:
    // Logs each read as kind:address; so the test can demand the same reads in the same order from
    // both evaluators. Address 1 reads the list 3,x,5 and address 2 reads abc; any other address v
    // reads 2v + 1, so a at 0 reads 1 and far at 4000 reads 8001. Frame slot -3 reads 2.5 and
    // other slots read v - 7, so q reads -6. Any register reads 42.
    TScriptValue GetDataValue(const TOperand& o) override {
        log += QStringLiteral("%1:%2;").arg(int(o.OType)).arg(o.Value.AsText());
        const qint64 v = o.Value.AsInteger();
        switch (o.OType) {
        case otReference:
            if (v == 1)
                return TScriptValue("3,x,5");
            if (v == 2)
                return TScriptValue("abc");
            return TScriptValue(qint64(v * 2 + 1));
        case otLocal: return v == -3 ? TScriptValue(2.5) : TScriptValue(qint64(v - 7));
        case otRegister: return TScriptValue(qint64(42));
        default: return TScriptValue();
        }
    }
    void SetDataValue(const TOperand&, const TScriptValue&) override {}
    // odd is bound with the text address x1, so its call form carries a name inside its
    // parentheses. The rewrite scans that name again and raises Undefined variable x1, and the
    // compiler must fail the same way.
    TOperand GetData(const QString& name) override {
        static const QMap<QString, TOperand> names = {
            {QStringLiteral("a"), TOperand(TScriptValue(qint64(0)), otReference)},
            {QStringLiteral("lst"), TOperand(TScriptValue(qint64(1)), otReference)},
            {QStringLiteral("s"), TOperand(TScriptValue(qint64(2)), otReference)},
            {QStringLiteral("far"), TOperand(TScriptValue(qint64(4000)), otReference)},
            {QStringLiteral("p"), TOperand(TScriptValue(qint64(-3)), otLocal)},
            {QStringLiteral("q"), TOperand(TScriptValue(qint64(1)), otLocal)},
            {QStringLiteral("Answer"), TOperand(TScriptValue(qint64(0)), otRegister)},
            {QStringLiteral("lbl"), TOperand(TScriptValue(qint64(0)), otLabel)},
            {QStringLiteral("odd"), TOperand(TScriptValue(QStringLiteral("x1")), otReference)},
        };
        const auto it = names.constFind(name);
        if (it == names.constEnd())
            throw EWizScriptNotAReference(QStringLiteral("Undefined variable %1").arg(name));
        return *it;
    }
    QString log;
};

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int Level(QChar c) {
    switch (c.unicode()) {
    case u'<':
    case u'=':
    case u'>':
    case kLessEq:
    case kNotEq:
    case kGreaterEq:
    case u'&':
    case u'|':
    case kAndAnd:
    case kOrOr: return 1;
    case u'+':
    case u'-': return 2;
    case u'*':
    case u'/': return 3;
    case u'^':
    case u'\\': return 4;
    case kIncrement:
    case kDecrement:
    case u'!': return 5;
    case u'@': return 6;
    case kCall: return 7;
    default: return 0;
    }
}

// Runs after every change to the text, so both the operator passes and the binding of names can
// push the text over the limit.
void Check(const QString& t) {
    if (t.size() > kExpressionBufferSize)
        throw EWizScriptCompileError(
            QStringLiteral("Expression too long (more than %1 characters): %2").arg(kExpressionBufferSize).arg(t));
}

QString ReferenceText(const QString& text, IScriptData& data) {
    QString t = text;
    Check(t);
    // Order matters here. == goes first, so <== becomes <= and then one character, and !== becomes
    // != and then one character. != is taken before !, so its ! is not made binary. Each pass
    // replaces all non-overlapping matches once, so === leaves ==, which is two = operators.
    const std::pair<QString, QString> passes[] = {
        {QStringLiteral("=="), QStringLiteral("=")},
        {QStringLiteral("["), QStringLiteral("@(")},
        {QStringLiteral("]"), QStringLiteral(")")},
        {QStringLiteral("<="), QString(QChar(kLessEq))},
        {QStringLiteral("!="), QString(QChar(kNotEq))},
        {QStringLiteral(">="), QString(QChar(kGreaterEq))},
        {QStringLiteral("&&"), QString(QChar(kAndAnd))},
        {QStringLiteral("||"), QString(QChar(kOrOr))},
        {QStringLiteral("!"), QStringLiteral("0!")},
        {QStringLiteral("++"), QStringLiteral("0") + QChar(kIncrement)},
        {QStringLiteral("--"), QStringLiteral("0") + QChar(kDecrement)},
    };
    for (const auto& [from, to] : passes) {
        if (t.contains(from)) {
            t.replace(from, to);
            Check(t);
        }
    }
    // A text that starts with @, as one starting with [ does after the second pass, keeps its
    // blanks and tabs.
    if (!t.startsWith(QLatin1Char('@'))) {
        t.remove(QLatin1Char(' '));
        t.remove(QLatin1Char('\t'));
    }
    if (t.isEmpty())
        throw EEvalExprError(QStringLiteral("Null expression"));
    // Only the counts are compared, so 1)+(2 and )( both pass this check.
    if (t.count(QLatin1Char('(')) != t.count(QLatin1Char(')')))
        throw EWizScriptCompileError(QStringLiteral("Unmatched parentheses in %1").arg(t));
    const QStringList functions = {QStringLiteral("sin"),    QStringLiteral("cos"),    QStringLiteral("tan"),
                                   QStringLiteral("arcsin"), QStringLiteral("arccos"), QStringLiteral("arctan"),
                                   QStringLiteral("sinh"),   QStringLiteral("cosh"),   QStringLiteral("tanh"),
                                   QStringLiteral("exp"),    QStringLiteral("ln"),     QStringLiteral("log10"),
                                   QStringLiteral("sqrt"),   QStringLiteral("abs"),    QStringLiteral("round"),
                                   QStringLiteral("length"), QStringLiteral("count"),  QStringLiteral("rand")};
    // Names as tokens of a pattern: a letter or underscore with the letters,
    // digits and underscores after it, except an exponent's e right after a
    // digit (taken with its digit). The scan goes on right after the call
    // character it inserts, so the address in its parentheses is read again.
    static const QRegularExpression token(QStringLiteral("(?<exponent>[0-9][eE])|(?<name>[A-Za-z_][A-Za-z0-9_]*)"));
    qsizetype from = 0;
    for (QRegularExpressionMatch m = token.match(t, from); m.hasMatch(); m = token.match(t, from)) {
        // Skips a digit together with its e, so in 1e3 the e is not taken as a name. In 3e-a,
        // however, the a still is a name, and 2x binds x.
        if (m.hasCaptured(u"exponent")) {
            from = m.capturedEnd();
            continue;
        }
        const QString name = m.captured(u"name");
        const qsizetype end = m.capturedEnd();
        QString replacement;
        // A function name must be followed at once by (, since blanks are already gone. Its code
        // is its place in the list counting from 1, written in two digits, so round becomes 15 and
        // the call character.
        if (functions.contains(name)) {
            if (end >= t.size())
                throw EWizScriptCompileError(
                    QStringLiteral("unexpected end of line while looking for arguments to function %1").arg(name));
            if (t[end] != QLatin1Char('('))
                throw EWizScriptCompileError(QStringLiteral("missing argument to function %1").arg(name));
            replacement = QStringLiteral("%1").arg(functions.indexOf(name) + 1, 2, 10, QLatin1Char('0')) + QChar(kCall);
        } else {
            // Other names are bound through the data: a reference as 99, a frame slot as 98, a
            // register as 97, then the call character and the address in parentheses. So p becomes
            // 98, the call character and (-3). A label has no code and is rejected.
            const TOperand operand = data.GetData(name);
            const QHash<int, QString> codes = {{otReference, QStringLiteral("99")},
                                               {otLocal, QStringLiteral("98")},
                                               {otRegister, QStringLiteral("97")}};
            if (!codes.contains(operand.OType))
                throw EEvalExprError(QStringLiteral("Internal error: Not a reference in expression (%1)").arg(name));
            replacement = codes.value(operand.OType) + QChar(kCall) + QLatin1Char('(') + operand.Value.AsText() +
                          QLatin1Char(')');
        }
        t.replace(m.capturedStart(), m.capturedLength(), replacement);
        Check(t);
        // Resumes just after the inserted call character, before the opening parenthesis.
        from = m.capturedStart() + replacement.indexOf(QChar(kCall)) + 1;
    }
    return t;
}

// The tree of ranges, folded as the compiler folds, evaluated by walking it.
class TReferenceTree {
public:
    // Copies the internal text into m_Text, inserting 0 before a minus with no left operand. Each
    // character gets a level: an operator gets its Level plus 7 for each enclosing parenthesis, so
    // any operator inside parentheses ranks above every operator outside them.
    TReferenceTree(const QString& text, IScriptData& data) : m_Data(data) {
        int depth = 0;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('-')) {
                const int n = int(m_Text.size());
                // A minus at the start, after an operator or after ( is unary and becomes 0 minus.
                // So -1 turns into 0-1, and 2*-3 into 2*0-3, which is why 2 * -3 gives -3.
                if (n == 0 || Level(m_Text[n - 1]) != 0 || m_Text[n - 1] == QLatin1Char('(')) {
                    m_Text += QLatin1Char('0');
                    m_Level.push_back(kNoOperator);
                } else if (n >= 2 && m_Text[n - 1] == QLatin1Char('e') &&
                           (IsDigit(m_Text[n - 2]) || m_Text[n - 2] == QLatin1Char('.'))) {
                    m_Text += c;
                    m_Level.push_back(kNoOperator);
                    continue;
                }
            }
            m_Text += c;
            if (Level(c) != 0) {
                m_Level.push_back(Level(c) + depth);
                continue;
            }
            m_Level.push_back(kNoOperator);
            depth += c == QLatin1Char('(') ? 7 : (c == QLatin1Char(')') ? -7 : 0);
        }
    }

    TScriptValue Evaluate() {
        if (m_Text.isEmpty())
            throw EEvalExprError(QStringLiteral("Null expression"));
        return Eval(Build(0, int(m_Text.size())));
    }
    bool CalledRandom() const { return m_bRandom; }

private:
    struct TNode {
        enum { Number, Failure, Chain, Call, Read } Kind = Number;
        TScriptValue Value;
        QString Error; // Failure: the text of its EEvalExprError
        std::vector<int> Pieces;
        std::vector<QChar> Ops;
        int Code = 0;
        TOperand Operand;
    };

    int Add(TNode n) {
        m_Nodes.push_back(std::move(n));
        return int(m_Nodes.size()) - 1;
    }

    // Reads a leaf as a number the way the compiler does, but gives a Failure node instead of
    // raising, so an error surfaces only when evaluation reaches it. Parentheses are stripped from
    // each end independently.
    int Number(int from, int to) {
        while (from < to && m_Text[from] == QLatin1Char('('))
            ++from;
        while (to > from && m_Text[to - 1] == QLatin1Char(')'))
            --to;
        const QString rest = m_Text.mid(from, to - from);
        TNode n;
        n.Kind = TNode::Failure;
        // An empty leaf, such as the left side of +3, gives Null AnsiString.
        if (rest.isEmpty()) {
            n.Error = QStringLiteral("Null AnsiString");
            return Add(n);
        }
        int i = 0, digits = 0;
        long double value = 0;
        for (; i < rest.size() && IsDigit(rest[i]); ++i, ++digits)
            value = value * 10 + (rest[i].unicode() - u'0');
        if (i < rest.size() && rest[i] == QLatin1Char('.')) {
            const int first = ++i;
            while (i < rest.size() && IsDigit(rest[i]))
                ++i;
            long double fraction = 0;
            // The fraction is built from its last digit back: for .25, the 5 gives 0.5, then the 2
            // gives 0.25.
            for (int k = i - 1; k >= first; --k)
                fraction = (fraction + (rest[k].unicode() - u'0')) / 10;
            value += fraction;
            digits += i - first;
        }
        bool ok = digits > 0;
        // Only a lower-case e starts an exponent, so 1E3 fails as invalid syntax.
        if (ok && i < rest.size() && rest[i] == QLatin1Char('e')) {
            ++i;
            const bool negative = i < rest.size() && rest[i] == QLatin1Char('-');
            i += negative;
            const int first = i;
            qint64 exponent = 0;
            for (; i < rest.size() && IsDigit(rest[i]); ++i)
                exponent = std::min<qint64>(exponent * 10 + (rest[i].unicode() - u'0'), 100000);
            ok = i > first;
            for (qint64 k = 0; ok && k < exponent && value != 0 && std::isfinite(double(value)); ++k)
                value = negative ? value / 10 : value * 10;
        }
        if (!ok || i != rest.size()) {
            n.Error = QStringLiteral("Invalid number syntax: %1").arg(rest);
            return Add(n);
        }
        if (!std::isfinite(double(value))) {
            n.Error = QStringLiteral("overflow");
            return Add(n);
        }
        n.Kind = TNode::Number;
        n.Value = TScriptValue(double(value));
        return Add(n);
    }

    // Splits a range at every operator of its lowest level, and the pieces evaluate left to right:
    // 10-2-3 is (10-2)-3, which is 5. A range with no operator is a leaf number.
    int Build(int from, int to) {
        int lowest = std::numeric_limits<int>::max();
        for (int p = from; p < to; ++p) {
            if (m_Level[size_t(p)] != kNoOperator && !(p == from && m_Text[p] == QLatin1Char('-')))
                lowest = std::min(lowest, m_Level[size_t(p)]);
        }
        if (lowest == std::numeric_limits<int>::max())
            return Number(from, to);
        TNode chain;
        chain.Kind = TNode::Chain;
        int start = from;
        for (int p = from; p < to; ++p) {
            if (m_Level[size_t(p)] != lowest || (p == from && m_Text[p] == QLatin1Char('-')))
                continue;
            chain.Pieces.push_back(Build(start, p));
            chain.Ops.push_back(m_Text[p]);
            start = p + 1;
        }
        chain.Pieces.push_back(Build(start, to));
        const TNode& first = m_Nodes[size_t(chain.Pieces[0])];
        // Handles a single call with a number on its left. Codes 97 to 99 with a number in
        // parentheses become a Read of that register, frame slot or reference address. Any other
        // code becomes a Call, with the code clamped to -1..1000 so it fits an int.
        if (chain.Ops.size() == 1 && chain.Ops[0] == QChar(kCall) && first.Kind == TNode::Number) {
            const qint64 code = first.Value.AsInteger();
            const TNode& arg = m_Nodes[size_t(chain.Pieces[1])];
            if ((code == 97 || code == 98 || code == 99) && arg.Kind == TNode::Number) {
                TNode read;
                read.Kind = TNode::Read;
                read.Operand = TOperand(TScriptValue(arg.Value.AsInteger()),
                                        code == 99 ? otReference : (code == 98 ? otLocal : otRegister));
                return Add(read);
            }
            TNode call;
            call.Kind = TNode::Call;
            call.Code = int(std::clamp<qint64>(code, -1, 1000));
            call.Pieces.push_back(chain.Pieces[1]);
            return Add(call);
        }
        // A + or - between two numbers folds to one number, which is how the address -3 arrives
        // after becoming 0-3. If the operator raises, the chain is kept and raises only when
        // evaluated.
        if (chain.Pieces.size() == 2 && (chain.Ops[0] == QLatin1Char('-') || chain.Ops[0] == QLatin1Char('+')) &&
            first.Kind == TNode::Number && m_Nodes[size_t(chain.Pieces[1])].Kind == TNode::Number) {
            try {
                TNode folded;
                folded.Value =
                    ApplyOperator(first.Value, m_Nodes[size_t(chain.Pieces[1])].Value, chain.Ops[0].unicode());
                return Add(folded);
            } catch (const Exception&) {
            }
        }
        return Add(chain);
    }

    // Code 18 is rand. It is not run but flagged and answered as 0, since its value cannot match
    // between two evaluators.
    TScriptValue Call(const TScriptValue& code, const TScriptValue& argument) {
        if (code.AsInteger() == 18) {
            m_bRandom = true;
            return TScriptValue(qint64(0));
        }
        return CallFunction(code, argument, m_Data);
    }

    // A chain evaluates its pieces left to right, each before the next operator applies, so the
    // read log records operands in text order. A call left inside a chain takes the value on its
    // left as the function code.
    TScriptValue Eval(int index) {
        const TNode n = m_Nodes[size_t(index)];
        switch (n.Kind) {
        case TNode::Number: return n.Value;
        case TNode::Read: return m_Data.GetDataValue(n.Operand);
        case TNode::Call: return Call(TScriptValue(qint64(n.Code)), Eval(n.Pieces[0]));
        case TNode::Failure:
            if (n.Error == QLatin1String("overflow"))
                throw EOverflow(QStringLiteral("Floating point overflow"));
            throw EEvalExprError(n.Error);
        case TNode::Chain: break;
        }
        TScriptValue v = Eval(n.Pieces[0]);
        for (size_t k = 0; k < n.Ops.size(); ++k) {
            const TScriptValue r = Eval(n.Pieces[k + 1]);
            v = n.Ops[k] == QChar(kCall) ? Call(v, r) : ApplyOperator(v, r, n.Ops[k].unicode());
        }
        return v;
    }

    IScriptData& m_Data;
    QString m_Text;
    std::vector<int> m_Level;
    std::vector<TNode> m_Nodes;
    bool m_bRandom = false;
};

// Answers the value prefixed with its kind, so int 3 and float 3 differ, or else the exception's
// class and message.
template <typename F>
QString Outcome(F f) {
    try {
        const TScriptValue v = f();
        return (v.IsText() ? QStringLiteral("text ")
                           : (v.IsInteger() ? QStringLiteral("int ") : QStringLiteral("float "))) +
               v.AsText();
    } catch (const Exception& e) {
        return e.ClassName() + QStringLiteral(": ") + e.Message();
    }
}

// Pieces of expressions, well formed or not, with the quirks of the rewrite
// (runs of "=", "<==", "!=", "++", blanks between operator characters).
const char* const kPieces[] = {
    "0",   "1",     "2",     "3",      "10",  "2.5", ".5", "7.",  "1e3", "1E3", "2e-2",   "1e400", "99", "18",
    "e",   "E",     "a",     "s",      "lst", "p",   "q",  "far", "odd", "lbl", "Answer", "x",     "_b", "a2",
    "sin", "round", "count", "length", "abs", "ln",  "+",  "-",   "*",   "/",   "^",      "\\",    "<",  ">",
    "=",   "==",    "===",   "<=",     "<==", ">=",  "!=", "!==", "!",   "&",   "&&",     "|",     "||", "++",
    "--",  "@",     "[",     "]",      "(",   ")",   "(",  ")",   " ",   "\t",  " ",      "-",     "(",  ")"};

// Joins one to fourteen pieces chosen at random; most results are malformed.
QString RandomPieces(std::mt19937& random) {
    std::uniform_int_distribution<int> count(1, 14);
    std::uniform_int_distribution<int> piece(0, int(std::size(kPieces)) - 1);
    QString text;
    for (int n = count(random); n > 0; --n)
        text += QLatin1String(kPieces[piece(random)]);
    return text;
}

// Nested expressions that mostly compile, so the parse itself is exercised.
QString RandomExpression(std::mt19937& random, int depth) {
    static const char* const kLeaves[] = {"1", "2", "3", "0.5", "10", "a", "p", "q", "Answer", "2e1", "far"};
    static const char* const kOperators[] = {
        " + ", "-", " * ", "/", "^", " < ", ">=", " == ", "!=", "&&", "||", "&", "|", "\\", "<=", ">", "="};
    static const char* const kFunctions[] = {"abs", "round", "sqrt", "count", "length", "sin", "ln"};
    std::uniform_int_distribution<int> choice(0, 9);
    // At depth 0 only a leaf is chosen. Otherwise 2 of 10 choices give a leaf and 3 of 10 a binary
    // operation; one each gives parentheses, unary minus, !, a function call or a list index.
    const int c = depth <= 0 ? 0 : choice(random);
    auto pick = [&](const auto& list) {
        return QLatin1String(list[std::uniform_int_distribution<int>(0, int(std::size(list)) - 1)(random)]);
    };
    switch (c) {
    case 0:
    case 1: return pick(kLeaves);
    case 2: return QLatin1Char('(') + RandomExpression(random, depth - 1) + QLatin1Char(')');
    case 3: return QLatin1Char('-') + RandomExpression(random, depth - 1);
    case 4: return QLatin1Char('!') + RandomExpression(random, depth - 1);
    case 5: return pick(kFunctions) + QLatin1Char('(') + RandomExpression(random, depth - 1) + QLatin1Char(')');
    case 6: return QStringLiteral("lst[") + RandomExpression(random, depth - 1) + QLatin1Char(']');
    default: return RandomExpression(random, depth - 1) + pick(kOperators) + RandomExpression(random, depth - 1);
    }
}

void CompareWithReference(const QString& text) {
    SCOPED_TRACE(text.toStdString());
    TLoggedData compiled, reference;
    // Both rewrites' outcomes are wrapped as text values, so a successful rewrite reads as text
    // followed by the internal text, and errors compare by class and message.
    const QString fast = Outcome([&] { return TScriptValue(CompileExpressionText(text, compiled)); });
    const QString slow = Outcome([&] { return TScriptValue(ReferenceText(text, reference)); });
    ASSERT_EQ(fast, slow);
    // Only a rewrite that succeeded goes on to evaluation.
    if (!fast.startsWith(QLatin1String("text ")))
        return;
    // Drops the text prefix and its space to get the internal text.
    const QString internal = fast.mid(5);
    compiled.log.clear();
    reference.log.clear();
    TReferenceTree tree(internal, reference);
    const QString expected = Outcome([&] { return tree.Evaluate(); });
    // A rand call makes the values incomparable, so the case ends here.
    if (tree.CalledRandom())
        return;
    // The compiled side recompiles from the source text, and both its value and its read log must
    // equal the tree's.
    EXPECT_EQ(Outcome([&] { return CompileExpression(text, compiled)->Evaluate(compiled); }), expected);
    EXPECT_EQ(compiled.log, reference.log);
}

TEST(ExpressionReference, GeneratedExpressionsCompileAndEvaluateAsTheReference) {
    // The seed is fixed, so each run checks the same cases.
    std::mt19937 random(27);
    for (int i = 0; i < 20000; ++i)
        CompareWithReference(RandomPieces(random));
    for (int i = 0; i < 5000; ++i)
        CompareWithReference(RandomExpression(random, 5));
    // Near the buffer's length: the rewrite and the binding each can outgrow it.
    std::uniform_int_distribution<int> length(100, 240);
    for (int i = 0; i < 600; ++i) {
        // The text is built up with + and depth-3 expressions until it reaches a target length
        // between 100 and 240.
        QString text = RandomExpression(random, 7);
        for (const int target = length(random); text.size() < target;)
            text += QStringLiteral("+") + RandomExpression(random, 3);
        // Each long text is tried three ways: as it is, with +!a[!q] appended (which the rewrite
        // lengthens), and behind a [ that leaves the parentheses unbalanced and keeps blanks.
        CompareWithReference(text);
        CompareWithReference(text + QStringLiteral("+!a[!q]"));
        CompareWithReference(QStringLiteral("[") + text);
    }
    // Hand-picked edge cases: empty and blank text, bare and unary minus, broken exponents, a
    // digit before a name, unbalanced parentheses, runs of =, a bracket or @ at the start, and the
    // odd, far and lbl bindings.
    const char* const edges[] = {"",       " ",    "-",       "--",   "-1",    "(-1)",  "1e-",
                                 "1e--2",  "2x",   "2sin(1)", "3e-a", "1)+(2", ")(",    "a===b",
                                 "a<===b", "!==1", "[1]",     "@a",   "far+1", "odd+1", "lbl"};
    for (const char* e : edges)
        CompareWithReference(QString::fromLatin1(e));
}

} // namespace
