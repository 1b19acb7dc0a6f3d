#include "scripting/basic_script_engine.h"

#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/regional_settings.h"
#include "scripting/script_errors.h"
#include "scripting/script_extension.h"

#include <cmath>

namespace {

constexpr qint64 kMsPerDay = 86400000;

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
    m_bAborting = false;
    m_bRunning = false;
    m_RunDepth = 0;
    m_Instruction = TInstructionUnderWay();
    m_bInIdleTask = false;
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
    // The run loop reads the operand where it is: its entry stays.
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

void TBasicScriptEngine::Terminate() {
    m_Terminating = true;
    if (m_pShownPrompt)
        m_pShownPrompt->Withdraw();
}

void TBasicScriptEngine::RequestAbort() {
    if (m_bAborting)
        return;
    m_bAbortRequested = true;
    if (m_pShownPrompt)
        m_pShownPrompt->Withdraw();
}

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
        // A failure to write stops no script.
        if (m_ErrorLog.Open().Failed())
            return;
        // The first line of a new log has no time.
        withTime = !m_ErrorLog.Created();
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
