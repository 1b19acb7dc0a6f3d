#include "scripting/basic_script_engine.h"

#include "hostlink/reg_expressions.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/list_text.h"
#include "platform/regional_settings.h"
#include "scripting/script_errors.h"
#include "scripting/script_extension.h"

#include <algorithm>
#include <cmath>

using namespace TimedMessageBox;

namespace {

constexpr qint64 kMsPerDay = 86400000;

QString ErrorText(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// ------------------------------------------------------------- TStateStruct

void TStateStruct::RestoreState() {
    pEngine->AX = AX;
    pEngine->BX = BX;
    pEngine->SignFlag = SignFlag;
    pEngine->InstrPtr = InstrPtr;
    pEngine->StackPtr = StackPtr;
    pEngine->BasePtr = BasePtr;
}

void TStateStruct::CopyState(const TStateStruct& source) {
    AX = source.AX;
    BX = source.BX;
    SignFlag = source.SignFlag;
    InstrPtr = source.InstrPtr;
    StackPtr = source.StackPtr;
    BasePtr = source.BasePtr;
}

// ------------------------------------------------------- creation and reset

TBasicScriptEngine::TBasicScriptEngine() : RetryStruct(this), m_Compiler(m_Program, *this) {
    m_Compiler.SetExtensionParser(
        [this](const QString& word) { return Extended ? ParseExtendedInstruction(word) : NOT_AN_INSTRUCTION; });
    Data.resize(kDataSlots);
    stack.resize(kStackSlots);
    m_Memory = TScriptMemory{Data.data(), stack.data(), &BasePtr, kStackSlots - 1, &AX, &BX};
    ResetState();
}

TBasicScriptEngine::~TBasicScriptEngine() { CloseErrorLog(); }

void TBasicScriptEngine::ResetState() {
    EventToWaitFor = 0;
    m_WaitTimeOutMs = -1;
    m_InitialMs = platform::Clock().MonotonicMs();
    AX = TScriptValue();
    BX = TScriptValue();
    SignFlag = 0;
    InstrPtr = StackPtr = BasePtr = 0;
    m_Terminating = false;
    IdleTasks.clear();
    RetryStruct = TStateStruct(this);
    m_Compiler.Reset();
    m_IdleFrameBase = -1;
    m_bEndedOnAbortPath = false;
    m_bAbortRequested = false;
    m_bRunning = false;
    CloseErrorLog();
    InvalidateFastCode();
}

void TBasicScriptEngine::ResetEngine() { ResetState(); }

// ------------------------------------------------------------------ compile

void TBasicScriptEngine::ApplyGlobalInitialValues() {
    for (const auto& [address, value] : m_Program.GlobalInitialValues)
        Data[size_t(address)] = value;
    m_Program.GlobalInitialValues.clear();
}

void TBasicScriptEngine::CompileFile(const QString& fileName, bool nested) {
    InvalidateFastCode();
    try {
        m_Compiler.CompileFile(fileName, nested);
    } catch (...) {
        ApplyGlobalInitialValues();
        throw;
    }
    ApplyGlobalInitialValues();
}

void TBasicScriptEngine::CompileText(const QString& fileName, const QString& text) {
    InvalidateFastCode();
    try {
        m_Compiler.CompileFile(fileName, false, &text);
    } catch (...) {
        ApplyGlobalInitialValues();
        throw;
    }
    ApplyGlobalInitialValues();
}

void TBasicScriptEngine::CompileLine(const QString& line) {
    InvalidateFastCode();
    m_Compiler.CompileLine(line);
    ApplyGlobalInitialValues();
}

void TBasicScriptEngine::BeginCompile() {
    InvalidateFastCode();
    m_Compiler.BeginCompile();
}

void TBasicScriptEngine::EndCompile() {
    InvalidateFastCode();
    m_Compiler.EndCompile();
}

void TBasicScriptEngine::SetCommandLine(const QString& text) {
    InvalidateFastCode();
    if (!m_Program.InstrList.empty())
        m_Program.InstrList[0].Operand.Value = TScriptValue(text);
}

// ----------------------------------------------------------- events, clock

qint64 TBasicScriptEngine::ClockMs() const { return platform::Clock().MonotonicMs() - m_InitialMs; }

TScriptValue TBasicScriptEngine::QueryEvent(int) {
    qint64 result = 0;
    if (m_WaitTimeOutMs >= 0 && ClockMs() >= m_WaitTimeOutMs) {
        result = kTimeOutEvent;
        m_WaitTimeOutMs = -1;
    }
    if (m_bAbortRequested) {
        result = kAbortEvent;
        m_bAbortRequested = false;
    }
    if (m_Terminating)
        result = kAbortEvent;
    return TScriptValue(result);
}

void TBasicScriptEngine::SetEventToWaitFor(int event) { EventToWaitFor = event; }
int TBasicScriptEngine::GetEventToWaitFor() { return EventToWaitFor; }

void TBasicScriptEngine::SetWaitTimeOut(double days) {
    if (days >= 0)
        m_WaitTimeOutMs = ClockMs() + qint64(std::llround(days * double(kMsPerDay)));
    else
        m_WaitTimeOutMs = -1;
}

void TBasicScriptEngine::Terminate() { m_Terminating = true; }

// -------------------------------------------------------------- error log

// The date and time texts of a log line (UTF-8), formatted again only when
// the day, the second or the formats changed: a run writes its lines in
// bursts.
void TBasicScriptEngine::LogStamp() {
    const platform::TDateTime now = platform::Now();
    // The day and the millisecond of the day as the date-time texts split
    // the value (whole days, the fraction rounded to the millisecond), by
    // arithmetic: a conversion to local time asks the system each time.
    qint64 day = qint64(std::trunc(now));
    qint64 msecs = std::llround(std::fabs(now - std::trunc(now)) * double(kMsPerDay));
    if (msecs >= kMsPerDay) {
        msecs -= kMsPerDay;
        day += now < 0 ? -1 : 1;
    }
    const platform::RegionalSettings regional = platform::Regional();
    if (day != m_StampDay || regional.ShortDateFormat != m_StampDateFormat) {
        m_StampDate = platform::FormatShortDate(now).toUtf8();
        m_StampDay = day;
        m_StampDateFormat = regional.ShortDateFormat;
    }
    const int second = int(msecs / 1000);
    if (second != m_StampSecond || regional.LongTimeFormat != m_StampTimeFormat ||
        regional.LongTimeFormat.contains(QLatin1Char('z'))) {
        m_StampTime = platform::FormatLongTime(now).toUtf8();
        m_StampSecond = second;
        m_StampTimeFormat = regional.LongTimeFormat;
    }
}

void TBasicScriptEngine::WriteToErrorLog(const QString& text) {
    LogStamp();
    // Kept open until the run ends; each line goes to the file whole with its
    // own write, so a crash loses no line and a full disk leaves no torn one.
    bool withTime = true;
    if (!m_ErrorLog.IsOpen()) {
        if (m_ErrorLog.Open().Failed())
            return;                       // a failure to write stops no script
        withTime = !m_ErrorLog.Created(); // the first line of a new log has no time
    }
    // The line made once, in UTF-8, in a buffer of its final size.
    const QByteArray body = text.toUtf8();
    QByteArray line;
    line.reserve(m_StampDate.size() + m_StampTime.size() + body.size() + 7);
    line.append(m_StampDate);
    if (withTime)
        line.append(", ").append(m_StampTime);
    line.append(" : ").append(body).append("\r\n");
    (void)m_ErrorLog.Append(line);
}

void TBasicScriptEngine::CloseErrorLog() { (void)m_ErrorLog.Close(); }

// ------------------------------------------------------------------ operands

int TBasicScriptEngine::OperandIndex(const TOperand& operand) {
    if (operand.OType != otReference && operand.OType != otIndirect)
        throw EWizScriptNotAReference(QStringLiteral("Not a reference: %1").arg(operand.Value.AsText()));
    int a;
    try {
        a = int(std::clamp<qint64>(operand.Value.AsInteger(), -1, kDataSlots));
    } catch (const Exception&) {
        throw EWizScriptRunError(QStringLiteral("Invalid index: %1").arg(operand.Value.AsText()));
    }
    if (a < 0 || a >= kDataSlots)
        throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(operand.Value.AsText()));
    return a;
}

qint64 TBasicScriptEngine::FrameSlot(TOperandType type, qint64 value, bool write, bool elementStore) const {
    qint64 slot;
    if (type == otParameter) {
        if (value < 0)
            throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
        slot = BasePtr - value - 3;
    } else {
        // -1 and -2 are the saved base and the return address of the frame.
        if (value == -1 || value == -2)
            throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
        slot = BasePtr + value;
    }
    if (slot < 0 || slot >= (write ? qint64(StackPtr) : qint64(kStackSlots - 1))) [[unlikely]]
        throw EWizScriptRunError(elementStore ? QStringLiteral("Index out of range: %1").arg(value)
                                              : QStringLiteral("Attempt to access beyond valid stack"));
    return slot;
}

TScriptValue TBasicScriptEngine::ReadOperand(const TOperand& operand) {
    switch (operand.OType) {
    case otNumber:
    case otString: return operand.Value;
    case otReference: return Data[size_t(OperandIndex(operand))];
    case otExpression:
        if (operand.Expression) {
            return operand.Expression->Evaluate(*this, &Memory());
        }
        return EvaluateExpression(operand.Value.AsText(), *this);
    case otLabel: return TScriptValue(qint64(m_Program.LabelAddress(operand.Value.AsInteger())));
    case otLocal:
    case otParameter: return stack[size_t(FrameSlot(operand.OType, operand.Value.AsInteger(), false, false))];
    case otRegister: {
        const qint64 r = operand.Value.AsInteger();
        if (r == 0)
            return AX;
        if (r == 1)
            return BX;
        throw EWizScriptRunError(QStringLiteral("Invalid reference to register %1").arg(r));
    }
    default: break;
    }
    return TScriptValue();
}

[[gnu::always_inline]] inline TScriptValue TBasicScriptEngine::ReadFast(const TOperand& operand) {
    switch (operand.OType) {
    case otNumber:
    case otString: return operand.Value;
    case otReference:
        if (operand.Value.IsInteger()) {
            const qint64 a = operand.Value.AsInteger();
            if (a >= 0 && a < kDataSlots)
                return Data[size_t(a)];
        }
        break;
    case otLocal:
        if (operand.Value.IsInteger()) {
            const qint64 v = operand.Value.AsInteger();
            const qint64 slot = BasePtr + v;
            if (v != -1 && v != -2 && slot >= 0 && slot < kStackSlots - 1)
                return stack[size_t(slot)];
        }
        break;
    case otExpression:
        if (operand.Expression) {
            TScriptValue value;
            if (operand.Expression->TryEvaluateNumbers(Memory(), value))
                return value;
            return operand.Expression->Evaluate(*this, &Memory());
        }
        break;
    case otRegister:
        if (operand.Value.IsInteger() && operand.Value.AsInteger() == 0)
            return AX;
        break;
    default: break;
    }
    return ReadOperand(operand);
}

[[gnu::always_inline]] inline void TBasicScriptEngine::WriteFast(const TOperand& operand, const TScriptValue& value) {
    if (operand.Value.IsInteger()) {
        const qint64 v = operand.Value.AsInteger();
        if (operand.OType == otReference && v >= 0 && v < kDataSlots) {
            Data[size_t(v)] = value;
            return;
        }
        if (operand.OType == otLocal && v != -1 && v != -2 && BasePtr + v >= 0 && BasePtr + v < StackPtr) {
            stack[size_t(BasePtr + v)] = value;
            return;
        }
    }
    WriteOperand(operand, value);
}

void TBasicScriptEngine::WriteOperand(const TOperand& operand, const TScriptValue& value) {
    switch (operand.OType) {
    case otReference: Data[size_t(OperandIndex(operand))] = value; return;
    case otLocal:
    case otParameter: stack[size_t(FrameSlot(operand.OType, operand.Value.AsInteger(), true, false))] = value; return;
    case otIndirect:
    case otLocalIndirect: {
        qint64 index;
        try {
            index = BX.AsInteger();
        } catch (const Exception&) {
            throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(BX.AsText()));
        }
        TScriptValue& slot = operand.OType == otIndirect
                                 ? Data[size_t(OperandIndex(operand))]
                                 : stack[size_t(FrameSlot(otLocal, operand.Value.AsInteger(), true, true))];
        QStringList items = platform::ReadListText(slot.AsText());
        if (index < 0 || index >= items.size())
            throw EWizScriptRunError(QStringLiteral("Index out of range in array: %1").arg(index));
        items[int(index)] = value.AsText();
        slot = TScriptValue(platform::WriteListText(items));
        return;
    }
    case otRegister: {
        const qint64 r = operand.Value.AsInteger();
        if (r == 0)
            AX = value;
        else if (r == 1)
            BX = value;
        else
            throw EWizScriptRunError(QStringLiteral("Invalid assignment to register %1").arg(r));
        return;
    }
    default: break;
    }
    throw EWizScriptNotAReference(QStringLiteral("%1 is not a valid reference").arg(operand.Value.AsText()));
}

