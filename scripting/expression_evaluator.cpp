/*
 * Evaluates a compiled expression, a list of TOp codes over constants, operands and memory slots,
 * to a TScriptValue. Evaluate tries up to three routes in turn. With a TScriptMemory it first
 * tries a number-only route, whose steps PrepareRun builds ahead and EvaluateNumbers runs by
 * computed jumps. A code of one leaf, or one leaf with an operator and a leaf, is combined
 * directly, and anything else runs on a value stack. Leaves are read straight from memory through
 * LeafValue where it can, and through IScriptData's GetDataValue where it answers nullptr; Combine
 * does the cheap number cases and hands text and errors to ApplyOperator.
 */
#include "scripting/expression_evaluator.h"

#include "scripting/expression_operators.h"
#include "scripting/script_errors.h"
#include "scripting/script_numbers.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

using namespace expression_operators;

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
    // The storage must be raw and have room for the deepest evaluation; the caller sizes it, and
    // Push checks no bound.
    explicit TValueStack(TScriptValue* storage) : m_Slots(storage) {}
    // Destroys only the m_Top values that were constructed, so values pushed before an exception
    // are still destroyed.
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
    // Top needs at least one value and Below at least two; neither is checked.
    TScriptValue& Top() { return m_Slots[m_Top - 1]; }
    TScriptValue& Below() { return m_Slots[m_Top - 2]; }
    // Destroys the top value in place, and its slot becomes raw storage again for the next Push.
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
    // The fast route is taken only when neither side is text. Integer subtraction and
    // multiplication stay integers unless they overflow: 3 * 4 gives the integer 12, while a
    // product beyond qint64 falls back to the double l * r. Addition and division always go
    // through the double d.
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
            // A zero divisor gives NaN, so the finiteness test below sends the case to
            // ApplyOperator.
            if (r == 0)
                d = std::numeric_limits<double>::quiet_NaN();
            else
                d = l / r;
            break;
        // Comparisons give the integer 1 or 0, e.g. 2 < 3 gives 1.
        case u'<': left.SetNumberInPlace(qint64(l < r ? 1 : 0)); return;
        case u'>': left.SetNumberInPlace(qint64(l > r ? 1 : 0)); return;
        case kLessEq: left.SetNumberInPlace(qint64(l <= r ? 1 : 0)); return;
        case kGreaterEq: left.SetNumberInPlace(qint64(l >= r ? 1 : 0)); return;
        // Operators with no fast case here, such as equality and the logical ones, are sent to
        // ApplyOperator through NaN.
        default: d = std::numeric_limits<double>::quiet_NaN(); break;
        }
        // left has not been written on any path that reaches ApplyOperator, so it works the
        // operation again from the original values.
        if (std::isfinite(d)) [[likely]] {
            left.SetNumberInPlace(d);
            return;
        }
    }
    left = ApplyOperator(left, right, op);
}

} // namespace

// Answers a pointer into the constants or memory. It answers nullptr, so that the caller reads
// through IScriptData, when there is no memory, when a local slot falls outside it, or when the
// code is no leaf.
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
            // A local is addressed from the frame base: a base of 10 with argument -2 reads slot
            // 8. A slot below 0, or at or beyond StackReadLimit, answers nullptr.
            const qint64 slot = qint64(*memory->BasePtr) + op.Argument;
            if (slot >= 0 && slot < memory->StackReadLimit) [[likely]]
                return &memory->Stack[slot];
        }
        return nullptr;
    case TOpCode::ReadRegister:
    // Register argument 0 names AX, and any other value names BX.
    case TOpCode::BinaryRegister: return memory ? (op.Argument == 0 ? memory->AX : memory->BX) : nullptr;
    default: return nullptr;
    }
}

namespace {

using script_numbers::CombineNumbers;
using script_numbers::LoadNumber;
using script_numbers::TNumber;
// NumberOp maps op.Operator using script_numbers's characters, so both headers must give each
// operator the same character.
static_assert(script_numbers::kLessEq == kLessEq && script_numbers::kNotEq == kNotEq &&
              script_numbers::kGreaterEq == kGreaterEq && script_numbers::kAndAnd == kAndAnd &&
              script_numbers::kOrOr == kOrOr && script_numbers::kIncrement == kIncrement &&
              script_numbers::kDecrement == kDecrement);

} // namespace

