#include "scripting/basic_script_engine.h"

#include "hostlink/reg_expressions.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/regional_settings.h"
#include "scripting/script_extension.h"
#include "scripting/script_errors.h"
#include "scripting/script_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace TimedMessageBox;

namespace {

const char* const kInstructionNames[kNumBasicInstructions] = {
    "Compare", "Inc", "Dec", "Subtract", "Add", "Mult", "Div", "Concat", "Match", "Length", "Extract", "Load",
    "Store", "Exchange", "Jump", "JumpIfLess", "JumpIfGreater", "JumpIfLessOrEq", "JumpIfGreaterOrEq",
    "JumpIfZero", "JumpIfNotZero", "Call", "CallIfZero", "CallIfNotZero", "OnIdle", "RemoveOnIdle",
    "WriteToErrorLog", "GetParameter", "SetParameter", "SetRetryPoint", "Push", "Pop", "Return", "NOp", "End",
};

const QHash<QString, int>& InstructionNumbers() {
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        for (int i = 0; i < kNumBasicInstructions; ++i)
            t.insert(QString::fromLatin1(kInstructionNames[i]), i);
        return t;
    }();
    return table;
}

// Block kinds of the compiler's levels.
enum TBraceType { btIf = 0, btWhile = 1, btElse = 2, btElseIf = 3, btFunction = 4, btFor = 5 };

const QString kBraceLabel = QStringLiteral("_TBasicScriptEngine_Brace_Label_");
const QString kWhileLabel = QStringLiteral("_TBasicScriptEngine_While_Label_");
const QString kForLabel = QStringLiteral("_TBasicScriptEngine_For_Label_");
const QString kForFirstLabel = QStringLiteral("_TBasicScriptEngine_For_First_Label_");

constexpr qint64 kMsPerDay = 86400000;

std::function<std::unique_ptr<IScriptErrorPrompt>()>& PromptFactory() {
    static std::function<std::unique_ptr<IScriptErrorPrompt>()> factory;
    return factory;
}

// Without a dialog nobody can answer: abort, so a failing step is never retried for ever.
class THeadlessErrorPrompt : public IScriptErrorPrompt {
public:
    TTMBReturnValues Show(TSeverity, const QString&, unsigned) override { return tmbAbort; }
};

QString ErrorText(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return QString::fromLocal8Bit(e.what());
}

bool IsPlainName(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return true;
}

bool IsQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

// A number in the system's number conversion: integers stay integers.
std::optional<TScriptValue> ReadNumber(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    const QChar first = text[0];
    if (!(first.isDigit() || first == QLatin1Char('-') || first == QLatin1Char('+') ||
          first == platform::Regional().DecimalSeparator))
        return std::nullopt;
    bool allDigits = true;
    for (int i = (first == QLatin1Char('-') || first == QLatin1Char('+')) ? 1 : 0; i < text.size(); ++i)
        allDigits = allDigits && text[i].unicode() >= u'0' && text[i].unicode() <= u'9';
    if (allDigits && text.size() < 10) {
        bool ok = false;
        const int v = text.toInt(&ok);
        if (ok)
            return TScriptValue(qint64(v));
    }
    if (const auto d = platform::TryParseDouble(text))
        return TScriptValue(*d);
    return std::nullopt;
}

QStringList ReadScriptLines(const QString& fileName, bool& ok) {
    QFile file(fileName);
    ok = file.open(QIODevice::ReadOnly);
    if (!ok)
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    return lines;
}

} // namespace

QString BasicInstructionName(int number) {
    if (number < 0 || number >= kNumBasicInstructions)
        return QString();
    return QString::fromLatin1(kInstructionNames[number]);
}

void SetScriptErrorPromptFactory(TScriptErrorPromptFactory factory) { PromptFactory() = std::move(factory); }

std::unique_ptr<IScriptErrorPrompt> CreateScriptErrorPrompt() {
    if (PromptFactory())
        return PromptFactory()();
    return std::make_unique<THeadlessErrorPrompt>();
}

// ------------------------------------------------------------- TStateStruct

void TStateStruct::SaveState() {
    AX = pEngine->AX;
    BX = pEngine->BX;
    SignFlag = pEngine->SignFlag;
    InstrPtr = pEngine->InstrPtr;
    StackPtr = pEngine->StackPtr;
    BasePtr = pEngine->BasePtr;
}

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

TBasicScriptEngine::TBasicScriptEngine() : RetryStruct(this) {
    InitExpressionTables();
    Data.resize(kDataSlots);
    stack.resize(kStackSlots);
    BraceType.assign(kBlockLevels, 0);
    BraceLabelNumber.assign(kBlockLevels, 0);
    EndIfLabel.assign(kBlockLevels, 0);
    ResetState();
}

TBasicScriptEngine::~TBasicScriptEngine() = default;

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
    InstrList.clear();
    Labels.clear();
    m_LabelIndex.clear();
    LineNumber = FileNumber = 0;
    FileNames.clear();
    CodeAddPtr = 0;
    InsideFunction = InMain = ProcessingReturn = false;
    BraceCounter = 0;
    WhileLabelNumber.clear();
    ForLabelNumber.clear();
    InternalLabelCounter = 0;
    ClosedIfBraceLine = 0;
    OnAbortLabelIndex = -1;
    GlobalVariables.Clear();
    LocalVariables.Clear();
    ImportedGlobalVariables.Clear();
    m_IncludeStack.clear();
    m_IdleFrameBase = -1;
    m_bEndedOnAbortPath = false;
    m_bAbortRequested = false;
}

void TBasicScriptEngine::ResetEngine() {
    // Linked extensions stay linked: the engine is reset before every compile.
    ResetState();
}

// ----------------------------------------------------------- events, clock

qint64 TBasicScriptEngine::ClockMs() const { return platform::Clock().MonotonicMs() - m_InitialMs; }

