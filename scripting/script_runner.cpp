/*
 * Extends the basic script engine with linked extensions, whose instructions are numbered after
 * the basic ones in link order, and drives a script to its end by polling. Parsing, executing,
 * naming and counting all walk m_Extensions in the same order. As a result, an extension's first
 * number is kNumBasicInstructions plus the instruction counts of the extensions linked before it.
 */
#include "scripting/script_runner.h"

#include "platform/clock.h"
#include "scripting/script_errors.h"

#include <QTemporaryDir>
#include <QFile>

TScriptRunner::~TScriptRunner() {
    // Extensions hold a pointer to this engine: the last linked goes first.
    while (!m_Extensions.empty())
        m_Extensions.pop_back();
}

void TScriptRunner::LinkExtension(std::shared_ptr<TNullScriptExtension> extension) {
    m_Extensions.push_back(std::move(extension));
    Extended = true;
}

// Returns the extension's local number plus the base offset; e.g. with a first extension of 3
// instructions, local number 1 of the second becomes kNumBasicInstructions + 4.
int TScriptRunner::ParseExtendedInstruction(const QString& word) {
    int first = kNumBasicInstructions;
    for (const auto& e : m_Extensions) {
        const int n = e->ParseExtInstr(word);
        if (n != NOT_AN_INSTRUCTION)
            return first + n;
        first += e->GetNumInstructions();
    }
    return NOT_AN_INSTRUCTION;
}

TScriptValue TScriptRunner::ExecuteExtendedInstruction(int instruction, int numParameters) {
    // END_OF_SCRIPT is passed to every extension rather than to one, and its own result is an
    // empty value.
    if (instruction == END_OF_SCRIPT) {
        for (const auto& e : m_Extensions)
            e->ExecuteInstr(END_OF_SCRIPT, numParameters);
        return TScriptValue();
    }
    if (instruction < kNumBasicInstructions)
        throw EWizScriptRunError(QStringLiteral("Not an extended instruction: %1").arg(instruction));
    // Reverses the numbering of ParseExtendedInstruction by subtracting each extension's count
    // until the rest falls inside one; a number past all extensions yields an empty value.
    int own = instruction - kNumBasicInstructions;
    for (const auto& e : m_Extensions) {
        const int count = e->GetNumInstructions();
        if (own < count)
            return e->ExecuteInstr(own, numParameters);
        own -= count;
    }
    return TScriptValue();
}

// Counts the basic instructions plus those of every extension, so this total bounds the numbers
// BasicInstructionString accepts.
int TScriptRunner::NumBasicInstructions() {
    int n = kNumBasicInstructions;
    for (const auto& e : m_Extensions)
        n += e->GetNumInstructions();
    return n;
}

QString TScriptRunner::BasicInstructionString(int number) {
    if (number < 0 || number >= NumBasicInstructions())
        return QStringLiteral("INVALID");
    if (number < kNumBasicInstructions)
        return TBasicScriptEngine::BasicInstructionString(number);
    int own = number - kNumBasicInstructions;
    for (const auto& e : m_Extensions) {
        const int count = e->GetNumInstructions();
        if (own < count)
            return e->GetInstructionString(own);
        own -= count;
    }
    return QStringLiteral("INVALID");
}

// The first extension returning a nonzero integer answers the event; only when all return zero
// does the basic engine answer.
TScriptValue TScriptRunner::QueryEvent(int theEvent) {
    for (const auto& e : m_Extensions) {
        const TScriptValue v = e->QueryEvent(theEvent);
        if (v.AsInteger() != 0)
            return v;
    }
    return TBasicScriptEngine::QueryEvent(theEvent);
}

void TScriptRunner::ReadScript(const QString& scriptFileName) {
    ResetEngine();
    CompileFile(scriptFileName, false);
}

void TScriptRunner::ReadScriptText(const QString& text) {
    // The temporary directory and the file in it are removed when dir leaves scope, which is after
    // ReadScript has compiled the file; closing first flushes the text to disk.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.wsc"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot write %1").arg(path));
    file.write(text.toUtf8());
    file.close();
    ReadScript(path);
}

// Run is called again with each resume value; between calls the inner loop runs OnPoll and idle
// tasks, sleeps 250 ms, and queries the awaited event until it yields a value other than zero. A
// resume value of 2 marks the run as aborted.
void TScriptRunner::RunScript(const QString& commandLine) {
    SetCommandLine(commandLine);
    int a = 1;
    while (Run(a)) {
        do {
            if (OnPoll)
                OnPoll();
            RunIdleTasks();
            platform::Clock().SleepMs(250);
            a = QueryEvent(GetEventToWaitFor()).AsInt32();
        } while (a == 0);
    }
    m_LastResume = a;
    ExecuteExtendedInstruction(END_OF_SCRIPT, 0);
    m_bAborted = a == 2 || LastRunEndedAborted();
}