void TBasicScriptEngine::ExchangeOperands(const TOperand& operand, const TOperand& other) {
    const TScriptValue first = ReadOperand(operand);
    try {
        const TScriptValue second = ReadOperand(other);
        WriteOperand(operand, second);
    } catch (const EWizScriptNotAReference&) {
        // A value that cannot be written still goes to the other operand.
    }
    WriteOperand(other, first);
}

TScriptValue TBasicScriptEngine::GetDataValue(const TOperand& operand) { return ReadOperand(operand); }
void TBasicScriptEngine::SetDataValue(const TOperand& operand, const TScriptValue& value) {
    WriteOperand(operand, value);
}

// Names resolve as the compiler left its scope: after a compile, the globals.
TOperand TBasicScriptEngine::GetData(const QString& name) { return m_Compiler.GetData(name); }

TScriptValue TBasicScriptEngine::GetParameter(int i) {
    return ReadOperand(TOperand(TScriptValue(qint64(i)), otParameter));
}

void TBasicScriptEngine::SetParameter(int i, const TScriptValue& value) {
    WriteOperand(TOperand(TScriptValue(qint64(i)), otParameter), value);
}

// -------------------------------------------------------------------- stack

// The checks inline, the error texts built out of line.
[[gnu::noinline, noreturn]] static void RaiseStackError(const char* format, int instrPtr) {
    throw EWizScriptRunError(QString::fromLatin1(format).arg(instrPtr));
}