TScriptValue TBasicScriptEngine::QueryEvent(int) {
    qint64 result = 0;
    if (m_WaitTimeOutMs >= 0 && ClockMs() >= m_WaitTimeOutMs) {
        result = 6;
        m_WaitTimeOutMs = -1;
    }
    if (m_bAbortRequested) {
        result = 2;
        m_bAbortRequested = false;
    }
    if (m_Terminating)
        result = 2;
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

void TBasicScriptEngine::WriteToErrorLog(const QString& text) {
    const platform::TDateTime now = platform::Now();
    QFile file(QStringLiteral("ErrorLog.txt"));
    QString line;
    if (file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        line = platform::FormatShortDate(now) + QStringLiteral(", ") + platform::FormatLongTime(now) +
               QStringLiteral(" : ") + text;
    } else if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        line = platform::FormatShortDate(now) + QStringLiteral(" : ") + text;
    } else {
        return;
    }
    line += QStringLiteral("\r\n");
    file.write(line.toUtf8());
}

// ------------------------------------------------------------------ operands

int TBasicScriptEngine::OperandIndex(const TOperand& operand) {
    if (operand.OType != otReference && operand.OType != otIndirect)
        throw EWizScriptNotAReference(QStringLiteral("Not a reference: %1").arg(operand.Value.AsText()));
    try {
        return int(std::clamp<qint64>(operand.Value.AsInteger(), -1, kDataSlots));
    } catch (const Exception&) {
        throw EWizScriptRunError(QStringLiteral("Invalid index: %1").arg(operand.Value.AsText()));
    }
}

TScriptValue TBasicScriptEngine::ReadOperand(const TOperand& operand) {
    switch (operand.OType) {
    case otNumber:
    case otString: return operand.Value;
    case otReference: {
        const int a = OperandIndex(operand);
        if (a < 0 || a >= kDataSlots)
            throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(operand.Value.AsText()));
        return Data[a];
    }
    case otExpression:
        if (operand.Expression)
            return operand.Expression->Evaluate(*this);
        return EvaluateExpression(operand.Value.AsText(), *this);
    case otLabel: {
        const qint64 l = operand.Value.AsInteger();
        return TScriptValue(qint64(l >= 0 && l < qint64(Labels.size()) ? Labels[l].value : -1));
    }
    case otLocal: {
        const qint64 offset = operand.Value.AsInteger();
        if (offset == -1 || offset == -2)
            throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
        const qint64 slot = BasePtr + offset;
        if (slot < 0 || slot >= kStackSlots - 1)
            throw EWizScriptRunError(QStringLiteral("Attempt to access beyond valid stack"));
        return stack[slot];
    }
    case otParameter: {
        const qint64 i = operand.Value.AsInteger();
        if (i < 0)
            throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
        const qint64 slot = BasePtr - i - 3;
        if (slot < 0 || slot >= kStackSlots - 1)
            throw EWizScriptRunError(QStringLiteral("Attempt to access beyond valid stack"));
        return stack[slot];
    }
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

void TBasicScriptEngine::WriteOperand(const TOperand& operand, const TScriptValue& value) {
    switch (operand.OType) {
    case otReference: {
        const int a = OperandIndex(operand);
        if (a < 0 || a >= kDataSlots)
            throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(operand.Value.AsText()));
        Data[a] = value;
        return;
    }
    case otLocal:
    case otParameter: {
        const qint64 v = operand.Value.AsInteger();
        qint64 slot;
        if (operand.OType == otLocal) {
            if (v == -1 || v == -2)
                throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
            slot = BasePtr + v;
        } else {
            if (v < 0)
                throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
            slot = BasePtr - v - 3;
        }
        if (slot < 0 || slot >= StackPtr)
            throw EWizScriptRunError(QStringLiteral("Attempt to access beyond valid stack"));
        stack[slot] = value;
        return;
    }
    case otIndirect:
    case otLocalIndirect: {
        qint64 index;
        try {
            index = BX.AsInteger();
        } catch (const Exception&) {
            throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(BX.AsText()));
        }
        TScriptValue* slot;
        if (operand.OType == otIndirect) {
            const int a = OperandIndex(operand);
            if (a < 0 || a >= kDataSlots)
                throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(operand.Value.AsText()));
            slot = &Data[a];
        } else {
            const qint64 offset = operand.Value.AsInteger();
            if (offset == -1 || offset == -2)
                throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
            const qint64 s = BasePtr + offset;
            if (s < 0 || s >= StackPtr)
                throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(operand.Value.AsText()));
            slot = &stack[s];
        }
        QStringList items = platform::ReadListText(slot->AsText());
        if (index < 0 || index >= items.size())
            throw EWizScriptRunError(QStringLiteral("Index out of range in array: %1").arg(index));
        items[int(index)] = value.AsText();
        *slot = TScriptValue(platform::WriteListText(items));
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

TOperand TBasicScriptEngine::GetData(const QString& name) {
    if (name == QLatin1String("Answer"))
        return TOperand(TScriptValue(qint64(0)), otRegister);
    if (InsideFunction) {
        if (LocalVariables.NameDefined(name))
            return TOperand(TScriptValue(qint64(LocalVariables.GetAddress(name))), otLocal);
        if (ImportedGlobalVariables.NameDefined(name))
            return TOperand(TScriptValue(qint64(ImportedGlobalVariables.GetAddress(name))), otReference);
    } else if (GlobalVariables.NameDefined(name)) {
        return TOperand(TScriptValue(qint64(GlobalVariables.GetAddress(name))), otReference);
    }
    throw EWizScriptNotAReference(QStringLiteral("Undefined variable %1").arg(name));
}

TScriptValue TBasicScriptEngine::GetParameter(int i) { return ReadOperand(TOperand(TScriptValue(qint64(i)), otParameter)); }

void TBasicScriptEngine::SetParameter(int i, const TScriptValue& value) {
    WriteOperand(TOperand(TScriptValue(qint64(i)), otParameter), value);
}

// -------------------------------------------------------------------- stack

void TBasicScriptEngine::PushValue(const TScriptValue& value) {
    if (StackPtr >= kMaxPushed)
        throw EWizScriptRunError(QStringLiteral("Out of stack space at IP=%1").arg(InstrPtr));
    stack[StackPtr++] = value;
}

