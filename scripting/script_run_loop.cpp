// The machine's run loop: the call stack it keeps, the program decoded for
// it (one entry per address), the basic instructions' bodies, the run with
// its waits, pauses and errors, and the idle tasks.

#include "scripting/basic_script_engine.h"

#include "hostlink/reg_expressions.h"
#include "platform/errors.h"
#include "scripting/script_errors.h"

#include <algorithm>
#include <iterator>

using namespace TimedMessageBox;

// -------------------------------------------------------------------- stack

namespace {

// The stack operations on a stack pointer held where the caller keeps it (the
// run loop keeps it in a register): the checks inline, the error texts built
// out of line.
[[gnu::noinline, noreturn]] void RaiseStackError(const char* format, int instrPtr) {
    throw EWizScriptRunError(QString::fromLatin1(format).arg(instrPtr));
}

[[gnu::always_inline]] inline void PushOn(TScriptValue* cells, int& sp, const TScriptValue& value, int instrPtr) {
    if (sp >= kMaxPushed) [[unlikely]]
        RaiseStackError("Out of stack space at IP=%1", instrPtr);
    cells[sp++] = value;
}

[[gnu::always_inline]] inline const TScriptValue& PopFrom(const TScriptValue* cells, int& sp, int instrPtr) {
    if (sp <= 0) [[unlikely]]
        RaiseStackError("Stack empty. IP=%1", instrPtr);
    return cells[--sp];
}

[[gnu::always_inline]] inline void DropFrom(int& sp, int n, int instrPtr) {
    if (sp < n) [[unlikely]]
        RaiseStackError("Stack empty. IP=%1", instrPtr);
    sp -= n;
}

} // namespace

inline void TBasicScriptEngine::PushValue(const TScriptValue& value) {
    PushOn(stack.data(), StackPtr, value, InstrPtr);
}

inline TScriptValue TBasicScriptEngine::PopValue() { return PopFrom(stack.data(), StackPtr, InstrPtr); }

// A call frame: the return address and the caller's base, then the new base.
inline void TBasicScriptEngine::PushFrame(int returnAddress) {
    PushValue(TScriptValue(qint64(returnAddress)));
    PushValue(TScriptValue(qint64(BasePtr)));
    BasePtr = StackPtr;
}

void TBasicScriptEngine::AddIdleTask(int address) {
    if (IdleTasks.size() >= size_t(kMaxIdleTasks))
        throw EWizScriptRunError(QStringLiteral("Too many idle tasks: at most %1").arg(kMaxIdleTasks));
    IdleTasks.push_back(address);
}

void TBasicScriptEngine::RemoveIdleTask(int address) {
    const auto it = std::find(IdleTasks.begin(), IdleTasks.end(), address);
    if (it != IdleTasks.end())
        IdleTasks.erase(it);
}

// ---------------------------------------------------------------------- run

namespace {

// The entries of the run loop: one per basic instruction, by its number;
// then the extension's instruction, the address past the end, and the
// fixed sequences of the compiler, each run as one entry.
enum TFastCode : quint8 {
    fcExtension = kNumBasicInstructions,
    fcInaccessible,                             // past the end of the code
    fcLoadStore,                                // Load e; Store x
    fcLoadStoreNumbers,                         // ... with a simple number expression computed within the step
    fcLoadStoreAdd,                             // ... whose operator is +, -, *, / (in the order of TNumberOp)
    fcLoadStoreExpression = fcLoadStoreAdd + 4, // ... with any other expression
    fcTest,                                     // Load c; Compare 0; JumpIfZero L
    fcTestNumbers,                              // ... with a simple number expression
    fcTestLess,                                 // ... whose operator is <, >, <=, >=, =, != (in the order of TNumberOp)
    fcPushCall = fcTestLess + 6,                // Push a; Call f
    fcPopRetry,                                 // Pop n; SetRetryPoint
    fcPopReturn,                                // Pop n; Return v
    fcPushRun,                                  // Push n1; Push n2; ... (the zeros of a Local declaration)
    fcCount
};

constexpr int kMaxFusedPushes = 16;
// The read of a simple number expression whose operator the entry knows: this plus the operator.
constexpr int kNumbersWith = 0x100;

bool IsNumberZero(const TOperand& operand) {
    return operand.OType == otNumber && !operand.Value.IsText() && operand.Value.AsFloat() == 0;
}

bool TakesLabel(int instruction) { return instruction >= iJump && instruction <= iRemoveOnIdle; }

[[gnu::noinline, noreturn]] void RaiseInaccessible(int instrPtr, int stackPtr) {
    throw EWizScriptRunError(QStringLiteral("Code inaccessible: IP=%1, SP=%2").arg(instrPtr).arg(stackPtr));
}

} // namespace

bool TBasicScriptEngine::MakeNumberForm(const TOperand& operand, TFastStep& f) {
    if (operand.OType != otExpression || !operand.Expression)
        return false;
    TCompiledExpression::TSimpleOperand left, right;
    char16_t op = 0;
    if (!operand.Expression->SimpleForm(left, op, right))
        return false;
    auto source = [this](const TCompiledExpression::TSimpleOperand& s, TFastStep::TNumberSource& n) {
        switch (s.Source) {
        case TCompiledExpression::TSimpleOperand::Constant:
            n.Where = FixedPlace(nullptr);
            return script_numbers::LoadNumber(s.Value, n.Constant);
        case TCompiledExpression::TSimpleOperand::Global:
            n.Where = FixedPlace(s.Index >= 0 && s.Index < kDataSlots ? &Data[size_t(s.Index)] : nullptr);
            return n.Where.Base != nullptr;
        case TCompiledExpression::TSimpleOperand::Local: n.Where = FramePlace(s.Index); return true;
        case TCompiledExpression::TSimpleOperand::Register:
            n.Where = FixedPlace(s.Index == 0 ? &AX : (s.Index == 1 ? &BX : nullptr));
            return n.Where.Base != nullptr;
        }
        return false;
    };
    f.Operator = script_numbers::NumberOp(op);
    return f.Operator != script_numbers::noOther && source(left, f.Left) && (op == 0 || source(right, f.Right));
}