inline void TBasicScriptEngine::PushValue(const TScriptValue& value) {
    if (StackPtr >= kMaxPushed) [[unlikely]]
        RaiseStackError("Out of stack space at IP=%1", InstrPtr);
    stack[size_t(StackPtr++)] = value;
}

inline TScriptValue TBasicScriptEngine::PopValue() {
    if (StackPtr <= 0) [[unlikely]]
        RaiseStackError("Stack empty. IP=%1", InstrPtr);
    return stack[size_t(--StackPtr)];
}

// PopValue().AsInt32() without the copy of the value.
inline int TBasicScriptEngine::PopInt32() {
    if (StackPtr <= 0) [[unlikely]]
        RaiseStackError("Stack empty. IP=%1", InstrPtr);
    return stack[size_t(--StackPtr)].AsInt32();
}

inline void TBasicScriptEngine::DropValues(int n) {
    if (StackPtr < n) [[unlikely]]
        RaiseStackError("Stack empty. IP=%1", InstrPtr);
    StackPtr -= n;
}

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

// -------------------------------------------------------------- extensions

int TBasicScriptEngine::ParseExtendedInstruction(const QString& word) {
    throw EWizScriptCompileError(QStringLiteral("Scripting Engine has no extension: %1").arg(word));
}

TScriptValue TBasicScriptEngine::ExecuteExtendedInstruction(int instruction, int) {
    throw EWizScriptRunError(QStringLiteral("Scripting Engine has no extension: %1").arg(instruction));
}

int TBasicScriptEngine::NumBasicInstructions() { return kNumBasicInstructions; }

QString TBasicScriptEngine::BasicInstructionString(int number) {
    if (number < 0 || number >= kNumBasicInstructions)
        throw EWizScriptNoSuchInstr(QStringLiteral("Invalid instruction %1").arg(number));
    return BasicInstructionName(number);
}

// ---------------------------------------------------------------------- run

