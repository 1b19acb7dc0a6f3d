#pragma once
// The engine a wizard runs on: links the extensions named in a list,
// numbers their instructions after the 35 basic ones, dispatches them, and
// runs the script while polling the extensions for the event it waits for.
// Owner's sequence: LinkExtensions, ReadScript, RunScript, read m_bAborted.

#include "scripting/basic_script_engine.h"
#include "scripting/script_event_pump.h"
#include "scripting/script_extension.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TRunnableEngine : public TBasicScriptEngine {
public:
    // How often a waiting script polls for its event.
    static constexpr int kPollIntervalMs = 250;
    // A computing script lets the thread's events run when this much time
    // has passed since they last ran, or after kStepsBetweenEvents steps
    // (the count alone decides on a clock that stands still while the
    // script computes, the manual clock of the tests).
    static constexpr int kComputingEventsIntervalMs = 10;
    static constexpr qint64 kStepsBetweenEvents = 1 << 20;

    TRunnableEngine() = default;
    ~TRunnableEngine() override;

    // Links the extensions named in a list text of link names (letter case
    // and blanks around a name do not matter; a name given twice links two
    // objects). Extensions linked before are released first. Raises a plain
    // Exception for an unknown name, a factory that fails or is missing, or
    // more than eight names; nothing stays linked then. The message names
    // where the list came from (`source`).
    void LinkExtensions(const QString& extensions, const QString& source = QStringLiteral("ZVScripting.ini file"));
    // Links an extension object made in code (tests, benchmarks).
    void LinkExtension(std::shared_ptr<TNullScriptExtension> extension);
    int NumExtensions() const { return int(m_Extensions.size()); }

    int ParseExtendedInstruction(const QString& word) override;
    // END_OF_SCRIPT goes to every linked extension in link order, each on
    // its own: one that raises does not keep it from the others, and the
    // first error is raised after all have had it.
    TScriptValue ExecuteExtendedInstruction(int instruction, int numParameters) override;
    int NumBasicInstructions() override;
    // "INVALID" for a number outside 0..NumBasicInstructions() - 1.
    QString BasicInstructionString(int number) override;
    // The linked extensions in link order until one answers an event, then the engine's own.
    TScriptValue QueryEvent(int theEvent) override;

    // Resets the engine and compiles the script file.
    void ReadScript(const QString& scriptFileName);
    // The same for a script held in memory (includes are still read from disk).
    void ReadScriptText(const QString& scriptFileName, const QString& text);
    // Runs the script to its end and answers True; without a linked
    // extension the script does not run and the answer is False. While the
    // script waits, the pump runs, idle tasks run and the extensions are
    // polled every kPollIntervalMs. Every linked extension gets END_OF_SCRIPT
    // once, also when the polling raised; that error is then passed on.
    bool RunScript(const QString& commandLine);

    // The pump used while the script waits or computes (not owned); nullptr: the default one.
    void SetEventPump(IScriptEventPump* pump) { m_pPump = pump; }

    // For a program whose display went away while this run let the thread's
    // events run, further down the stack than this call (in a wait, a
    // computing pause, an instruction's question, the error prompt), where
    // nothing may return to now: the extensions are told their windows are
    // gone, the run is taken over from there (TBasicScriptEngine::TakeOverRun:
    // the main code aborts, an abort code goes on where it stands) and
    // carried on to its end from here with `pump`, which must not run the
    // event loop either (TScriptEventPumpWithoutEventLoop); it then ends as
    // RunScript ends it (END_OF_SCRIPT to every extension once, m_bAborted).
    // A run that has not started, or has ended, is left as it is.
    void FinishRunWithoutWindows(IScriptEventPump& pump);

    bool m_bAborted = false; // the last run ended on the abort path
    int m_LastResume = 0;    // the event that ended the last wait

protected:
    // Lets the events run (kComputingEventsIntervalMs, kStepsBetweenEvents),
    // then takes an abort that an extension's window was asked for.
    void ComputingPause() override;
    // The extensions' windows forget an abort they were asked for: the abort
    // code that starts is that abort's.
    void DropPendingAbortRequests() override;

private:
    void ReleaseExtensions();
    // Runs `start` (the first Run) and the waits and resumptions that follow
    // to the run's end (`resumed`: the event Answer holds when it ends at
    // once), then the end of the run.
    void FinishRun(const std::function<bool()>& start, int resumed);
    IScriptEventPump& Pump() { return m_pPump ? *m_pPump : DefaultScriptEventPump(); }

    std::vector<std::shared_ptr<TNullScriptExtension>> m_Extensions;
    IScriptEventPump* m_pPump = nullptr;
    // The end of the run went to the extensions (or no run has started).
    bool m_bEndOfRunSent = true;
    qint64 m_EventsRanAtMs = 0;     // when the events last ran
    qint64 m_PausesSinceEvents = 0; // computing pauses since then
};