void TBasicScriptEngine::ReadSlow(const TFastStep& f, TScriptValue& to) { to = ReadOperand(f.Step->Operand); }
void TBasicScriptEngine::WriteSlow(const TFastStep& f, const TScriptValue& value) {
    WriteOperand(f.Step->Operand, value);
}

// Where an operand's value is read from and written to, as far as it is
// known before the run: a constant, a global or a register in place, a frame
// slot (not the saved base and return address) by its offset, a simple
// number expression computed within the step. The rest is left to
// ReadOperand and WriteOperand, with their error texts.
void TBasicScriptEngine::DecodeOperand(const TOperand& operand, TFastStep& f) {
    if (operand.OType == otNumber || operand.OType == otString) {
        f.Read = TFastStep::kInPlace;
        f.Where = FixedPlace(&operand.Value);
        return;
    }
    if (operand.OType == otExpression && operand.Expression) {
        f.Read = MakeNumberForm(operand, f) ? TFastStep::kNumbers : TFastStep::kExpression;
        return;
    }
    if (!operand.Value.IsInteger())
        return;
    const qint64 v = operand.Value.AsInteger();
    if (operand.OType == otLocal && v != -1 && v != -2 && v > -kStackSlots && v < kStackSlots)
        f.WriteBase = stack.data();
    else if (operand.OType == otReference && v >= 0 && v < kDataSlots)
        f.WriteBase = &Data[size_t(v)];
    else if (operand.OType == otRegister && (v == 0 || v == 1))
        f.WriteBase = v == 0 ? &AX : &BX;
    else
        return;
    f.Read = TFastStep::kInPlace;
    f.Where = operand.OType == otLocal ? FramePlace(int(v)) : FixedPlace(f.WriteBase);
}

void TBasicScriptEngine::BuildFastCode(const void* const* entries) {
    const std::vector<TStep>& code = m_Program.InstrList;
    const size_t n = std::min(code.size(), size_t(kRunnableInstructions));
    m_FastCode.assign(n + 1, TFastStep());
    m_FastSize = unsigned(n);
    TFastStep* const fast = m_FastCode.data();
    fast[n].Code = fcInaccessible;
    fast[n].Next = int(n) + 1;
    // A jump lands past the NOps at its label (the ends of Ifs without Else):
    // they would only advance InstrPtr to where the jump then goes on.
    auto target = [this, &code, n](const TStep& s) {
        int t = m_Program.LabelAddress(s.Operand.Value.IsInteger() ? s.Operand.Value.AsInteger() : -1);
        while (t >= 0 && size_t(t) < n && code[size_t(t)].Instruction == iNOp)
            ++t;
        return t;
    };
    for (size_t a = 0; a < n; ++a) {
        const TStep& s = code[a];
        TFastStep& f = fast[a];
        f.Step = &s;
        f.Next = int(a) + 1;
        if (s.Instruction < 0 || s.Instruction >= kNumBasicInstructions) {
            f.Code = fcExtension;
            continue;
        }
        f.Code = quint8(s.Instruction);
        DecodeOperand(s.Operand, f);
        f.Zero = IsNumberZero(s.Operand);
        if (TakesLabel(s.Instruction)) {
            f.TargetAddress = target(s);
            f.Target = f.TargetAddress >= 0 && size_t(f.TargetAddress) < n ? &fast[f.TargetAddress] : &fast[n];
        } else if (s.Instruction == iPop && s.Operand.OType == otNumber && s.Operand.Value.IsInteger()) {
            f.Count = int(std::clamp<qint64>(s.Operand.Value.AsInteger(), 0, kStackSlots));
        }
    }
    auto instructionAt = [&code, n](size_t a) { return a < n ? code[a].Instruction : -1; };
    auto isNumberPush = [&code, n](size_t a) {
        return a < n && code[a].Instruction == iPush && code[a].Operand.OType == otNumber;
    };
    for (size_t a = 0; a < n; ++a) {
        TFastStep& f = fast[a];
        const int next = instructionAt(a + 1);
        switch (code[a].Instruction) {
        case iLoad: {
            // A simple number expression with an operator that has entries of its own.
            const int op = f.Read == TFastStep::kNumbers ? int(f.Operator) : -1;
            if (next == iCompare && fast[a + 1].Zero && instructionAt(a + 2) == iJumpIfZero) {
                if (op >= script_numbers::noLess && op <= script_numbers::noNotEqual)
                    f.Code = quint8(int(fcTestLess) + op - script_numbers::noLess);
                else
                    f.Code = f.Read == TFastStep::kNumbers ? fcTestNumbers : fcTest;
            } else if (next == iStore) {
                if (op >= script_numbers::noAdd && op <= script_numbers::noDivide)
                    f.Code = quint8(int(fcLoadStoreAdd) + op - script_numbers::noAdd);
                else if (f.Read == TFastStep::kNumbers)
                    f.Code = fcLoadStoreNumbers;
                else
                    f.Code = f.Read == TFastStep::kExpression ? fcLoadStoreExpression : fcLoadStore;
            }
            break;
        }
        case iPush:
            if (next == iCall) {
                f.Code = fcPushCall;
            } else if (isNumberPush(a) && isNumberPush(a + 1)) {
                f.Code = fcPushRun;
                f.Count = 0;
                while (f.Count < kMaxFusedPushes && isNumberPush(a + size_t(f.Count)))
                    ++f.Count;
            }
            break;
        case iPop:
            if (code[a].Operand.OType == otNumber && next == iSetRetryPoint)
                f.Code = fcPopRetry;
            else if (code[a].Operand.OType == otNumber && next == iReturn)
                f.Code = fcPopReturn;
            break;
        default: break;
        }
    }
    for (TFastStep& f : m_FastCode)
        f.Entry = entries[f.Code];
    m_bFastStale = false;
}