[[gnu::noinline]] void TBasicScriptEngine::ExecuteBasic(const TStep& step, int mode, bool& finished,
                                                        bool& idleTaskDone) {
    const TOperand& op = step.Operand;
    auto labelAddress = [&] { return m_Program.LabelAddress(op.Value.AsInteger()); };
    auto jumpIf = [&](bool condition) {
        if (condition)
            InstrPtr = labelAddress();
    };
    auto call = [&](bool condition) {
        if (!condition)
            return;
        const int target = labelAddress();
        PushFrame(InstrPtr);
        InstrPtr = target;
    };
    switch (step.Instruction) {
    case iCompare: SignFlag = TScriptValue::CompareNumbers(AX, ReadFast(op)); break;
    case iInc:
    case iDec: {
        const TScriptValue v = ReadFast(op);
        const TScriptValue one(qint64(1));
        AX = step.Instruction == iInc ? TScriptValue::Add(v, one) : TScriptValue::Subtract(v, one);
        WriteFast(op, AX);
        SignFlag = AX.Sign();
        break;
    }
    case iSubtract:
        AX = TScriptValue::Subtract(AX, ReadFast(op));
        SignFlag = AX.Sign();
        break;
    case iAdd:
        AX = TScriptValue::Add(AX, ReadFast(op));
        SignFlag = AX.Sign();
        break;
    case iMult:
        AX = TScriptValue::Multiply(AX, ReadFast(op));
        SignFlag = AX.Sign();
        break;
    case iDiv:
        AX = TScriptValue::Divide(AX, ReadFast(op));
        SignFlag = AX.Sign();
        break;
    case iConcat: {
        const TScriptValue v = ReadFast(op);
        AX.AppendText6(v.AsText6());
        break;
    }
    case iMatch: {
        const QString pattern = ReadFast(op).AsText();
        int position = -1;
        const QString found = RegExpSearch(pattern, AX.AsText(), position);
        AX = TScriptValue(found);
        BX = TScriptValue(qint64(position));
        break;
    }
    case iLength: AX = TScriptValue(qint64(ReadFast(op).AsText().size())); break;
    case iExtract: {
        const QString text = ReadFast(op).AsText();
        qint64 start = BX.AsInteger();
        const qint64 count = AX.AsInteger();
        if (start < 1)
            start = 1;
        if (count <= 0 || start > text.size())
            AX = TScriptValue(QString());
        else
            AX = TScriptValue(text.mid(start - 1, std::min<qint64>(count, text.size())));
        break;
    }
    case iLoad: AX = ReadFast(op); break;
    case iStore: WriteFast(op, AX); break;
    case iExchange: ExchangeOperands(op, TOperand(TScriptValue(qint64(1)), otRegister)); break;
    case iJump: jumpIf(true); break;
    case iJumpIfLess: jumpIf(SignFlag < 0); break;
    case iJumpIfGreater: jumpIf(SignFlag > 0); break;
    case iJumpIfLessOrEq: jumpIf(SignFlag <= 0); break;
    case iJumpIfGreaterOrEq: jumpIf(SignFlag >= 0); break;
    case iJumpIfZero: jumpIf(SignFlag == 0); break;
    case iJumpIfNotZero: jumpIf(SignFlag != 0); break;
    case iCall: call(true); break;
    case iCallIfZero: call(SignFlag == 0); break;
    case iCallIfNotZero: call(SignFlag != 0); break;
    case iOnIdle:
        AddIdleTask(labelAddress());
        AX = TScriptValue();
        break;
    case iRemoveOnIdle:
        RemoveIdleTask(labelAddress());
        AX = TScriptValue();
        break;
    case iWriteToErrorLog: WriteToErrorLog(ReadFast(op).AsText()); break;
    case iGetParameter: AX = GetParameter(ReadFast(op).AsInt32()); break;
    case iSetParameter: SetParameter(ReadFast(op).AsInt32(), AX); break;
    case iSetRetryPoint: RetryStruct.SaveState(); break;
    case iPush: PushValue(ReadFast(op)); break;
    case iPop:
        if (op.OType == otNumber)
            DropValues(int(std::clamp<qint64>(op.Value.AsInteger(), 0, kStackSlots)));
        else
            WriteOperand(op, PopValue());
        break;
    case iReturn: Return(op, mode, idleTaskDone); break;
    case iNOp: break;
    case iEnd: finished = true; break;
    default: throw EWizScriptNoSuchInstr(QStringLiteral("Invalid instruction %1").arg(step.Instruction));
    }
}

[[gnu::always_inline]] inline void TBasicScriptEngine::Return(const TOperand& operand, int mode, bool& idleTaskDone) {
    AX = ReadFast(operand);
    FinishReturn(mode, idleTaskDone);
}

// Return after its value is in AX.
[[gnu::always_inline]] inline void TBasicScriptEngine::FinishReturn(int mode, bool& idleTaskDone) {
    // An idle task ends at the return that takes down its own frame, not
    // at the return of a function it called.
    const bool endsIdleTask = mode == rmIdleTask && BasePtr == m_IdleFrameBase;
    BasePtr = PopInt32();
    InstrPtr = PopInt32();
    if (endsIdleTask)
        idleTaskDone = true;
}

namespace {

enum TFastCode : quint8 {
    fcBasic,     // any instruction, through ExecuteBasic
    fcExtension, // an extension's instruction (run by Run itself)
    fcNOp,
    fcLoad,
    fcStore,
    fcJump, // the seven jumps in the order of the instructions
    fcJumpIfLess,
    fcJumpIfGreater,
    fcJumpIfLessOrEq,
    fcJumpIfGreaterOrEq,
    fcJumpIfZero,
    fcJumpIfNotZero,
    fcCall,
    fcLoadStore,   // Load e; Store x
    fcTest,        // Load c; Compare 0; JumpIfZero L
    fcPushCall,    // Push a; Call f
    fcPopRetry,    // Pop n; SetRetryPoint
    fcPopReturn,   // Pop n; Return v
    fcPush,        // Push v
    fcPushNumbers, // Push n1; Push n2; ... (the zeros of a Local declaration)
    fcDrop,        // Pop n
    fcReturn,
    fcSetRetryPoint,
    fcCompare,
    fcAdd,
    fcSubtract,
    fcMult,
    fcEnd,
    fcLoadStoreNumbers, // fcLoadStore, fcTest with the Load's expression computed in the step
    fcTestNumbers,
    fcCount
};
static_assert(fcJumpIfNotZero - fcJump == iJumpIfNotZero - iJump);
static_assert(fcCount == fcTestNumbers + 1, "RunSteps has an entry for each code, in this order");

constexpr int kMaxFusedPushes = 16;

bool IsNumberZero(const TOperand& operand) {
    return operand.OType == otNumber && !operand.Value.IsText() && operand.Value.AsFloat() == 0;
}

} // namespace

bool TBasicScriptEngine::MakeNumberForm(const TOperand& operand, TFastStep& f) {
    if (operand.OType != otExpression || !operand.Expression)
        return false;
    TCompiledExpression::TSimpleOperand left, right;
    char16_t op = 0;
    if (!operand.Expression->SimpleForm(left, op, right))
        return false;
    auto source = [](const TCompiledExpression::TSimpleOperand& s, TFastStep::TNumberSource& n) {
        n.Index = s.Index;
        switch (s.Source) {
        case TCompiledExpression::TSimpleOperand::Constant:
            n.Source = otNumber;
            return script_numbers::LoadNumber(s.Value, n.Constant);
        case TCompiledExpression::TSimpleOperand::Global:
            n.Source = otReference;
            return s.Index >= 0 && s.Index < kDataSlots;
        case TCompiledExpression::TSimpleOperand::Local: n.Source = otLocal; return true;
        case TCompiledExpression::TSimpleOperand::Register: n.Source = otRegister; return s.Index == 0 || s.Index == 1;
        }
        return false;
    };
    TFastStep form;
    form.Operator = script_numbers::NumberOp(op);
    if (form.Operator == script_numbers::noOther || !source(left, form.Left) || (op != 0 && !source(right, form.Right)))
        return false;
    f.Left = form.Left;
    f.Right = form.Right;
    f.Operator = form.Operator;
    return true;
}

