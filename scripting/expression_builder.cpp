#include "scripting/expression_evaluator.h"

#include "scripting/expression_operators.h"
#include "scripting/script_errors.h"
#include "scripting/script_instructions.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace expression_operators;

namespace {

constexpr int kParenthesisWeight = 7;
constexpr int kNoOperator = std::numeric_limits<int>::min();

} // namespace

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