void TBasicScriptEngine::StartAbortCode(int& mode) {
    mode = rmAbort;
    InstrPtr = m_Program.OnAbortAddress();
    m_bAborting = true;
    m_bAbortRequested = false;
    DropPendingAbortRequests();
}

QString TBasicScriptEngine::RunErrorMessage(const QString& text) {
    return QStringLiteral("Runtime script error : ") + text;
}

void TBasicScriptEngine::LogRunError(const QString& text) {
    WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
    if (m_RunErrorNotices)
        m_RunErrorNotices(RunErrorMessage(text));
}

TTMBReturnValues TBasicScriptEngine::HandleRunError(const QString& text, int& mode) {
    LogRunError(text);
    // An abort asked before the error, or while its prompt waits for an
    // answer (a logout's signal, with nobody there to answer), is the
    // answer: neither Retry, its countdown, nor Ignore resumes the main code
    // of a run told to abort.
    TTMBReturnValues answer = tmbAbort;
    if (!m_bAbortRequested && !m_Terminating) {
        IScriptErrorPrompt* prompt = m_pErrorPrompt;
        if (!prompt) {
            if (!m_pOwnPrompt)
                m_pOwnPrompt = CreateScriptErrorPrompt();
            prompt = m_pOwnPrompt.get();
        }
        m_pShownPrompt = prompt;
        struct TShown {
            IScriptErrorPrompt*& shown;
            ~TShown() { shown = nullptr; }
        } shown{m_pShownPrompt};
        answer = prompt->Show(FATAL_ERROR_MESSAGE, RunErrorMessage(text), 60);
        if (m_bAbortRequested || m_Terminating)
            answer = tmbAbort;
    }
    switch (answer) {
    case tmbAbort:
        IdleTasks.clear();
        StartAbortCode(mode);
        WriteToErrorLog(QStringLiteral("Aborted"));
        break;
    case tmbIgnore: WriteToErrorLog(QStringLiteral("Ignoring ...")); break;
    case tmbRetry:
    default:
        RetryStruct.RestoreState();
        WriteToErrorLog(QStringLiteral("Retrying ..."));
        return tmbRetry;
    }
    return answer;
}