// Reads as the evaluator's number code does; false where it would take its
// general path (a text or empty value, a frame slot outside the stack).
[[gnu::always_inline]] inline bool TBasicScriptEngine::LoadNumberSource(const TFastStep::TNumberSource& source,
                                                                        script_numbers::TNumber& n) const {
    switch (source.Source) {
    case otNumber: n = source.Constant; return true;
    case otReference: return script_numbers::LoadNumber(Data[size_t(source.Index)], n);
    case otLocal: {
        const qint64 slot = qint64(BasePtr) + source.Index;
        return slot >= 0 && slot < kStackSlots - 1 && script_numbers::LoadNumber(stack[size_t(slot)], n);
    }
    case otRegister: return script_numbers::LoadNumber(source.Index == 0 ? AX : BX, n);
    default: return false;
    }
}

[[gnu::always_inline]] inline bool TBasicScriptEngine::ComputeNumberForm(const TFastStep& f,
                                                                         script_numbers::TNumber& n) const {
    if (!LoadNumberSource(f.Left, n))
        return false;
    if (f.Operator == script_numbers::noNone)
        return true;
    script_numbers::TNumber right;
    return LoadNumberSource(f.Right, right) && script_numbers::CombineNumbers(n, right, f.Operator);
}

void TBasicScriptEngine::ReadSlow(const TOperand& operand, TScriptValue& to) { to = ReadFast(operand); }
void TBasicScriptEngine::PushSlow(const TOperand& operand) { PushValue(ReadFast(operand)); }
void TBasicScriptEngine::StoreSlow(const TOperand& operand) { WriteFast(operand, AX); }

// Operands whose place is known before the run: a number or text, a frame
// slot (not the saved base and return address), a global, Answer.
void TBasicScriptEngine::DecodeOperand(const TOperand& operand, quint8& kind, int& index) {
    kind = TFastStep::kGeneral;
    index = 0;
    if (operand.OType == otNumber || operand.OType == otString) {
        kind = TFastStep::kConstant;
        return;
    }
    if (operand.OType == otExpression && operand.Expression) {
        kind = TFastStep::kExpression;
        return;
    }
    if (!operand.Value.IsInteger())
        return;
    const qint64 v = operand.Value.AsInteger();
    if (operand.OType == otLocal && v != -1 && v != -2 && v > -kStackSlots && v < kStackSlots) {
        kind = TFastStep::kLocal;
        index = int(v);
    } else if (operand.OType == otReference && v >= 0 && v < kDataSlots) {
        kind = TFastStep::kGlobal;
        index = int(v);
    } else if (operand.OType == otRegister && v == 0) {
        kind = TFastStep::kAnswer;
    }
}

// The value a decoded operand reads, in place; nullptr where ReadFast must
// read it (and raise, for a frame slot outside the stack).
[[gnu::always_inline]] inline const TScriptValue* TBasicScriptEngine::ReadSlot(quint8 kind, int index,
                                                                               const TOperand& operand) const {
    switch (kind) {
    case TFastStep::kConstant: return &operand.Value;
    case TFastStep::kLocal: {
        const int slot = BasePtr + index;
        return slot >= 0 && slot < kStackSlots - 1 ? &stack[size_t(slot)] : nullptr;
    }
    case TFastStep::kGlobal: return &Data[size_t(index)];
    case TFastStep::kAnswer: return &AX;
    default: return nullptr;
    }
}

// The slot a decoded operand writes; nullptr where WriteFast must.
[[gnu::always_inline]] inline TScriptValue* TBasicScriptEngine::WriteSlot(quint8 kind, int index) {
    switch (kind) {
    case TFastStep::kLocal: {
        const int slot = BasePtr + index;
        return slot >= 0 && slot < StackPtr ? &stack[size_t(slot)] : nullptr;
    }
    case TFastStep::kGlobal: return &Data[size_t(index)];
    case TFastStep::kAnswer: return &AX;
    default: return nullptr;
    }
}

