/*
 * Links script extension objects made from a factory table and gives their instructions numbers
 * after the engine's basic ones, in link order. Parsing, execution, naming and event queries all
 * go through that numbering. An extension's instructions start at kNumBasicInstructions plus the
 * instruction counts of the extensions linked before it, so every dispatcher walks m_Extensions in
 * the same order. RunScript resets the run state and hands the first Run to FinishRun. FinishRun
 * waits, polls through QueryEvent and resumes until the script ends, then sends END_OF_SCRIPT.
 * m_bEndOfRunSent is false only while a run is under way, which lets FinishRunWithoutWindows take
 * such a run over.
 */
#include "scripting/runnable_engine.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/list_text.h"
#include "scripting/script_errors.h"
#include "scripting/script_extension_classes.h"

#include <exception>

TRunnableEngine::~TRunnableEngine() { ReleaseExtensions(); }

void TRunnableEngine::ReleaseExtensions() {
    // Extensions hold a pointer to this engine: the last linked goes first.
    while (!m_Extensions.empty())
        m_Extensions.pop_back();
}

void TRunnableEngine::LinkExtensions(const QString& extensions, const QString& source) {
    // Releasing first means a failed link below leaves no extension linked, the earlier ones
    // included.
    ReleaseExtensions();
    const QStringList names = platform::ReadListText(extensions);
    // Only non-blank names are counted, before any object is made, so too long a list raises
    // without creating one.
    int named = 0;
    for (const QString& n : names)
        named += n.trimmed().isEmpty() ? 0 : 1;
    if (named > kMaxScriptExtensions)
        throw Exception(QStringLiteral("Too many Wizard Script extensions (%1) found in %2: at most %3 can be linked.")
                            .arg(QString::number(named), source, QString::number(kMaxScriptExtensions)));
    try {
        for (const QString& item : names) {
            const QString name = item.trimmed().toUpper();
            if (name.isEmpty())
                continue;
            int index = -1;
            // The first table entry whose link name matches, both compared in upper case, is used.
            for (int i = 0; i < kScriptExtensionClassCount && index < 0; ++i) {
                if (name == QString::fromLatin1(ScriptExtensionClasses[i].LinkName).toUpper())
                    index = i;
            }
            if (index < 0)
                throw Exception(
                    QStringLiteral("Unsupported Wizard Script extension \"%1\"\nfound in %2.").arg(item, source));
            const QString className = QString::fromLatin1(ScriptExtensionClasses[index].ClassName);
            std::shared_ptr<TNullScriptExtension> extension;
            try {
                const TScriptExtensionFactory factory = ScriptExtensionFactory(index);
                if (!factory)
                    throw Exception(QStringLiteral("this program has no such extension"));
                extension = factory(this);
                if (!extension)
                    throw Exception(QStringLiteral("no object created"));
            } catch (const std::exception& e) {
                // Any std::exception from the factory is wrapped into a message that names the
                // extension's class, the two raised just above included.
                throw Exception(className + QStringLiteral(" failed during creation: ") + ExceptionMessage(e));
            }
            m_Extensions.push_back(std::move(extension));
        }
    } catch (...) {
        // Drops the extensions this call linked so far before passing the error on.
        ReleaseExtensions();
        throw;
    }
    // Set even for a list with no names, when nothing got linked.
    Extended = true;
}

void TRunnableEngine::LinkExtension(std::shared_ptr<TNullScriptExtension> extension) {
    m_Extensions.push_back(std::move(extension));
    Extended = true;
}

int TRunnableEngine::ParseExtendedInstruction(const QString& word) {
    int first = kNumBasicInstructions;
    for (const auto& e : m_Extensions) {
        // Example: a first extension with 4 instructions that does not know the word, then a
        // second that answers 2, give kNumBasicInstructions + 4 + 2.
        const int n = e->ParseExtInstr(word);
        if (n != NOT_AN_INSTRUCTION)
            return first + n;
        first += e->GetNumInstructions();
    }
    return NOT_AN_INSTRUCTION;
}

TScriptValue TRunnableEngine::ExecuteExtendedInstruction(int instruction, int numParameters) {
    // END_OF_SCRIPT is checked before the range test, so it is accepted whatever its number.
    if (instruction == END_OF_SCRIPT) {
        std::exception_ptr firstError;
        for (const auto& e : m_Extensions) {
            try {
                e->ExecuteInstr(END_OF_SCRIPT, numParameters);
            } catch (...) {
                if (!firstError)
                    firstError = std::current_exception();
            }
        }
        if (firstError)
            std::rethrow_exception(firstError);
        return TScriptValue();
    }
    if (instruction < kNumBasicInstructions)
        throw EWizScriptRunError(QStringLiteral("Not an extended instruction: %1").arg(instruction));
    // Inverts ParseExtendedInstruction: with the counts above, own 6 skips 4 and reaches the
    // second extension as its instruction 2. A number past every extension yields an empty
    // TScriptValue.
    int own = instruction - kNumBasicInstructions;
    for (const auto& e : m_Extensions) {
        const int count = e->GetNumInstructions();
        if (own < count)
            return e->ExecuteInstr(own, numParameters);
        own -= count;
    }
    return TScriptValue();
}