// The basic instructions, one after the other, until the run ends, an idle
// task returns, an extension's instruction is next or the step bound is
// reached. Each instruction has one body below; the entry of an address
// runs the body of its instruction, or those of the fixed sequence that
// starts there, and ends with the dispatch of the next entry (a jump to the
// code address the entry holds). Aligned to a cache line:
// the entries' speed depends on where their code falls on the lines, which
// must not move with the size of the code before it in this file.
[[gnu::aligned(64)]] TBasicScriptEngine::TStop TBasicScriptEngine::RunSteps(int mode) {
    static const void* const kEntries[] = {
        // The basic instructions in the order of their numbers.
        &&Compare, &&Inc, &&Dec, &&Subtract, &&Add, &&Mult, &&Div, &&Concat, &&Match, &&Length, &&Extract, &&Load,
        &&Store, &&Exchange, &&Jump, &&JumpIfLess, &&JumpIfGreater, &&JumpIfLessOrEq, &&JumpIfGreaterOrEq, &&JumpIfZero,
        &&JumpIfNotZero, &&Call, &&CallIfZero, &&CallIfNotZero, &&OnIdle, &&RemoveOnIdle, &&WriteToErrorLog,
        &&GetParameter, &&SetParameter, &&SetRetryPoint, &&Push, &&Pop, &&Return, &&NOp, &&End,
        // fcExtension and on.
        &&Extension, &&Inaccessible, &&LoadStore, &&LoadStoreNumbers, &&LoadStoreAdd, &&LoadStoreSubtract,
        &&LoadStoreMultiply, &&LoadStoreDivide, &&LoadStoreExpression, &&Test, &&TestNumbers, &&TestLess, &&TestGreater,
        &&TestLessEq, &&TestGreaterEq, &&TestEqual, &&TestNotEqual, &&PushCall, &&PopRetry, &&PopReturn, &&PushRun};
    static_assert(iEnd == kNumBasicInstructions - 1 && fcPushRun == fcCount - 1, "an entry for each code, in order");
    static_assert(std::size(kEntries) == fcCount, "an entry for each code");
    static_assert(script_numbers::noDivide - script_numbers::noAdd == 3 &&
                      script_numbers::noNotEqual - script_numbers::noLess == 5,
                  "the operators with entries of their own, in the order of the entries");
    if (m_bFastStale) [[unlikely]]
        BuildFastCode(kEntries);
    // The entry of an address the run goes to, the one past the end for any
    // address outside the code.
    auto entryAt = [this](int address) __attribute__((always_inline)) {
        const TFastStep* const code = m_FastCode.data();
        return code + (unsigned(address) < m_FastSize ? unsigned(address) : m_FastSize);
    };
    // The steps left before the next pause or the bound, whichever comes
    // first, live in a register while the steps run (one decrement and sign
    // test per step); the count is put back from them on the way out. The
    // step past the bound is counted, the step after a pause is not: it
    // runs when the loop comes back.
    struct TStepBudget {
        qint64& Stored;
        qint64 Slice;
        qint64 Left;
        bool ToBound;
        ~TStepBudget() { Stored += Slice - Left; }
        [[gnu::always_inline]] TStop Exhausted() {
            if (ToBound)
                return TStop::StepLimit;
            Left = 0;
            return TStop::Pause;
        }
    } budget{m_StepsRun, 0, 0, false};
    {
        // Both counts are positive; the pause is at most kStepsPerPause ahead.
        const qint64 toBound = m_StepLimit - m_StepsRun;
        const qint64 toPause = m_PauseAtStep - m_StepsRun;
        budget.ToBound = toBound <= toPause;
        budget.Slice = budget.Left = budget.ToBound ? toBound : toPause;
    }
    bool idleTaskDone = false;
    auto pushValue = [this](const TScriptValue& value, int instrPtr) __attribute__((always_inline)) {
        PushOn(stack.data(), StackPtr, value, instrPtr);
    };
    // A call frame as PushFrame makes it: the return address and the
    // caller's base, then the new base; with room for both in one test.
    auto pushFrame = [this](int returnAddress) __attribute__((always_inline)) {
        auto set = [](TScriptValue & slot, qint64 value) __attribute__((always_inline)) {
            if (slot.IsText()) [[unlikely]]
                slot = TScriptValue();
            slot.SetNumberInPlace(value);
        };
        if (StackPtr > kMaxPushed - 2) [[unlikely]] {
            PushFrame(returnAddress); // raises at the push that finds no room
            return;
        }
        TScriptValue* const to = &stack[size_t(StackPtr)];
        set(to[0], returnAddress);
        set(to[1], BasePtr);
        StackPtr += 2;
        BasePtr = StackPtr;
    };
    auto popInt32 = [this](int instrPtr) __attribute__((always_inline)) {
        return PopFrom(stack.data(), StackPtr, instrPtr).AsInt32();
    };
    auto dropValues = [this](int n, int instrPtr) __attribute__((always_inline)) { DropFrom(StackPtr, n, instrPtr); };

    // ---- Operands.
    // The slot of a place counted from its Base: 0 for a value in place, a
    // frame slot's number for a frame slot; within the place when below
    // its Limit.
    auto slotOf = [this](const TPlace& where) __attribute__((always_inline)) {
        return (BasePtr & where.Mask) + where.Index;
    };
    // A source of a simple number expression, read as the evaluator's number
    // code reads it; false where it would take its general path (a text or
    // empty value, a frame slot outside the stack).
    auto loadNumber = [slotOf](const TFastStep::TNumberSource& source, script_numbers::TNumber& n)
        __attribute__((always_inline)) {
        if (!source.Where.Base) {
            n = source.Constant;
            return true;
        }
        const int slot = slotOf(source.Where);
        return unsigned(slot) < source.Where.Limit && script_numbers::LoadNumber(source.Where.Base[slot], n);
    };
    // `as` names the operator when the entry knows it (QUELVO_NUMBERS_WITH).
    auto computeNumbers = [loadNumber](const TFastStep& s, script_numbers::TNumber& n, auto as)
        __attribute__((always_inline)) {
        constexpr int known = decltype(as)::value;
        if (!loadNumber(s.Left, n))
            return false;
        if (known < kNumbersWith && s.Operator == script_numbers::noNone)
            return true;
        script_numbers::TNumber right;
        return loadNumber(s.Right, right) &&
               script_numbers::CombineNumbers(
                   n, right, known >= kNumbersWith ? script_numbers::TNumberOp(known - kNumbersWith) : s.Operator);
    };
    // Where an operand's value comes from, when the entry knows it already
    // (AnyRead: the step's own Read says): an entry made for one kind has
    // no test of the others.
    using AnyRead = std::integral_constant<int, 0xFF>;
    using NumbersRead = std::integral_constant<int, TFastStep::kNumbers>;
    using ExpressionRead = std::integral_constant<int, TFastStep::kExpression>;
    // A value in place that is no frame slot (a constant, a global, a register).
    using FixedRead = std::integral_constant<int, 0xFE>;
    // A simple number expression with the operator op.
#define QUELVO_NUMBERS_WITH(op) std::integral_constant<int, kNumbersWith + script_numbers::op>()
    auto reads = [](const TFastStep& s, auto as, quint8 kind) __attribute__((always_inline)) {
        constexpr int known = decltype(as)::value;
        if (known == FixedRead::value)
            return kind == TFastStep::kInPlace;
        if (known >= kNumbersWith)
            return kind == TFastStep::kNumbers;
        return known == AnyRead::value ? s.Read == kind : known == kind;
    };
    // The operand's slot counted from Where.Base (see slotOf): a value in
    // place is slot 0.
    auto operandSlot = [slotOf](const TFastStep& s, auto as) __attribute__((always_inline)) {
        return decltype(as)::value == FixedRead::value ? 0 : slotOf(s.Where);
    };
    // The operand's value handed to `use`: in place where it lives in memory,
    // else computed (into a value of its own only on that path).
    auto withOperand = [ this, reads, computeNumbers, operandSlot ](const TFastStep& s, auto use, auto as)
        __attribute__((always_inline)) {
        if (reads(s, as, TFastStep::kInPlace)) {
            if (const int slot = operandSlot(s, as); unsigned(slot) < s.Where.Limit) [[likely]]
                return use(s.Where.Base[slot]);
        }
        TScriptValue value;
        if (script_numbers::TNumber n; reads(s, as, TFastStep::kNumbers) && computeNumbers(s, n, as)) [[likely]] {
            if (n.IsInteger)
                value.SetNumberInPlace(n.I);
            else
                value.SetNumberInPlace(n.D);
        } else if (!reads(s, as, TFastStep::kExpression) ||
                   !s.Step->Operand.Expression->TryEvaluateNumbers(Memory(), value)) {
            ReadSlow(s, value);
        }
        return use(value);
    };
    // The value of the step's operand into `to`.
    auto read = [ this, reads, computeNumbers, operandSlot ](const TFastStep& s, TScriptValue& to, auto as)
        __attribute__((always_inline)) {
        if (reads(s, as, TFastStep::kInPlace)) {
            if (const int slot = operandSlot(s, as); unsigned(slot) < s.Where.Limit) [[likely]] {
                if (const TScriptValue& value = s.Where.Base[slot]; &value != &to) // Answer read into Answer
                    to = value;
                return;
            }
        } else if (reads(s, as, TFastStep::kNumbers)) {
            if (script_numbers::TNumber n; computeNumbers(s, n, as)) [[likely]] {
                to = n.Value();
                return;
            }
        } else if (reads(s, as, TFastStep::kExpression)) {
            TScriptValue value;
            if (s.Step->Operand.Expression->TryEvaluateNumbers(Memory(), value)) {
                to = std::move(value);
                return;
            }
        }
        ReadSlow(s, to);
    };
    // A frame slot is written only while it holds a value (below the stack pointer).
    auto write = [ this, slotOf ](const TFastStep& s, const TScriptValue& value) __attribute__((always_inline)) {
        const int slot = slotOf(s.Where);
        const unsigned limit = unsigned(StackPtr & s.Where.Mask) | unsigned(~s.Where.Mask & 1);
        if (s.WriteBase && unsigned(slot) < limit) [[likely]] {
            s.WriteBase[slot] = value;
            return;
        }
        WriteSlow(s, value);
    };

    // ---- The bodies of the instructions, each run with the step of its
    // address. Each first advances InstrPtr past its address, as the
    // machine does before it runs an instruction. A jump or call answers
    // the entry where the run goes on.
    // Answers the sign it set. Against 0 (an If's test) the sign is that of
    // AX alone.
    auto compare = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        const int sign = s.Zero
                             ? AX.Sign()
                             : withOperand(
                                   s,
                                   [&](const TScriptValue& v)
                                       __attribute__((always_inline)) { return TScriptValue::CompareNumbers(AX, v); },
                                   AnyRead());
        SignFlag = sign;
        return sign;
    };
    auto incDec = [&](const TFastStep& s, qint64 step) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        withOperand(
            s,
            [&](const TScriptValue& v)
                __attribute__((always_inline)) { AX = TScriptValue::Add(v, TScriptValue(step)); },
            AnyRead());
        write(s, AX);
        SignFlag = AX.Sign();
    };
    auto arithmetic = [&](const TFastStep& s, auto combine) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        withOperand(
            s, [&](const TScriptValue& v) __attribute__((always_inline)) { AX = combine(AX, v); }, AnyRead());
        SignFlag = AX.Sign();
    };
    auto concat = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        AX.AppendText6(v.AsText6());
    };
    auto match = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        const QString pattern = v.AsText();
        int position = -1;
        const QString found = RegExpSearch(pattern, AX.AsText(), position);
        AX = TScriptValue(found);
        BX = TScriptValue(qint64(position));
    };
    auto length = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        AX = TScriptValue(qint64(v.AsText().size()));
    };
    auto extract = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        const QString text = v.AsText();
        qint64 start = BX.AsInteger();
        const qint64 count = AX.AsInteger();
        if (start < 1)
            start = 1;
        if (count <= 0 || start > text.size())
            AX = TScriptValue(QString());
        else
            AX = TScriptValue(text.mid(start - 1, std::min<qint64>(count, text.size())));
    };
    auto load = [&](const TFastStep& s, auto as) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        read(s, AX, as);
    };
    auto store = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        write(s, AX);
    };
    auto exchange = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        ExchangeOperands(s.Step->Operand, TOperand(TScriptValue(qint64(1)), otRegister));
    };
    auto jump = [&](const TFastStep& s, bool taken) __attribute__((always_inline)) {
        if (taken) {
            InstrPtr = s.TargetAddress;
            return s.Target;
        }
        InstrPtr = s.Next;
        return &s + 1;
    };
    auto call = [&](const TFastStep& s, bool taken) __attribute__((always_inline)) {
        const int next = s.Next;
        InstrPtr = next;
        if (!taken)
            return &s + 1;
        pushFrame(next);
        InstrPtr = s.TargetAddress;
        return s.Target;
    };
    auto idleTask = [&](const TFastStep& s, bool add) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        const int address = m_Program.LabelAddress(s.Step->Operand.Value.AsInteger());
        if (add)
            AddIdleTask(address);
        else
            RemoveIdleTask(address);
        AX = TScriptValue();
    };
    auto writeToErrorLog = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        WriteToErrorLog(v.AsText());
    };
    auto getParameter = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        AX = GetParameter(v.AsInt32());
    };
    auto setParameter = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        TScriptValue v;
        read(s, v, AnyRead());
        SetParameter(v.AsInt32(), AX);
    };
    auto setRetryPoint = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        RetryStruct.SaveFrom(*this);
    };
    auto push = [&](const TFastStep& s, auto as) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        withOperand(
            s, [&](const TScriptValue& v) __attribute__((always_inline)) { pushValue(v, s.Next); }, as);
    };
    auto pop = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        const TOperand& op = s.Step->Operand;
        if (s.Count >= 0) [[likely]] {
            dropValues(s.Count, s.Next);
        } else if (op.OType == otNumber) {
            dropValues(int(std::clamp<qint64>(op.Value.AsInteger(), 0, kStackSlots)), s.Next);
        } else {
            const TScriptValue value = PopFrom(stack.data(), StackPtr, s.Next);
            write(s, value);
        }
    };
    auto ret = [&](const TFastStep& s) __attribute__((always_inline)) {
        InstrPtr = s.Next;
        read(s, AX, AnyRead());
        // An idle task ends at the return that takes down its own frame, not
        // at the return of a function it called.
        idleTaskDone = mode == rmIdleTask && BasePtr == m_IdleFrameBase;
        // The frame as PushFrame made it, with one test that both are there
        // and hold integers; else one by one, for the error of the pop or
        // conversion that fails.
        const TScriptValue* const frame = StackPtr >= 2 ? &stack[size_t(StackPtr - 2)] : nullptr;
        if (frame && frame[0].IsInteger() && frame[1].IsInteger()) [[likely]] {
            StackPtr -= 2;
            BasePtr = frame[1].AsInt32();
            InstrPtr = frame[0].AsInt32();
        } else {
            BasePtr = popInt32(s.Next);
            InstrPtr = popInt32(s.Next);
        }
        return entryAt(InstrPtr);
    };

    const TFastStep* f = entryAt(InstrPtr);
    // Each entry dispatches the next itself: a jump from each entry's own
    // place is predicted from where it is. The comment in each makes the
    // dispatches differ, so the compiler does not merge them into one jump
    // that every entry would share.