void TBasicScriptEngine::BuildFastCode() {
    const std::vector<TStep>& code = m_Program.InstrList;
    const size_t n = std::min(code.size(), size_t(kRunnableInstructions));
    m_FastCode.assign(n, TFastStep());
    // A label operand resolves now when it is a plain label index; anything
    // else is left to the instruction itself.
    auto resolves = [](const TStep& s) { return s.Operand.Value.IsInteger(); };
    // A jump lands past the NOps at its label (the ends of Ifs without Else):
    // they would only advance InstrPtr to where the jump then goes on.
    auto target = [this, &code, n](const TStep& s) {
        int t = m_Program.LabelAddress(s.Operand.Value.AsInteger());
        while (t >= 0 && size_t(t) < n && code[size_t(t)].Instruction == iNOp)
            ++t;
        return t;
    };
    auto isNumberPush = [&code, n](size_t a) {
        return a < n && code[a].Instruction == iPush && code[a].Operand.OType == otNumber;
    };
    for (size_t a = 0; a < n; ++a) {
        const TStep& s = code[a];
        const TStep* next = a + 1 < n ? &code[a + 1] : nullptr;
        const TStep* third = a + 2 < n ? &code[a + 2] : nullptr;
        TFastStep& f = m_FastCode[a];
        f.Step = &s;
        f.Code = fcBasic;
        if (s.Instruction >= kNumBasicInstructions) {
            f.Code = fcExtension;
            continue;
        }
        switch (s.Instruction) {
        case iLoad:
            if (next && next->Instruction == iCompare && IsNumberZero(next->Operand) && third &&
                third->Instruction == iJumpIfZero && resolves(*third)) {
                f.Code = MakeNumberForm(s.Operand, f) ? fcTestNumbers : fcTest;
                f.Next = next;
                f.Target = target(*third);
            } else if (next && next->Instruction == iStore) {
                f.Code = MakeNumberForm(s.Operand, f) ? fcLoadStoreNumbers : fcLoadStore;
                f.Next = next;
            } else {
                f.Code = fcLoad;
            }
            break;
        case iStore: f.Code = fcStore; break;
        case iNOp: f.Code = fcNOp; break;
        case iJump:
        case iJumpIfLess:
        case iJumpIfGreater:
        case iJumpIfLessOrEq:
        case iJumpIfGreaterOrEq:
        case iJumpIfZero:
        case iJumpIfNotZero:
            if (resolves(s)) {
                f.Code = quint8(fcJump + (s.Instruction - iJump));
                f.Target = target(s);
            }
            break;
        case iCall:
            if (resolves(s)) {
                f.Code = fcCall;
                f.Target = target(s);
            }
            break;
        case iPush:
            if (next && next->Instruction == iCall && resolves(*next)) {
                f.Code = fcPushCall;
                f.Next = next;
                f.Target = target(*next);
            } else if (isNumberPush(a) && isNumberPush(a + 1)) {
                f.Code = fcPushNumbers;
                while (f.Count < kMaxFusedPushes && isNumberPush(a + size_t(f.Count)))
                    ++f.Count;
            } else {
                f.Code = fcPush;
            }
            break;
        case iPop:
            // The count decoded now; anything but a whole number is left to
            // the instruction itself.
            if (s.Operand.OType != otNumber || !s.Operand.Value.IsInteger())
                break;
            f.Count = int(std::clamp<qint64>(s.Operand.Value.AsInteger(), 0, kStackSlots));
            if (next && next->Instruction == iSetRetryPoint) {
                f.Code = fcPopRetry;
                f.Next = next;
            } else if (next && next->Instruction == iReturn) {
                f.Code = fcPopReturn;
                f.Next = next;
            } else {
                f.Code = fcDrop;
            }
            break;
        case iReturn: f.Code = fcReturn; break;
        case iSetRetryPoint: f.Code = fcSetRetryPoint; break;
        case iCompare: f.Code = fcCompare; break;
        case iAdd: f.Code = fcAdd; break;
        case iSubtract: f.Code = fcSubtract; break;
        case iMult: f.Code = fcMult; break;
        case iEnd: f.Code = fcEnd; break;
        default: break;
        }
        DecodeOperand(s.Operand, f.Read, f.ReadIndex);
        if (f.Next)
            DecodeOperand(f.Next->Operand, f.NextRead, f.NextReadIndex);
        if (f.Code == fcStore)
            DecodeOperand(s.Operand, f.Write, f.WriteIndex);
        else if (f.Code == fcLoadStore || f.Code == fcLoadStoreNumbers)
            DecodeOperand(f.Next->Operand, f.Write, f.WriteIndex);
        if (f.Write == TFastStep::kConstant || f.Write == TFastStep::kExpression)
            f.Write = TFastStep::kGeneral; // not writable: WriteFast raises
    }
    m_bFastStale = false;
}

