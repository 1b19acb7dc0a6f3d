#pragma once
// What the console does when its display goes away (the X server ended: a
// logout, a server that crashed). The windowing library then ends the
// process from inside its event loop, right after it reported the broken
// connection, wherever that loop ran: the console never returns to it. It
// never ends with the insert running and nobody in control:
//
// - An engine that does not control the insert (none yet, or in stand-by):
//   the console closes as its window's close does.
// - An engine that controls, with nothing of the console under way (the
//   event loop waited at its top): the console goes on without its windows,
//   as for a signal: the engine shut down, the console closed once it is in
//   stand-by, the crash record deleted.
// - An engine that controls, with a step of the console under way (a tick, a
//   call to the host, a message waiting for its answer): that step cannot be
//   finished, so the console makes the insert safe at once (the insert's own
//   steps first, then the host's, each on its own) and ends, keeping the
//   crash record for a console started again soon.
//
// A second report while the console goes on without windows (something ran
// the event loop after all) ends it at once in the same way.

#include <QString>
#include <QStringList>

class THe3_Base;

enum class TDisplayLossAction {
    // Nothing controls the insert: close.
    Close,
    // Shut the engine down without windows and close in stand-by.
    GoOnWithoutWindows,
    // Make the insert safe now and end at once, the crash record kept.
    MakeSafeAndEndAtOnce,
};

class TDisplayLoss {
public:
    // The windowing library's report that its display connection broke.
    static bool IsDisplayLossReport(const QString& text);

    // engineControls: the engine exists, has a state and is enabled.
    // atRest: the event loop runs and no handler of the console is under way.
    TDisplayLossAction Decide(bool engineControls, bool atRest);

private:
    // The console goes on without windows.
    bool m_goingOn = false;
};

// Takes the insert out of control at once: the helium-3 PID off, its heater
// at 0 and the pump stopped, then the temperature control handed back to
// the host (its thermometer, the redirections, the helium-3 temperature
// channel). Each step runs on its own: a failure is logged and the next step
// runs. Answers the steps that failed, each with why.
QStringList MakeInsertSafeAtOnce(THe3_Base& hardware);

// What the console writes on standard error (shutDownRunning: a shut-down
// before the close ran already), and what it notes in the diagnostics log
// (going on, the shut-down's own comments follow this text).
QString DisplayLossText(TDisplayLossAction action, bool shutDownRunning);
QString DisplayLossComment(TDisplayLossAction action);
// The end of an at-once end's text, naming the steps that failed.
QString FailedStepsText(const QStringList& failed);