#define QUELVO_STRING(x) #x
#define QUELVO_DISPATCH_MARK(line) asm volatile("# dispatch " QUELVO_STRING(line))
#define QUELVO_NEXT(to)                                                                                                \
    do {                                                                                                               \
        f = (to);                                                                                                      \
        if (--budget.Left < 0) [[unlikely]]                                                                            \
            return budget.Exhausted();                                                                                 \
        QUELVO_DISPATCH_MARK(__LINE__);                                                                                \
        goto * f->Entry;                                                                                               \
    } while (false)
    QUELVO_NEXT(f);

Compare:
    compare(*f);
    QUELVO_NEXT(f + 1);
Inc:
    incDec(*f, 1);
    QUELVO_NEXT(f + 1);
Dec:
    incDec(*f, -1);
    QUELVO_NEXT(f + 1);
#define QUELVO_ARITHMETIC(entry, combine)                                                                              \
    entry:                                                                                                             \
    arithmetic(                                                                                                        \
        *f, [](const TScriptValue& a, const TScriptValue& b)                                                           \
                __attribute__((always_inline)) { return TScriptValue::combine(a, b); });                               \
    QUELVO_NEXT(f + 1);
    QUELVO_ARITHMETIC(Subtract, Subtract)
    QUELVO_ARITHMETIC(Add, Add)
    QUELVO_ARITHMETIC(Mult, Multiply)
    QUELVO_ARITHMETIC(Div, Divide)