TScriptValue TBasicScriptEngine::PopValue() {
    if (StackPtr <= 0)
        throw EWizScriptRunError(QStringLiteral("Stack empty. IP=%1").arg(InstrPtr));
    return stack[--StackPtr];
}

void TBasicScriptEngine::DropValues(int n) {
    if (StackPtr < n)
        throw EWizScriptRunError(QStringLiteral("Stack empty. IP=%1").arg(InstrPtr));
    StackPtr -= n;
}

void TBasicScriptEngine::AddIdleTask(int address) { IdleTasks.push_back(address); }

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

int TBasicScriptEngine::LabelAddress(const TOperand& operand) const {
    const qint64 l = operand.Value.AsInteger();
    return l >= 0 && l < qint64(Labels.size()) ? Labels[l].value : -1;
}

int TBasicScriptEngine::OnAbortAddress() const {
    return OnAbortLabelIndex >= 0 && OnAbortLabelIndex < int(Labels.size()) ? Labels[OnAbortLabelIndex].value : -1;
}

void TBasicScriptEngine::ExecuteBasic(const TStep& step, int mode, bool& finished, bool& idleTaskDone) {
    const TOperand& op = step.Operand;
    auto jumpIf = [&](bool condition) {
        if (condition)
            InstrPtr = LabelAddress(op);
    };
    auto call = [&](bool condition) {
        if (!condition)
            return;
        const int target = LabelAddress(op);
        PushValue(TScriptValue(qint64(InstrPtr)));
        PushValue(TScriptValue(qint64(BasePtr)));
        BasePtr = StackPtr;
        InstrPtr = target;
    };
    switch (step.Instruction) {
    case iCompare: SignFlag = TScriptValue::Compare(AX, ReadOperand(op)); break;
    case iInc:
    case iDec: {
        const TScriptValue v = ReadOperand(op);
        const TScriptValue one(qint64(1));
        AX = step.Instruction == iInc ? TScriptValue::Add(v, one) : TScriptValue::Subtract(v, one);
        WriteOperand(op, AX);
        SignFlag = AX.Sign();
        break;
    }
    case iSubtract: AX = TScriptValue::Subtract(AX, ReadOperand(op)); SignFlag = AX.Sign(); break;
    case iAdd: AX = TScriptValue::Add(AX, ReadOperand(op)); SignFlag = AX.Sign(); break;
    case iMult: AX = TScriptValue::Multiply(AX, ReadOperand(op)); SignFlag = AX.Sign(); break;
    case iDiv: AX = TScriptValue::Divide(AX, ReadOperand(op)); SignFlag = AX.Sign(); break;
    case iConcat: {
        const TScriptValue v = ReadOperand(op);
        AX = TScriptValue(AX.AsText6() + v.AsText6());
        break;
    }
    case iMatch: {
        const QString pattern = ReadOperand(op).AsText();
        int position = -1;
        const QString found = RegExpSearch(pattern, AX.AsText(), position);
        AX = TScriptValue(found);
        BX = TScriptValue(qint64(position));
        break;
    }
    case iLength: AX = TScriptValue(qint64(ReadOperand(op).AsText().size())); break;
    case iExtract: {
        const QString text = ReadOperand(op).AsText();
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
    case iLoad: AX = ReadOperand(op); break;
    case iStore: WriteOperand(op, AX); break;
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
    case iOnIdle: AddIdleTask(LabelAddress(op)); AX = TScriptValue(); break;
    case iRemoveOnIdle: RemoveIdleTask(LabelAddress(op)); AX = TScriptValue(); break;
    case iWriteToErrorLog: WriteToErrorLog(ReadOperand(op).AsText()); break;
    case iGetParameter: AX = GetParameter(ReadOperand(op).AsInt32()); break;
    case iSetParameter: SetParameter(ReadOperand(op).AsInt32(), AX); break;
    case iSetRetryPoint: RetryStruct.SaveState(); break;
    case iPush: PushValue(ReadOperand(op)); break;
    case iPop:
        if (op.OType == otNumber)
            DropValues(int(std::clamp<qint64>(op.Value.AsInteger(), 0, kStackSlots)));
        else
            WriteOperand(op, PopValue());
        break;
    case iReturn: {
        AX = ReadOperand(op);
        // An idle task ends at the return that takes down its own frame, not
        // at the return of a function it called.
        const bool endsIdleTask = mode == 9 && BasePtr == m_IdleFrameBase;
        BasePtr = PopValue().AsInt32();
        InstrPtr = PopValue().AsInt32();
        if (endsIdleTask)
            idleTaskDone = true;
        break;
    }
    case iNOp: break;
    case iEnd: finished = true; break;
    default:
        throw EWizScriptNoSuchInstr(QStringLiteral("Invalid instruction %1").arg(step.Instruction));
    }
}

TTMBReturnValues TBasicScriptEngine::HandleRunError(const QString& text, int& mode) {
    WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
    IScriptErrorPrompt* prompt = m_pErrorPrompt;
    if (!prompt) {
        if (!m_pOwnPrompt)
            m_pOwnPrompt = CreateScriptErrorPrompt();
        prompt = m_pOwnPrompt.get();
    }
    const TTMBReturnValues answer = prompt->Show(FATAL_ERROR_MESSAGE, QStringLiteral("Runtime script error : ") + text, 60);
    switch (answer) {
    case tmbAbort:
        IdleTasks.clear();
        mode = 2;
        InstrPtr = OnAbortAddress();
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

bool TBasicScriptEngine::Run(int mode) {
    if (m_Terminating)
        return false;
    if (mode == 1) {
        m_bEndedOnAbortPath = false;
        WriteToErrorLog(QStringLiteral("*** Started running script ***"));
    } else if (mode == 2) {
        InstrPtr = OnAbortAddress();
    }
    AX = TScriptValue(qint64(mode));
    SignFlag = mode < 0 ? -1 : (mode > 0 ? 1 : 0);
    if (mode != 9)
        SetEventToWaitFor(0);

    bool finished = false;
    bool idleTaskDone = false;
    while (mode == 9 ? (!finished && !idleTaskDone) : (!finished && EventToWaitFor == 0)) {
        const int address = InstrPtr;
        bool extension = false;
        const int savedStack = StackPtr, savedBase = BasePtr;
        try {
            if (InstrPtr < 0 || InstrPtr >= kRunnableInstructions || InstrPtr >= int(InstrList.size()))
                throw EWizScriptRunError(QStringLiteral("Code inaccessible: IP=%1, SP=%2").arg(InstrPtr).arg(StackPtr));
            const TStep& step = InstrList[InstrPtr];
            if (step.Instruction >= kNumBasicInstructions) {
                extension = true;
                const int n = ReadOperand(step.Operand).AsInt32();
                PushValue(TScriptValue(qint64(address)));
                PushValue(TScriptValue(qint64(BasePtr)));
                BasePtr = StackPtr;
                AX = ExecuteExtendedInstruction(step.Instruction, n);
                BasePtr = PopValue().AsInt32();
                InstrPtr = PopValue().AsInt32() + 1;
            } else {
                ++InstrPtr;
                ExecuteBasic(step, mode, finished, idleTaskDone);
            }
        } catch (const EWizScriptAbort&) {
            if (mode == 9)
                throw;
            InstrPtr = OnAbortAddress();
            StackPtr = 0;
            BasePtr = 0;
            mode = 2;
        } catch (const std::exception& e) {
            const QString text = ErrorText(e);
            if (mode == 9) {
                // An idle task's error ends the task; its caller puts the
                // registers back.
                WriteToErrorLog(QString::number(InstrPtr) + QLatin1Char(':') + text);
                throw;
            }
            if (mode == 2) {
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
    if (finished) {
        if (mode == 2) {
            m_bEndedOnAbortPath = true;
            WriteToErrorLog(QStringLiteral("*** Script Aborted ***"));
        } else {
            WriteToErrorLog(QStringLiteral("*** Finish running script ***"));
        }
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
            PushValue(TScriptValue(qint64(InstrPtr)));
            PushValue(TScriptValue(qint64(BasePtr)));
            BasePtr = StackPtr;
            m_IdleFrameBase = BasePtr;
            InstrPtr = tasks[k];
            Run(9);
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

// ------------------------------------------------------------------ labels

int TBasicScriptEngine::FindLabel(const QString& name) const { return m_LabelIndex.value(name, -1); }

bool TBasicScriptEngine::DefineLabel(const QString& name, int address) {
    const int index = FindLabel(name);
    if (index < 0) {
        if (int(Labels.size()) >= kLabelEntries)
            throw EWizScriptCompileError(
                QStringLiteral("Too many labels: a script can have at most %1").arg(kLabelEntries));
        Labels.push_back(TTargetLabel{name, address, CodeAddPtr});
        m_LabelIndex.insert(name, int(Labels.size()) - 1);
        return true;
    }
    TTargetLabel& label = Labels[index];
    const bool result = label.value < 0 || address < 0;
    if (address >= 0)
        label.value = address;
    return result;
}

int TBasicScriptEngine::GetAddressAtLine(const QString& fileName, int line) const {
    const int file = FileNames.indexOf(fileName);
    if (file < 0)
        return -1;
    for (int i = 0; i < int(InstrList.size()); ++i) {
        if (InstrList[i].SourceFile == file && InstrList[i].SourceLineNumber == line)
            return i;
    }
    return -1;
}

void TBasicScriptEngine::SetCommandLine(const QString& text) {
    if (!InstrList.empty())
        InstrList[0].Operand.Value = TScriptValue(text);
}

// ------------------------------------------------------------------ compile

void TBasicScriptEngine::Emit(int instruction, const TOperand& operand) {
    if (CodeAddPtr >= kRunnableInstructions)
        throw EWizScriptCompileError(
            QStringLiteral("Script too long: more than %1 instructions").arg(kRunnableInstructions));
    TStep step;
    step.Instruction = instruction;
    step.Operand = operand;
    step.SourceLineNumber = LineNumber;
    step.SourceFile = FileNumber;
    if (CodeAddPtr < int(InstrList.size()))
        InstrList[CodeAddPtr] = std::move(step);
    else
        InstrList.push_back(std::move(step));
    ++CodeAddPtr;
}

void TBasicScriptEngine::CompileFile(const QString& fileName, bool nested) {
    FileNumber = FileNames.indexOf(fileName);
    if (FileNumber < 0) {
        FileNames.append(fileName);
        FileNumber = int(FileNames.size()) - 1;
    }
    bool ok = false;
    const QStringList lines = ReadScriptLines(fileName, ok);
    if (!ok)
        throw EWizScriptRunError(QStringLiteral("Unable to open script file: %1").arg(fileName));
    const QString canonical = QFileInfo(fileName).absoluteFilePath();
    LineNumber = 0;
    try {
        m_IncludeStack.append(canonical);
        if (!nested)
            BeginCompile();
        for (const QString& line : lines) {
            ++LineNumber;
            if (line.startsWith(QLatin1String("#include"))) {
                const qsizetype q1 = line.indexOf(QLatin1Char('"'));
                const qsizetype q2 = q1 < 0 ? -1 : line.indexOf(QLatin1Char('"'), q1 + 1);
                if (q2 < 0)
                    throw EWizScriptCompileError(QStringLiteral("Missing file name in quotes: %1").arg(line));
                QString name = line.mid(q1 + 1, q2 - q1 - 1);
                name.replace(QLatin1Char('\\'), QLatin1Char('/'));
                QString path;
                if (name.contains(QLatin1Char('/')))
                    path = QDir::current().absoluteFilePath(name);
                else
                    path = QFileInfo(fileName).dir().filePath(name);
                if (m_IncludeStack.contains(QFileInfo(path).absoluteFilePath()))
                    throw EWizScriptCompileError(QStringLiteral("Recursive #include of %1").arg(name));
                if (m_IncludeStack.size() >= kMaxIncludeDepth)
                    throw EWizScriptCompileError(
                        QStringLiteral("Files included more than %1 levels deep").arg(kMaxIncludeDepth));
                const int savedLine = LineNumber, savedFile = FileNumber;
                try {
                    CompileFile(path, true);
                } catch (...) {
                    LineNumber = savedLine;
                    FileNumber = savedFile;
                    throw;
                }
                LineNumber = savedLine;
                FileNumber = savedFile;
                continue;
            }
            CompileLine(line);
        }
        if (!nested)
            EndCompile();
        m_IncludeStack.removeLast();
    } catch (const std::exception& e) {
        if (!m_IncludeStack.isEmpty() && m_IncludeStack.last() == canonical)
            m_IncludeStack.removeLast();
        throw Exception(QStringLiteral("While compiling file %1\rIn line %2: %3")
                            .arg(fileName)
                            .arg(LineNumber)
                            .arg(ErrorText(e)));
    }
}

void TBasicScriptEngine::BeginCompile() {
    Emit(iPush, TOperand(TScriptValue(QStringLiteral(" ")), otString));
    DefineLabel(QStringLiteral("main"), -1);
    Emit(iCall, TOperand(TScriptValue(qint64(FindLabel(QStringLiteral("main")))), otLabel));
    Emit(iEnd, TOperand(TScriptValue(qint64(0)), otNumber));
}

void TBasicScriptEngine::EndCompile() {
    if (BraceCounter != 0)
        throw EWizScriptCompileError(QStringLiteral("Unclosed left brace"));
    for (int l = 0; l < int(Labels.size()); ++l) {
        TTargetLabel& label = Labels[l];
        if (label.value >= 0)
            continue;
        if (label.Name.startsWith(kBraceLabel)) {
            // The end of an If without Else: nothing to jump over.
            for (int a = 0; a < CodeAddPtr; ++a) {
                TStep& step = InstrList[a];
                if (step.Instruction == iJump && step.Operand.OType == otLabel && step.Operand.Value.AsInteger() == l)
                    step.Instruction = iNOp;
            }
        } else if (label.Name == QLatin1String("main")) {
            label.value = 3;
        } else {
            const TStep& first = InstrList[std::clamp(label.FirstDefinedAt, 0, int(InstrList.size()) - 1)];
            throw EWizScriptCompileError(QStringLiteral("Label %1 undefined. First declared at line %2:%3")
                                             .arg(label.Name, FileNames.value(first.SourceFile))
                                             .arg(first.SourceLineNumber));
        }
    }
    if (FindLabel(QStringLiteral("OnAbort")) < 0) {
        const int at = CodeAddPtr;
        Emit(iEnd, TOperand(TScriptValue(qint64(0)), otNumber));
        DefineLabel(QStringLiteral("OnAbort"), at);
    }
    // Looked up only now, so the automatic "OnAbort" is found too.
    OnAbortLabelIndex = FindLabel(QStringLiteral("OnAbort"));
}

void TBasicScriptEngine::CompileLine(const QString& sourceLine) {
    QString line = sourceLine;
    const qsizetype comment = BlankQuotedText(line).indexOf(QLatin1String("//"));
    if (comment >= 0)
        line.truncate(comment);
    line = TrimScriptText(line);
    if (line.endsWith(QLatin1Char(';'))) {
        line.chop(1);
        line = TrimScriptText(line);
    }
    if (line.isEmpty())
        return;

    auto firstWord = [](const QString& l) {
        for (int i = 0; i < l.size(); ++i) {
            const QChar c = l[i];
            if (c == QLatin1Char(' ') || c == QLatin1Char('=') || c == QLatin1Char('(') || c == QLatin1Char('{'))
                return l.left(i);
        }
        return l;
    };
    auto afterFirstBlank = [](const QString& l) { return l.mid(l.indexOf(QLatin1Char(' ')) + 1); };
    auto fromChar = [](const QString& l, QChar c) {
        const qsizetype p = l.indexOf(c);
        return TrimScriptText(p < 0 ? l : l.mid(p));
    };
    auto is = [](const QString& word, const char* name) {
        return word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };

    QString word = firstWord(line);
    if (word == QLatin1String("}")) {
        CompileCloseBrace();
        return;
    }
    if (word == QLatin1String("Global")) {
        if (InsideFunction)
            CompileGlobalImport(afterFirstBlank(line));
        return;
    }
    if (word == QLatin1String("Local")) {
        if (InsideFunction)
            CompileLocalDeclaration(afterFirstBlank(line));
        return;
    }
    if (is(word, "Return") && !ProcessingReturn) {
        CompileReturn(line);
        return;
    }
    if (is(word, "Function")) {
        CompileFunction(TrimScriptText(afterFirstBlank(line)));
        return;
    }
    if (is(word, "Call") && line.contains(QLatin1Char('('))) {
        CompileCall(TrimScriptText(afterFirstBlank(line)));
        return;
    }
    if (is(word, "If")) {
        CompileIf(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (is(word, "While")) {
        CompileWhile(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (is(word, "for")) {
        CompileFor(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (is(word, "elseif")) {
        CompileElseIf(fromChar(line, QLatin1Char('(')));
        return;
    }
    if (is(word, "Else")) {
        const qsizetype p = line.indexOf(QLatin1Char('{'));
        CompileElse(p < 0 ? line : line.mid(p));
        return;
    }
    if ((is(word, "Concat") || is(word, "Match")) && line.indexOf(QLatin1Char('(')) == word.size()) {
        if (is(word, "Concat"))
            CompileConcat(fromChar(line, QLatin1Char('(')));
        else
            CompileMatch(fromChar(line, QLatin1Char('(')));
        return;
    }

    // Instruction line.
    if (line == QLatin1String("Pop")) {
        line = QStringLiteral("Pop Answer");
    } else if (word.startsWith(QLatin1String("++"))) {
        line = QStringLiteral("Inc ") + TrimScriptText(line.mid(2));
    } else if (word.startsWith(QLatin1String("--"))) {
        line = QStringLiteral("Dec ") + TrimScriptText(line.mid(2));
    }
    word = firstWord(line);
    const auto basic = InstructionNumbers().constFind(word);
    if (basic != InstructionNumbers().constEnd()) {
        CompileInstructionLine(basic.value(), line, word);
        return;
    }
    if (Extended) {
        const int number = ParseExtendedInstruction(word);
        if (number != NOT_AN_INSTRUCTION) {
            CompileExtensionCall(line, number);
            return;
        }
    }
    // A label: the word's first ":" is its last character.
    if (word.indexOf(QLatin1Char(':')) + 1 == word.size()) {
        const QString name = word.left(word.size() - 1);
        if (!DefineLabel(name, CodeAddPtr))
            throw EWizScriptCompileError(QStringLiteral("Label %1 redefined").arg(name));
        return;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals >= 1) {
        CompileAssignmentLine(line, equals);
        return;
    }
    throw EWizScriptCompileError(QStringLiteral("Unknown instruction: %1").arg(word));
}

void TBasicScriptEngine::CompileInstructionLine(int instruction, const QString& line, const QString& word) {
    QString text = TrimScriptText(line.mid(word.size()));
    if (text.size() >= 2 && text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
        text = text.mid(1, text.size() - 2);
    TOperand operand;
    if (text.isEmpty()) {
        operand = TOperand(TScriptValue(qint64(0)), otNumber);
    } else if (instruction >= iJump && instruction <= iRemoveOnIdle) {
        DefineLabel(text, -1);
        operand = TOperand(TScriptValue(qint64(FindLabel(text))), otLabel);
    } else if (IsQuote(text[0])) {
        if (text[text.size() - 1] != text[0])
            throw EWizScriptCompileError(QStringLiteral("AnsiString not terminated: %1").arg(text));
        operand = TOperand(TScriptValue(text.mid(1, text.size() - 2)), otString);
    } else if (const auto number = ReadNumber(text)) {
        operand = TOperand(*number, otNumber);
    } else if (IsPlainName(text)) {
        operand = GetData(text);
    } else {
        auto compiled = CompileExpression(text, *this);
        operand = TOperand(TScriptValue(compiled->Text()), otExpression);
        operand.Expression = std::move(compiled);
    }
    Emit(instruction, operand);
}

void TBasicScriptEngine::CompileAssignmentLine(const QString& line, qsizetype equalsAt) {
    const QString name = TrimScriptText(line.left(equalsAt));
    const QString expression = TrimScriptText(line.mid(equalsAt + 1));
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool digit = u >= u'0' && u <= u'9';
        if (!(letter || u == u'_' || u == u'[' || u == u']' || (digit && i > 0)))
            throw EWizScriptCompileError(QStringLiteral("%1 is not a valid variable name").arg(name));
    }
    if (name.isEmpty())
        throw EWizScriptCompileError(QStringLiteral("%1 is not a valid variable name").arg(name));
    if (name == QLatin1String("Answer"))
        throw EWizScriptCompileError(QStringLiteral("Variable Name \"Answer\" reserved"));
    if (!InsideFunction) {
        if (!GlobalVariables.NameDefined(name)) {
            GlobalVariables.AddVariable(name);
            CompileGlobalInitializer(name, expression);
        }
    } else if (!LocalVariables.NameDefined(name) && !ImportedGlobalVariables.NameDefined(name)) {
        throw EWizScriptCompileError(QStringLiteral("Local variable %1 not defined").arg(name));
    }
    CompileAssignment(name, expression);
}

void TBasicScriptEngine::CompileAssignment(const QString& name, const QString& expression) {
    // A failed attempt leaves no code and no label mention behind.
    const int savedCode = CodeAddPtr;
    const int savedLabels = int(Labels.size());
    auto rollBack = [&] {
        CodeAddPtr = savedCode;
        if (int(InstrList.size()) > savedCode)
            InstrList.resize(savedCode);
        while (int(Labels.size()) > savedLabels) {
            m_LabelIndex.remove(Labels.back().Name);
            Labels.pop_back();
        }
    };
    try {
        CompileLine(QStringLiteral("Load ") + expression);
    } catch (const std::exception& loadError) {
        rollBack();
        if (!expression.contains(QLatin1Char('(')))
            throw EWizScriptCompileError(QStringLiteral("in right hand side of assignment:") + ErrorText(loadError));
        try {
            CompileLine(expression);
            // A line that leaves no code (a text such as (y + 1) * 2 reads
            // as a label) produced no value: the right-hand side is wrong.
            if (CodeAddPtr == savedCode)
                throw EWizScriptCompileError(QStringLiteral("in right hand side of assignment:") +
                                             ErrorText(loadError));
        } catch (const std::exception&) {
            rollBack();
            CompileLine(QStringLiteral("Call ") + expression);
        }
    }
    const qsizetype bracket = name.indexOf(QLatin1Char('['));
    if (bracket < 0) {
        CompileLine(QStringLiteral("Store ") + name);
        return;
    }
    const QString index = name.mid(bracket + 1, name.size() - bracket - 2);
    CompileLine(QStringLiteral("Push Answer"));
    CompileLine(QStringLiteral("Load ") + index);
    CompileLine(QStringLiteral("Exchange Answer"));
    CompileLine(QStringLiteral("Pop Answer"));
    TOperand target = GetData(name.left(bracket));
    target.OType = target.OType == otReference ? otIndirect : otLocalIndirect;
    Emit(iStore, target);
}

void TBasicScriptEngine::CompileGlobalInitializer(const QString& name, const QString& text) {
    TScriptValue value;
    if (!text.isEmpty() && IsQuote(text[0])) {
        if (text.size() < 2 || text[text.size() - 1] != text[0])
            throw EWizScriptCompileError(QStringLiteral("Unterminated AnsiString while initializing %1").arg(name));
        value = TScriptValue(text.mid(1, text.size() - 2));
    } else {
        const auto number = platform::TryParseDouble(text);
        if (!number)
            throw EWizScriptCompileError(
                QStringLiteral("Global initializer for %1 has to be either a constant number or AnsiString: %2")
                    .arg(name, text));
        // Held in single precision, as the engine's initializers always were.
        value = TScriptValue(double(float(*number)));
    }
    WriteOperand(GetData(name), value);
}

void TBasicScriptEngine::CompileGlobalImport(const QString& text) {
    for (const QString& name : platform::ReadListText(text)) {
        if (!GlobalVariables.NameDefined(name))
            throw EWizScriptRunError(QStringLiteral("Unknown global variable: %1").arg(name));
        ImportedGlobalVariables.AddVariableAt(name, GlobalVariables.GetAddress(name));
    }
}

void TBasicScriptEngine::CompileLocalDeclaration(const QString& text) {
    for (const QString& name : platform::ReadListText(text)) {
        LocalVariables.AddVariable(name);
        CompileLine(QStringLiteral("Push 0"));
    }
}

void TBasicScriptEngine::CompileReturn(const QString& line) {
    CompileLine(QStringLiteral("Pop %1").arg(InsideFunction ? LocalVariables.NumVars() : 0));
    ProcessingReturn = true;
    try {
        CompileLine(line);
    } catch (...) {
        ProcessingReturn = false;
        throw;
    }
    ProcessingReturn = false;
}

void TBasicScriptEngine::OpenBlock(int type, bool numbered) {
    if (BraceCounter >= kBlockLevels)
        throw EWizScriptCompileError(QStringLiteral("Blocks nested more than %1 levels deep").arg(kBlockLevels));
    BraceType[BraceCounter] = type;
    if (numbered)
        BraceLabelNumber[BraceCounter] = InternalLabelCounter++;
    ++BraceCounter;
}

void TBasicScriptEngine::CheckBlockBrace(const QString& text, const char* message) {
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace < 0 || brace != text.size() - 1)
        throw EWizScriptCompileError(QString::fromLatin1(message));
}

void TBasicScriptEngine::CompileFunction(const QString& source) {
    CheckBlockBrace(source, "Missing brace in function statement");
    QString text = source.left(source.size() - 1);
    OpenBlock(btFunction, true);
    if (InsideFunction)
        throw EWizScriptCompileError(QStringLiteral("Nested function definitions not allowed"));
    InsideFunction = true;
    LocalVariables.Clear();
    ImportedGlobalVariables.Clear();
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 1)
        throw EWizScriptCompileError(QStringLiteral("Couldn't find parameter list: %1").arg(text));
    if (!text.endsWith(QLatin1Char(')')))
        throw EWizScriptCompileError(QStringLiteral("Missing parentheses at the end of the parameter list: %1").arg(text));
    const QString name = TrimScriptText(text.left(open));
    const QStringList parameters = platform::ReadListText(TrimScriptText(text.mid(open + 1, text.size() - open - 2)));
    CompileLine(name + QLatin1Char(':'));
    InMain = name == QLatin1String("main");
    if (InMain && parameters.size() > 1)
        throw EWizScriptCompileError(QStringLiteral("Only one paramater allowed in main"));
    for (const QString& p : parameters)
        LocalVariables.AddParameter(p);
}

QStringList TBasicScriptEngine::CallArguments(const QString& text, QString* name) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 1)
        throw EWizScriptCompileError(QStringLiteral("Couldn't find parameter list: %1").arg(text));
    if (!text.endsWith(QLatin1Char(')')))
        throw EWizScriptCompileError(QStringLiteral("Missing parentheses at the end of the parameter list: %1").arg(text));
    *name = TrimScriptText(text.left(open));
    return SplitParameterList(TrimScriptText(text.mid(open + 1, text.size() - open - 2)));
}

void TBasicScriptEngine::CompilePushes(const QStringList& arguments) {
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        const QString& a = arguments[i];
        CompileLine(QStringLiteral("Push ") + (a.startsWith(QLatin1Char('&')) ? a.mid(1) : a));
    }
}

void TBasicScriptEngine::CompileWriteBacks(const QStringList& arguments) {
    for (const QString& a : arguments) {
        if (a.startsWith(QLatin1Char('&'))) {
            CompileLine(QStringLiteral("Exchange Answer"));
            CompileLine(QStringLiteral("Pop Answer"));
            CompileLine(QStringLiteral("Store ") + a.mid(1));
            CompileLine(QStringLiteral("Exchange Answer"));
        } else {
            CompileLine(QStringLiteral("Pop 1"));
        }
    }
}

void TBasicScriptEngine::CompileCall(const QString& text) {
    QString name;
    const QStringList arguments = CallArguments(text, &name);
    CompilePushes(arguments);
    CompileLine(QStringLiteral("Call ") + name);
    CompileWriteBacks(arguments);
    CompileLine(QStringLiteral("SetRetryPoint;"));
}

void TBasicScriptEngine::CompileExtensionCall(const QString& line, int instruction) {
    QString name;
    const QStringList arguments = CallArguments(line, &name);
    CompilePushes(arguments);
    Emit(instruction, TOperand(TScriptValue(qint64(arguments.size())), otNumber));
    CompileWriteBacks(arguments);
}

void TBasicScriptEngine::CompileConcat(const QString& text) {
    if (!text.endsWith(QLatin1Char(')')))
        throw EWizScriptCompileError(QStringLiteral("Missing parentheses at the end of the parameter list: %1").arg(text));
    const QStringList arguments = SplitParameterList(text.mid(1, text.size() - 2));
    if (arguments.isEmpty())
        throw EWizScriptCompileError(QStringLiteral("Missing arguments to concat"));
    if (arguments.size() == 1) {
        CompileLine(QStringLiteral("Concat ") + arguments[0]);
        return;
    }
    CompileLine(QStringLiteral("Load ") + arguments[0]);
    for (qsizetype i = 1; i < arguments.size(); ++i)
        CompileLine(QStringLiteral("Concat ") + arguments[i]);
}

void TBasicScriptEngine::CompileMatch(const QString& text) {
    if (!text.endsWith(QLatin1Char(')')))
        throw EWizScriptCompileError(QStringLiteral("Missing parentheses at the end of the parameter list: %1").arg(text));
    const qsizetype open = text.indexOf(QLatin1Char('('));
    QString inner = TrimScriptText(text.mid(open + 1, text.size() - open - 2));
    inner.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    const QStringList arguments = platform::ReadListText(inner);
    if (arguments.size() != 2)
        throw EWizScriptCompileError(QStringLiteral("Wrong number of arguments to Match"));
    CompileLine(QStringLiteral("Load ") + arguments[1]);
    CompileLine(QStringLiteral("Match ") + arguments[0]);
}

void TBasicScriptEngine::CompileIf(const QString& text) {
    CheckBlockBrace(text, "Missing brace in if statement");
    const QString condition = text.left(text.size() - 1);
    OpenBlock(btIf, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    CompileLine(QStringLiteral("Load ") + condition);
    CompileLine(QStringLiteral("Compare 0"));
    CompileLine(QStringLiteral("JumpIfZero ") + kBraceLabel + QString::number(n));
}

void TBasicScriptEngine::CompileElseIf(const QString& text) {
    CheckBlockBrace(text, "Missing brace in elseif statement");
    if (CodeAddPtr != ClosedIfBraceLine)
        throw EWizScriptCompileError(QStringLiteral("Else statement without matching if statement"));
    const QString condition = text.left(text.size() - 1);
    OpenBlock(btElseIf, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    CompileLine(QStringLiteral("Load ") + condition);
    CompileLine(QStringLiteral("Compare 0"));
    CompileLine(QStringLiteral("JumpIfZero ") + kBraceLabel + QString::number(n));
}

void TBasicScriptEngine::CompileElse(const QString& text) {
    CheckBlockBrace(text, "Missing brace in else statement");
    if (CodeAddPtr != ClosedIfBraceLine)
        throw EWizScriptCompileError(QStringLiteral("Else statement without matching if statement"));
    OpenBlock(btElse, false);
}

void TBasicScriptEngine::CompileWhile(const QString& text) {
    CheckBlockBrace(text, "Missing brace in while statement");
    const QString condition = text.left(text.size() - 1);
    OpenBlock(btWhile, true);
    const int n = BraceLabelNumber[BraceCounter - 1];
    WhileLabelNumber.push_back(n);
    CompileLine(kWhileLabel + QString::number(n) + QLatin1Char(':'));
    CompileLine(QStringLiteral("Load ") + condition);
    CompileLine(QStringLiteral("Compare 0"));
    CompileLine(QStringLiteral("JumpIfZero ") + kBraceLabel + QString::number(n));
}

void TBasicScriptEngine::CompileFor(const QString& source) {
    CheckBlockBrace(source, "Missing brace in for statement");
    const QString text = TrimScriptText(source.left(source.size() - 1));
    if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')) || text.size() < 2)
        throw EWizScriptCompileError(QStringLiteral("Missing parentheses in for statement"));
    const QString inner = text.mid(1, text.size() - 2);
    const qsizetype s1 = inner.indexOf(QLatin1Char(';'));
    const qsizetype s2 = s1 < 0 ? -1 : inner.indexOf(QLatin1Char(';'), s1 + 1);
    const QString init = s1 < 0 ? inner : inner.left(s1);
    const QString condition = s1 < 0 ? QString() : (s2 < 0 ? inner.mid(s1 + 1) : inner.mid(s1 + 1, s2 - s1 - 1));
    const QString step = s2 < 0 ? QString() : inner.mid(s2 + 1);
    OpenBlock(btFor, true);
    const QString n = QString::number(BraceLabelNumber[BraceCounter - 1]);
    ForLabelNumber.push_back(BraceLabelNumber[BraceCounter - 1]);
    CompileLine(init);
    CompileLine(QStringLiteral("Jump ") + kForFirstLabel + n + QLatin1Char(';'));
    CompileLine(kForLabel + n + QLatin1Char(':'));
    CompileLine(step);
    CompileLine(kForFirstLabel + n + QLatin1Char(':'));
    CompileLine(QStringLiteral("Load ") + condition);
    CompileLine(QStringLiteral("Compare 0"));
    CompileLine(QStringLiteral("JumpIfZero ") + kBraceLabel + n);
}

void TBasicScriptEngine::CompileCloseBrace() {
    if (BraceCounter - 1 < 0)
        throw EWizScriptCompileError(QStringLiteral("Unmatched right brace"));
    --BraceCounter;
    const int level = BraceCounter;
    const QString exitLabel = kBraceLabel + QString::number(BraceLabelNumber[level]);
    switch (BraceType[level]) {
    case btIf: {
        const int m = InternalLabelCounter;
        CompileLine(QStringLiteral("Jump ") + kBraceLabel + QString::number(m));
        DefineLabel(exitLabel, CodeAddPtr);
        EndIfLabel[level] = m;
        ++InternalLabelCounter;
        ClosedIfBraceLine = CodeAddPtr;
        break;
    }
    case btElseIf:
        CompileLine(QStringLiteral("Jump ") + kBraceLabel + QString::number(EndIfLabel[level]));
        DefineLabel(exitLabel, CodeAddPtr);
        DefineLabel(kBraceLabel + QString::number(EndIfLabel[level]), CodeAddPtr);
        ClosedIfBraceLine = CodeAddPtr;
        break;
    case btElse: DefineLabel(kBraceLabel + QString::number(EndIfLabel[level]), CodeAddPtr); break;
    case btWhile: {
        if (WhileLabelNumber.empty())
            throw EWizScriptCompileError(QStringLiteral("while loop error"));
        const int n = WhileLabelNumber.back();
        WhileLabelNumber.pop_back();
        CompileLine(QStringLiteral("Jump ") + kWhileLabel + QString::number(n));
        DefineLabel(exitLabel, CodeAddPtr);
        break;
    }
    case btFor: {
        if (ForLabelNumber.empty())
            throw EWizScriptCompileError(QStringLiteral("for loop error"));
        const int n = ForLabelNumber.back();
        ForLabelNumber.pop_back();
        CompileLine(QStringLiteral("Jump ") + kForLabel + QString::number(n));
        DefineLabel(exitLabel, CodeAddPtr);
        break;
    }
    case btFunction:
        if (InMain)
            CompileLine(QStringLiteral("End"));
        else
            CompileLine(QStringLiteral("Return;"));
        InsideFunction = false;
        InMain = false;
        LocalVariables.Clear();
        ImportedGlobalVariables.Clear();
        break;
    default: break;
    }
}