// Translates m_Code into number steps, one for each op plus a closing ncEnd. m_bNumberCode is set
// only when every op fits. The translation gives up, leaving the flag false, on a constant that
// LoadNumber rejects, a read through IScriptData, a call, a Fail, an operator outside the number
// set, or a depth that reaches kNumberDepth, the size of EvaluateNumbers's stack.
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
            // A BinaryConstant both carries its number and combines it, so the push code set above
            // is replaced below.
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
            // The step code picks a block by source and an entry by operator, matching
            // kOperations. That table holds four push codes, then the fifteen operators for each
            // of Constant, Global, Local, Register and Below, in that order. For example,
            // BinaryLocal (source 2) with operator o lands at ncCombine + 2 * kNumberOperators +
            // o.
            n.Code = TNumberCode(ncCombine + source * kNumberOperators + o);
        }
        m_NumberCode.push_back(n);
    }
    TNumberStep last;
    last.Code = ncEnd;
    m_NumberCode.push_back(last);
    m_bNumberCode = true;
}

// Describes a leaf expression that has number steps as one or two operands and an operator, for
// callers that handle the form themselves. The operator is 0 for a single leaf, and a constant
// operand carries its value.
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

// Runs the number steps, keeping the top value in `top` and the values under it in `below`. It
// answers false as soon as a read gives no number or CombineNumbers refuses, and result is written
// only at the end, so on false the caller can fall back to the general route.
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
    // Label addresses indexed by TNumberCode. Their order must match the code arithmetic in
    // PrepareRun, and the assertions below catch a mismatch in the count.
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

    // Starts at the first step. Control leaves only by a return of false or by reaching End.
    goto* kOperations[step->Code];
PushConstant:
    // Each push saves the old top below it, and the first push saves the initial 0 into slot 0.
    // Depth stays within `below` only because PrepareRun refused codes whose m_MaxDepth reaches
    // kNumberDepth.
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
    // The kind of number is kept: an integer top gives an integer result.
    if (top.IsInteger)
        result.SetNumberInPlace(top.I);
    else
        result.SetNumberInPlace(top.D);
    return true;
}

// Without memory the number route is skipped, and every leaf that is not a constant is read
// through data.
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
        // The first leaf is copied because Combine writes the result into it.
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
    // Up to 16 values live on the C++ stack. Deeper codes take heap storage sized by m_MaxDepth,
    // which `deep` frees on any exit.
    constexpr int kLocalDepth = 16;
    alignas(TScriptValue) unsigned char local[kLocalDepth * sizeof(TScriptValue)];
    std::unique_ptr<unsigned char[]> deep;
    unsigned char* storage = local;
    if (m_MaxDepth > kLocalDepth) {
        deep.reset(new unsigned char[size_t(m_MaxDepth) * sizeof(TScriptValue)]);
        storage = deep.get();
    }
    // Declared after `deep`, so its destructor runs first, while the storage still exists.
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
        // Raise always throws, so control never falls through into the Call case.
        case TOpCode::Fail: Raise(op);
        // A fixed call replaces the argument on top with the result; op.Argument is the function
        // code.
        case TOpCode::Call: stack.Top() = CallFunction(TScriptValue(qint64(op.Argument)), stack.Top(), data); break;
        case TOpCode::CallDynamic:
            // For a dynamic call the function code sits below its argument, and one value is left
            // in place of the two.
            stack.Below() = CallFunction(stack.Below(), stack.Top(), data);
            stack.Drop();
            break;
        case TOpCode::Binary:
            // The left operand is below the right one; the result overwrites the left, and the
            // right is dropped.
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
    // The result is moved out, and any values still below it are destroyed with the stack.
    return std::move(stack.Top());
}

TScriptValue EvaluateExpression(const TCompiledExpression& expression, IScriptData& data) {
    return expression.Evaluate(data);
}

// Rebuilds the compiled form from its text on each call and evaluates it without memory.
TScriptValue EvaluateExpression(const QString& compiledText, IScriptData& data) {
    return TCompiledExpression(compiledText).Evaluate(data);
}