#undef QUELVO_ARITHMETIC
Concat:
    concat(*f);
    QUELVO_NEXT(f + 1);
Match:
    match(*f);
    QUELVO_NEXT(f + 1);
Length:
    length(*f);
    QUELVO_NEXT(f + 1);
Extract:
    extract(*f);
    QUELVO_NEXT(f + 1);
Load:
    load(*f, AnyRead());
    QUELVO_NEXT(f + 1);
Store:
    store(*f);
    QUELVO_NEXT(f + 1);
Exchange:
    exchange(*f);
    QUELVO_NEXT(f + 1);
Jump:
    QUELVO_NEXT(jump(*f, true));
JumpIfLess:
    QUELVO_NEXT(jump(*f, SignFlag < 0));
JumpIfGreater:
    QUELVO_NEXT(jump(*f, SignFlag > 0));
JumpIfLessOrEq:
    QUELVO_NEXT(jump(*f, SignFlag <= 0));
JumpIfGreaterOrEq:
    QUELVO_NEXT(jump(*f, SignFlag >= 0));
JumpIfZero:
    QUELVO_NEXT(jump(*f, SignFlag == 0));
JumpIfNotZero:
    QUELVO_NEXT(jump(*f, SignFlag != 0));
Call:
    QUELVO_NEXT(call(*f, true));
CallIfZero:
    QUELVO_NEXT(call(*f, SignFlag == 0));
CallIfNotZero:
    QUELVO_NEXT(call(*f, SignFlag != 0));
OnIdle:
    idleTask(*f, true);
    QUELVO_NEXT(f + 1);
RemoveOnIdle:
    idleTask(*f, false);
    QUELVO_NEXT(f + 1);
WriteToErrorLog:
    writeToErrorLog(*f);
    QUELVO_NEXT(f + 1);
GetParameter:
    getParameter(*f);
    QUELVO_NEXT(f + 1);
SetParameter:
    setParameter(*f);
    QUELVO_NEXT(f + 1);
SetRetryPoint:
    setRetryPoint(*f);
    QUELVO_NEXT(f + 1);
Push:
    push(*f, AnyRead());
    QUELVO_NEXT(f + 1);
Pop:
    pop(*f);
    QUELVO_NEXT(f + 1);
Return:
    f = ret(*f);
    if (idleTaskDone)
        return TStop::IdleTaskDone;
    QUELVO_NEXT(f);
NOp:
    InstrPtr = f->Next;
    QUELVO_NEXT(f + 1);
End:
    InstrPtr = f->Next;
    return TStop::Finished;
Extension:
    return TStop::Extension;
Inaccessible:
    // The abort code ends where the code ends (the label "OnAbort" closes
    // the script in most wizards); anywhere else past the code is an error.
    if (m_bAborting && unsigned(InstrPtr) == m_FastSize)
        return TStop::Finished;
    RaiseInaccessible(InstrPtr, StackPtr);

    // ---- The compiler's fixed sequences: the bodies one after the other.
LoadStore:
    load(f[0], AnyRead());
    store(f[1]);
    QUELVO_NEXT(f + 2);
LoadStoreNumbers:
    load(f[0], NumbersRead());
    store(f[1]);
    QUELVO_NEXT(f + 2);