int TRunnableEngine::NumBasicInstructions() {
    int n = kNumBasicInstructions;
    for (const auto& e : m_Extensions)
        n += e->GetNumInstructions();
    return n;
}

QString TRunnableEngine::BasicInstructionString(int number) {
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

TScriptValue TRunnableEngine::QueryEvent(int theEvent) {
    for (const auto& e : m_Extensions) {
        const TScriptValue v = e->QueryEvent(theEvent);
        // An integer value of 0 counts as no event, so the first non-zero answer wins.
        if (v.AsInteger() != 0)
            return v;
    }
    return TBasicScriptEngine::QueryEvent(theEvent);
}

void TRunnableEngine::ReadScript(const QString& scriptFileName) {
    ResetEngine();
    CompileFile(scriptFileName, false);
}

void TRunnableEngine::ReadScriptText(const QString& scriptFileName, const QString& text) {
    ResetEngine();
    CompileText(scriptFileName, text);
}

void TRunnableEngine::ComputingPause() {
    const qint64 now = platform::Clock().MonotonicMs();
    // Returns early unless the pauses counted, times kStepsPerPause, reach kStepsBetweenEvents, or
    // kComputingEventsIntervalMs have passed since the events last ran.
    if (++m_PausesSinceEvents * kStepsPerPause < kStepsBetweenEvents &&
        now - m_EventsRanAtMs < kComputingEventsIntervalMs)
        return;
    Pump().ProcessEvents();
    m_PausesSinceEvents = 0;
    // The clock is read again after the events ran, so time spent in them does not count toward
    // the next interval.
    m_EventsRanAtMs = platform::Clock().MonotonicMs();
    // Each extension is asked, so none keeps a request it was given.
    bool abort = false;
    for (const auto& e : m_Extensions)
        abort = e->TakeAbortRequest() || abort;
    if (abort)
        AbortFromExtension();
}

void TRunnableEngine::DropPendingAbortRequests() {
    for (const auto& e : m_Extensions)
        (void)e->TakeAbortRequest();
}

bool TRunnableEngine::RunScript(const QString& commandLine) {
    SetCommandLine(commandLine);
    // Only the first extension slot is checked for a null object.
    if (m_Extensions.empty() || !m_Extensions.front())
        return false;
    // Reset before the first Run. m_bEndOfRunSent false marks the run as under way until FinishRun
    // sends its end.
    m_bAborted = false;
    m_LastResume = 0;
    m_EventsRanAtMs = platform::Clock().MonotonicMs();
    m_PausesSinceEvents = 0;
    m_bEndOfRunSent = false;
    FinishRun([this] { return Run(rmStart); }, rmStart);
    return true;
}

void TRunnableEngine::FinishRunWithoutWindows(IScriptEventPump& pump) {
    SetEventPump(&pump);
    // The windows are reported gone even when the run has already ended.
    for (const auto& e : m_Extensions)
        e->WindowsGone();
    if (m_bEndOfRunSent)
        return;
    // TakeOverRun replaces the first Run. m_LastResume is passed as the event recorded if the run
    // ends without waiting.
    FinishRun([this] { return TakeOverRun(); }, m_LastResume);
}

void TRunnableEngine::FinishRun(const std::function<bool()>& start, int resumed) {
    std::exception_ptr runError;
    // If start does not wait, `a` stays `resumed` and becomes m_LastResume.
    int a = resumed;
    try {
        bool waits = start();
        while (waits) {
            // Polls every kPollIntervalMs until the awaited event gets a non-zero answer. Run then
            // resumes with that event and may ask to wait again.
            do {
                Pump().ProcessEvents();
                RunIdleTasks();
                Pump().Wait(kPollIntervalMs);
                a = QueryEvent(GetEventToWaitFor()).AsInt32();
            } while (a == 0);
            waits = Run(a);
        }
        m_LastResume = a;
        // The run counts as aborted when the last event was kAbortEvent or the engine reports that
        // its last Run ended on the abort path.
        m_bAborted = a == kAbortEvent || LastRunEndedAborted();
    } catch (...) {
        // Kept rather than raised, so END_OF_SCRIPT and CloseErrorLog still happen.
        runError = std::current_exception();
    }
    // The end of the run reaches every extension once, also when the polling
    // failed, so each can put back what it changed and close its windows.
    if (!m_bEndOfRunSent) {
        m_bEndOfRunSent = true;
        try {
            ExecuteExtendedInstruction(END_OF_SCRIPT, 0);
        } catch (...) {
            // An END_OF_SCRIPT error is passed on only when the run itself raised none.
            if (!runError)
                runError = std::current_exception();
        }
    }
    // Runs on every path, before any error is raised again.
    CloseErrorLog();
    if (runError)
        std::rethrow_exception(runError);
}