TTMBReturnValues TBasicScriptEngine::HandleRunError(const QString& text, int& mode) {
    WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
    IScriptErrorPrompt* prompt = m_pErrorPrompt;
    if (!prompt) {
        if (!m_pOwnPrompt)
            m_pOwnPrompt = CreateScriptErrorPrompt();
        prompt = m_pOwnPrompt.get();
    }
    const TTMBReturnValues answer =
        prompt->Show(FATAL_ERROR_MESSAGE, QStringLiteral("Runtime script error : ") + text, 60);
    switch (answer) {
    case tmbAbort:
        IdleTasks.clear();
        mode = rmAbort;
        InstrPtr = m_Program.OnAbortAddress();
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

[[gnu::noinline, noreturn]] static void RaiseInaccessible(int instrPtr, int stackPtr) {
    throw EWizScriptRunError(QStringLiteral("Code inaccessible: IP=%1, SP=%2").arg(instrPtr).arg(stackPtr));
}

// The basic instructions, one after the other, until the run ends, an idle
// task returns, an extension's instruction is next or the step bound is
// reached. Each entry ends with the dispatch of the next one (a jump
// through a table of the entries' code addresses). Aligned to a cache line:
// the entries' speed depends on where their code falls on the lines, which
// must not move with the size of the code before it in this file.
[[gnu::aligned(64)]] TBasicScriptEngine::TStop TBasicScriptEngine::RunSteps(int mode) {
    if (m_bFastStale) [[unlikely]]
        BuildFastCode();
    static const void* const kEntries[fcCount] = {
        &&Basic,
        &&Extension,
        &&NOp,
        &&Load,
        &&Store,
        &&Jump,
        &&JumpIfLess,
        &&JumpIfGreater,
        &&JumpIfLessOrEq,
        &&JumpIfGreaterOrEq,
        &&JumpIfZero,
        &&JumpIfNotZero,
        &&Call,
        &&LoadStore,
        &&Test,
        &&PushCall,
        &&PopRetry,
        &&PopReturn,
        &&Push,
        &&PushNumbers,
        &&Drop,
        &&Return,
        &&SetRetryPoint,
        &&Compare,
        &&Add,
        &&Subtract,
        &&Mult,
        &&End,
        &&LoadStoreNumbers,
        &&TestNumbers,
    };
    const TFastStep* const code = m_FastCode.data();
    const unsigned size = unsigned(m_FastCode.size());
    const TFastStep* const codeEnd = code + size;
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
    const TFastStep* f;
    bool finished = false;
    bool idleTaskDone = false;
    // The Step's operand read into `to`, AX stored into the decoded operand;
    // the other operands out of line.
    auto load = [this](const TFastStep* f, TScriptValue& to) __attribute__((always_inline)) {
        if (const TScriptValue* p = ReadSlot(f->Read, f->ReadIndex, f->Step->Operand)) {
            to = *p;
            return;
        }
        if (f->Read == TFastStep::kExpression) {
            TScriptValue value;
            if (f->Step->Operand.Expression->TryEvaluateNumbers(Memory(), value)) {
                to = std::move(value);
                return;
            }
        }
        ReadSlow(f->Step->Operand, to);
    };
    auto push = [this](const TFastStep* f) __attribute__((always_inline)) {
        if (const TScriptValue* p = ReadSlot(f->Read, f->ReadIndex, f->Step->Operand))
            PushValue(*p);
        else
            PushSlow(f->Step->Operand);
    };
    // Compare and the arithmetic steps: AX against the Step's operand, read
    // in place when it is decoded.
    auto withOperand = [this](const TFastStep* f, auto op) __attribute__((always_inline)) {
        if (const TScriptValue* p = ReadSlot(f->Read, f->ReadIndex, f->Step->Operand))
            op(*p);
        else
            op(ReadFast(f->Step->Operand));
    };
    auto store = [this](const TFastStep* f, const TOperand& operand) __attribute__((always_inline)) {
        if (TScriptValue* p = WriteSlot(f->Write, f->WriteIndex))
            *p = AX;
        else
            StoreSlow(operand);
    };
#define QUELVO_NEXT_STEP()                                                                                             \
    do {                                                                                                               \
        if (--budget.Left < 0) [[unlikely]]                                                                            \
            return budget.Exhausted();                                                                                 \
        if (unsigned(InstrPtr) >= size) [[unlikely]]                                                                   \
            RaiseInaccessible(InstrPtr, StackPtr);                                                                     \
        f = &code[InstrPtr];                                                                                           \
        goto* kEntries[f->Code];                                                                                       \
    } while (false)
        // After an entry that only advanced InstrPtr over its `n` addresses: the
        // next entry follows from the entry pointer, not from InstrPtr just written.
#define QUELVO_NEXT_AFTER(n)                                                                                           \
    do {                                                                                                               \
        if (--budget.Left < 0) [[unlikely]]                                                                            \
            return budget.Exhausted();                                                                                 \
        f += (n);                                                                                                      \
        if (f >= codeEnd) [[unlikely]]                                                                                 \
            RaiseInaccessible(InstrPtr, StackPtr);                                                                     \
        goto* kEntries[f->Code];                                                                                       \
    } while (false)

    QUELVO_NEXT_STEP();

    // Each address of a fused entry advances InstrPtr before its own work,
    // as the single steps would.
Basic:
    ++InstrPtr;
    ExecuteBasic(*f->Step, mode, finished, idleTaskDone);
    if (finished)
        return TStop::Finished;
    if (idleTaskDone)
        return TStop::IdleTaskDone;
    QUELVO_NEXT_STEP();
Extension:
    return TStop::Extension;
NOp:
    ++InstrPtr;
    QUELVO_NEXT_AFTER(1);
Load:
    ++InstrPtr;
    load(f, AX);
    QUELVO_NEXT_AFTER(1);
Store:
    ++InstrPtr;
    store(f, f->Step->Operand);
    QUELVO_NEXT_AFTER(1);
LoadStore:
    ++InstrPtr;
    load(f, AX);
    ++InstrPtr;
    store(f, f->Next->Operand);
    QUELVO_NEXT_AFTER(2);
Test:
    ++InstrPtr;
    load(f, AX);
    ++InstrPtr;
    SignFlag = AX.Sign(); // the comparison with 0
    ++InstrPtr;
    if (SignFlag == 0)
        InstrPtr = f->Target;
    QUELVO_NEXT_STEP();
Jump:
    InstrPtr = f->Target;
    QUELVO_NEXT_STEP();
JumpIfLess:
    InstrPtr = SignFlag < 0 ? f->Target : InstrPtr + 1;
    QUELVO_NEXT_STEP();
JumpIfGreater:
    InstrPtr = SignFlag > 0 ? f->Target : InstrPtr + 1;
    QUELVO_NEXT_STEP();
JumpIfLessOrEq:
    InstrPtr = SignFlag <= 0 ? f->Target : InstrPtr + 1;
    QUELVO_NEXT_STEP();
JumpIfGreaterOrEq:
    InstrPtr = SignFlag >= 0 ? f->Target : InstrPtr + 1;
    QUELVO_NEXT_STEP();
JumpIfZero:
    InstrPtr = SignFlag == 0 ? f->Target : InstrPtr + 1;
    QUELVO_NEXT_STEP();
JumpIfNotZero:
    InstrPtr = SignFlag != 0 ? f->Target : InstrPtr + 1;
    QUELVO_NEXT_STEP();
Call:
    ++InstrPtr;
    PushFrame(InstrPtr);
    InstrPtr = f->Target;
    QUELVO_NEXT_STEP();
PushCall:
    // The argument and the frame in one go when there is room for all three
    // (no push can fail then); otherwise one by one, for the error's address.
    if (const TScriptValue* p = ReadSlot(f->Read, f->ReadIndex, f->Step->Operand); p && StackPtr <= kMaxPushed - 3)
        [[likely]] {
        TScriptValue* const to = &stack[size_t(StackPtr)];
        to[0] = *p;
        to[1] = TScriptValue(qint64(InstrPtr + 2));
        to[2] = TScriptValue(qint64(BasePtr));
        StackPtr += 3;
        BasePtr = StackPtr;
    } else {
        ++InstrPtr;
        push(f);
        ++InstrPtr;
        PushFrame(InstrPtr);
    }
    InstrPtr = f->Target;
    QUELVO_NEXT_STEP();
PopRetry:
    ++InstrPtr;
    DropValues(f->Count);
    ++InstrPtr;
    RetryStruct.SaveState();
    QUELVO_NEXT_AFTER(2);
PopReturn:
    ++InstrPtr;
    DropValues(f->Count);
    ++InstrPtr;
    if (const TScriptValue* p = ReadSlot(f->NextRead, f->NextReadIndex, f->Next->Operand))
        AX = *p;
    else
        AX = ReadFast(f->Next->Operand);
    FinishReturn(mode, idleTaskDone);
    if (idleTaskDone)
        return TStop::IdleTaskDone;
    QUELVO_NEXT_STEP();
Push:
    ++InstrPtr;
    push(f);
    QUELVO_NEXT_AFTER(1);
PushNumbers : {
    const int n = f->Count;
    if (StackPtr <= kMaxPushed - n) [[likely]] {
        TScriptValue* const to = &stack[size_t(StackPtr)];
        const TStep* const from = f->Step;
        int k = 0; // a run has two pushes at least
        do
            to[k] = from[k].Operand.Value;
        while (++k < n);
        StackPtr += n;
        InstrPtr += n;
    } else {
        for (int k = 0; k < n; ++k) {
            ++InstrPtr;
            PushValue(f->Step[k].Operand.Value);
        }
    }
    QUELVO_NEXT_AFTER(n);
}
Drop:
    ++InstrPtr;
    DropValues(f->Count);
    QUELVO_NEXT_AFTER(1);
Return:
    ++InstrPtr;
    load(f, AX);
    FinishReturn(mode, idleTaskDone);
    if (idleTaskDone)
        return TStop::IdleTaskDone;
    QUELVO_NEXT_STEP();
SetRetryPoint:
    ++InstrPtr;
    RetryStruct.SaveState();
    QUELVO_NEXT_AFTER(1);
Compare:
    ++InstrPtr;
    withOperand(f, [this](const TScriptValue& v) { SignFlag = TScriptValue::CompareNumbers(AX, v); });
    QUELVO_NEXT_AFTER(1);
Add:
    ++InstrPtr;
    withOperand(f, [this](const TScriptValue& v) { AX = TScriptValue::Add(AX, v); });
    SignFlag = AX.Sign();
    QUELVO_NEXT_AFTER(1);
Subtract:
    ++InstrPtr;
    withOperand(f, [this](const TScriptValue& v) { AX = TScriptValue::Subtract(AX, v); });
    SignFlag = AX.Sign();
    QUELVO_NEXT_AFTER(1);
Mult:
    ++InstrPtr;
    withOperand(f, [this](const TScriptValue& v) { AX = TScriptValue::Multiply(AX, v); });
    SignFlag = AX.Sign();
    QUELVO_NEXT_AFTER(1);
End:
    ++InstrPtr;
    return TStop::Finished;
LoadStoreNumbers:
    ++InstrPtr;
    if (script_numbers::TNumber n; ComputeNumberForm(*f, n)) [[likely]]
        AX = n.Value();
    else
        AX = ReadFast(f->Step->Operand);
    ++InstrPtr;
    store(f, f->Next->Operand);
    QUELVO_NEXT_AFTER(2);
TestNumbers:
    ++InstrPtr;
    if (script_numbers::TNumber n; ComputeNumberForm(*f, n)) [[likely]] {
        AX = n.Value();
        ++InstrPtr;
        SignFlag = n.Sign();
    } else {
        AX = ReadFast(f->Step->Operand);
        ++InstrPtr;
        SignFlag = AX.Sign();
    }
    ++InstrPtr;
    if (SignFlag == 0)
        InstrPtr = f->Target;
    QUELVO_NEXT_STEP();
#undef QUELVO_NEXT_STEP
#undef QUELVO_NEXT_AFTER
}

bool TBasicScriptEngine::Run(int mode) {
    if (m_Terminating)
        return false;
    if (mode == rmStart) {
        m_bEndedOnAbortPath = false;
        m_bRunning = true;
        m_StepsRun = 0;
        m_PauseAtStep = kStepsPerPause;
        WriteToErrorLog(QStringLiteral("*** Started running script ***"));
    } else if (mode == rmAbort) {
        InstrPtr = m_Program.OnAbortAddress();
    }
    AX = TScriptValue(qint64(mode));
    SignFlag = mode < 0 ? -1 : (mode > 0 ? 1 : 0);
    if (mode != rmIdleTask)
        SetEventToWaitFor(0);

    bool finished = false;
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
                    const bool endNow = m_Terminating || mode == rmAbort;
                    m_bAbortRequested = false;
                    if (mode == rmIdleTask || !endNow)
                        throw EWizScriptAbort(QStringLiteral("Aborted by user"));
                    mode = rmAbort;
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
                AX = ExecuteExtendedInstruction(step.Instruction, n);
                BasePtr = PopValue().AsInt32();
                InstrPtr = PopValue().AsInt32() + 1;
            }
        } catch (const EWizScriptAbort&) {
            if (mode == rmIdleTask)
                throw;
            InstrPtr = m_Program.OnAbortAddress();
            StackPtr = 0;
            BasePtr = 0;
            mode = rmAbort;
        } catch (const std::exception& e) {
            const QString text = ErrorText(e);
            if (mode == rmIdleTask) {
                // An idle task's error ends the task; its caller puts the
                // registers back.
                WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
                throw;
            }
            if (mode == rmAbort) {
                StackPtr = 0;
                BasePtr = 0;
                EventToWaitFor = 0;
                finished = true;
                break;
            }
            if (HandleRunError(text, mode) == tmbIgnore && extension) {
                StackPtr = savedStack;
                BasePtr = savedBase;
                InstrPtr = address + 1;
            }
        }
    }
    if (stepLimitReached) {
        m_bRunning = false;
        const QString text = QStringLiteral("Step limit of %1 reached at IP=%2").arg(m_StepLimit).arg(InstrPtr);
        WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
        CloseErrorLog();
        throw EWizScriptRunError(text);
    }
    if (finished) {
        m_bRunning = false;
        if (mode == rmAbort) {
            m_bEndedOnAbortPath = true;
            WriteToErrorLog(QStringLiteral("*** Script Aborted ***"));
        } else {
            WriteToErrorLog(QStringLiteral("*** Finish running script ***"));
        }
        CloseErrorLog();
        StackPtr = 0;
        BasePtr = 0;
        return false;
    }
    return true;
}

void TBasicScriptEngine::RunIdleTasks() {
    if (IdleTasks.empty())
        return;
    TStateStruct savedRetry(this);
    savedRetry.CopyState(RetryStruct);
    const std::vector<int> tasks = IdleTasks;
    for (size_t k = 0; k < tasks.size(); ++k) {
        TStateStruct registers(this);
        registers.SaveState();
        const int savedIdleBase = m_IdleFrameBase;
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
    RetryStruct.CopyState(savedRetry);
}