#define QUELVO_LOAD_STORE(op)                                                                                          \
    LoadStore##op : load(f[0], QUELVO_NUMBERS_WITH(no##op));                                                           \
    store(f[1]);                                                                                                       \
    QUELVO_NEXT(f + 2);
    QUELVO_LOAD_STORE(Add)
    QUELVO_LOAD_STORE(Subtract)
    QUELVO_LOAD_STORE(Multiply)
    QUELVO_LOAD_STORE(Divide)
#undef QUELVO_LOAD_STORE
LoadStoreExpression:
    load(f[0], ExpressionRead());
    store(f[1]);
    QUELVO_NEXT(f + 2);
Test:
    load(f[0], AnyRead());
    QUELVO_NEXT(jump(f[2], compare(f[1]) == 0));
TestNumbers:
    load(f[0], NumbersRead());
    QUELVO_NEXT(jump(f[2], compare(f[1]) == 0));
#define QUELVO_TEST(op)                                                                                                \
    Test##op : load(f[0], QUELVO_NUMBERS_WITH(no##op));                                                                \
    QUELVO_NEXT(jump(f[2], compare(f[1]) == 0));
    QUELVO_TEST(Less)
    QUELVO_TEST(Greater)
    QUELVO_TEST(LessEq)
    QUELVO_TEST(GreaterEq)
    QUELVO_TEST(Equal)
    QUELVO_TEST(NotEqual)
#undef QUELVO_TEST
PushCall:
    push(f[0], AnyRead());
    QUELVO_NEXT(call(f[1], true));
PopRetry:
    pop(f[0]);
    setRetryPoint(f[1]);
    QUELVO_NEXT(f + 2);
PopReturn:
    pop(f[0]);
    f = ret(f[1]);
    if (idleTaskDone)
        return TStop::IdleTaskDone;
    QUELVO_NEXT(f);
PushRun : {
    const int n = f->Count;
    push(f[0], FixedRead()); // a run has two pushes at least
    push(f[1], FixedRead());
    for (int k = 2; k < n; ++k)
        push(f[k], FixedRead());
    QUELVO_NEXT(f + n);
}
#undef QUELVO_NEXT
#undef QUELVO_NUMBERS_WITH
#undef QUELVO_DISPATCH_MARK
#undef QUELVO_STRING
}

bool TBasicScriptEngine::Run(int mode) {
    if (m_Terminating) {
        // Told to end at once: a run under way ends on its abort path.
        if (m_bRunning && mode != rmIdleTask) {
            m_bAborting = true;
            EndRun();
        }
        return false;
    }
    bool finished = false;
    if (mode == rmStart) {
        // A run starts at address 0 with nothing of an earlier run of this
        // engine: not where that one ended, nor its idle tasks, its armed
        // time-out, its retry point, or an abort asked after its end (a
        // signal served as it ended belongs to no run).
        InstrPtr = StackPtr = BasePtr = 0;
        IdleTasks.clear();
        m_IdleFrameBase = -1;
        m_WaitTimeOutMs = -1;
        RetryStruct = TStateStruct(this);
        m_bAbortRequested = false;
        DropPendingAbortRequests();
        m_bEndedOnAbortPath = false;
        m_bAborting = false;
        m_bRunning = true;
        m_StepsRun = 0;
        m_PauseAtStep = kStepsPerPause;
        WriteToErrorLog(QStringLiteral("*** Started running script ***"));
    } else if (mode != rmIdleTask && (mode == rmAbort || m_bAbortRequested)) {
        // The abort starts the abort code once; an abort asked with another
        // event takes its place. A further abort from an extension (the
        // operator's Abort again) ends the abort code where it waits.
        if (m_bAborting)
            finished = true;
        else
            StartAbortCode(mode);
    }
    AX = TScriptValue(qint64(mode));
    SignFlag = mode < 0 ? -1 : (mode > 0 ? 1 : 0);
    if (mode != rmIdleTask)
        SetEventToWaitFor(0);
    return RunLoop(mode, finished);
}

bool TBasicScriptEngine::RunLoop(int mode, bool finished) {
    // A frame that a takeover left is no longer counted.
    struct TRunFrame {
        TBasicScriptEngine& engine;
        const unsigned takeovers;
        explicit TRunFrame(TBasicScriptEngine& e) : engine(e), takeovers(e.m_Takeovers) { ++engine.m_RunDepth; }
        ~TRunFrame() {
            if (takeovers == engine.m_Takeovers)
                --engine.m_RunDepth;
        }
    } frame(*this);
    bool idleTaskDone = false;
    bool stepLimitReached = false;
    while (mode == rmIdleTask ? (!finished && !idleTaskDone) : (!finished && EventToWaitFor == 0)) {
        int address = InstrPtr;
        bool extension = false;
        int savedStack = StackPtr, savedBase = BasePtr;
        try {
            const TStop stop = RunSteps(mode);
            if (stop == TStop::Finished) {
                finished = true;
            } else if (stop == TStop::IdleTaskDone) {
                idleTaskDone = true;
            } else if (stop == TStop::StepLimit) {
                stepLimitReached = true;
                break;
            } else if (stop == TStop::Pause) {
                m_PauseAtStep = m_StepsRun + kStepsPerPause;
                ComputingPause();
                if (m_Terminating || m_bAbortRequested) {
                    // An idle task hands the abort to the waiting script;
                    // the abort code, or a terminated run, ends here.
                    const bool endNow = m_Terminating || m_bAborting;
                    m_bAbortRequested = false;
                    if (mode == rmIdleTask || !endNow)
                        throw EWizScriptAbort(QStringLiteral("Aborted by user"));
                    m_bAborting = true;
                    finished = true;
                }
            } else {
                // The extension's instruction at InstrPtr; an Ignore after its
                // error undoes its frame and goes on after it.
                address = InstrPtr;
                savedStack = StackPtr;
                savedBase = BasePtr;
                extension = true;
                const TStep& step = *m_FastCode[size_t(address)].Step;
                const int n = ReadOperand(step.Operand).AsInt32();
                PushFrame(address);
                m_Instruction = TInstructionUnderWay{true, address, savedStack, savedBase};
                struct TDone {
                    TInstructionUnderWay& instruction;
                    ~TDone() { instruction.Active = false; }
                } done{m_Instruction};
                AX = ExecuteExtendedInstruction(step.Instruction, n);
                BasePtr = PopValue().AsInt32();
                InstrPtr = PopValue().AsInt32() + 1;
            }
        } catch (const EWizScriptAbort&) {
            if (mode == rmIdleTask)
                throw;
            // Raised by the abort code itself: the abort it asks for ends it.
            if (m_bAborting) {
                finished = true;
                break;
            }
            StackPtr = 0;
            BasePtr = 0;
            StartAbortCode(mode);
        } catch (const std::exception& e) {
            const QString text = ExceptionMessage(e);
            if (mode == rmIdleTask) {
                // An idle task's error ends the task; its caller puts the
                // registers back.
                LogRunError(text);
                throw;
            }
            if (m_bAborting) {
                // An error in the abort code ends the run; nobody is asked,
                // the log keeps what went wrong.
                LogRunError(text);
                EventToWaitFor = 0;
                finished = true;
                break;
            }
            if (HandleRunError(text, mode) == tmbIgnore && extension) {
                StackPtr = savedStack;
                BasePtr = savedBase;
                InstrPtr = address + 1;
            }
            // Terminated while the prompt was on screen: no abort code runs.
            if (m_Terminating)
                finished = true;
        }
    }
    if (stepLimitReached) {
        m_bRunning = false;
        m_bAborting = false;
        const QString text = QStringLiteral("Step limit of %1 reached at IP=%2").arg(m_StepLimit).arg(InstrPtr);
        WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
        CloseErrorLog();
        throw EWizScriptRunError(text);
    }
    if (finished) {
        EndRun();
        return false;
    }
    return true;
}

void TBasicScriptEngine::EndRun() {
    m_bRunning = false;
    if (m_bAborting) {
        m_bEndedOnAbortPath = true;
        WriteToErrorLog(QStringLiteral("*** Script Aborted ***"));
    } else {
        WriteToErrorLog(QStringLiteral("*** Finish running script ***"));
    }
    m_bAborting = false;
    CloseErrorLog();
    StackPtr = 0;
    BasePtr = 0;
}

void TBasicScriptEngine::RunIdleTasks() {
    if (IdleTasks.empty())
        return;
    // Kept in the engine, not here: a takeover (TakeOverRun) puts them back
    // for a task it cuts off.
    m_IdleRetrySaved.CopyState(RetryStruct);
    const std::vector<int> tasks = IdleTasks;
    for (size_t k = 0; k < tasks.size(); ++k) {
        TStateStruct& registers = m_IdleSaved;
        registers.SaveState();
        const int savedIdleBase = m_IdleFrameBase;
        m_bInIdleTask = true;
        struct TTaskDone {
            bool& inTask;
            ~TTaskDone() { inTask = false; }
        } taskDone{m_bInIdleTask};
        try {
            PushFrame(InstrPtr);
            m_IdleFrameBase = BasePtr;
            InstrPtr = tasks[k];
            Run(rmIdleTask);
            m_IdleFrameBase = savedIdleBase;
            if (InstrPtr != registers.InstrPtr || StackPtr != registers.StackPtr || BasePtr != registers.BasePtr)
                throw EWizScriptRunError(QStringLiteral("Stack corruption after OnIdle %1").arg(k));
        } catch (const EWizScriptAbort&) {
            // The operator's abort is not lost with the task: the waiting
            // script is resumed with event 2 and runs its abort code.
            m_IdleFrameBase = savedIdleBase;
            registers.RestoreState();
            m_bAbortRequested = true;
            break;
        } catch (const std::exception&) {
            // The waiting script must resume exactly where it stopped.
            m_IdleFrameBase = savedIdleBase;
            registers.RestoreState();
            break;
        }
    }
    RetryStruct.CopyState(m_IdleRetrySaved);
}

bool TBasicScriptEngine::TakeOverRun() {
    const bool inRun = m_RunDepth > 0;
    ++m_Takeovers;
    m_RunDepth = 0;
    // The error prompt that was on screen is left with its caller.
    m_pShownPrompt = nullptr;
    if (!m_bRunning)
        return false;
    bool scriptInRun = inRun;
    if (m_bInIdleTask) {
        // Dropped as after its error: the waiting script's registers and
        // retry point come back, and its wait goes on.
        m_bInIdleTask = false;
        m_IdleFrameBase = -1;
        m_IdleSaved.RestoreState();
        RetryStruct.CopyState(m_IdleRetrySaved);
        m_Instruction.Active = false;
        scriptInRun = false;
    }
    // Told to end at once meanwhile: the run ends on its abort path.
    if (m_Terminating)
        return Run(rmAbort);
    if (!m_bAborting) {
        // The main code's frames go, as for an abort raised inside it.
        if (scriptInRun) {
            StackPtr = 0;
            BasePtr = 0;
        }
        m_Instruction.Active = false;
        return Run(rmAbort);
    }
    if (!scriptInRun)
        return true;
    if (m_Instruction.Active) {
        StackPtr = m_Instruction.Stack;
        BasePtr = m_Instruction.Base;
        InstrPtr = m_Instruction.Address + 1;
        AX = TScriptValue(qint64(0));
        m_Instruction.Active = false;
    }
    return RunLoop(rmAbort, false);
}
