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
//   crash record, which tells the console started next to finish the
//   shut-down.
//
// From the report on, nothing of the console runs the event loop: a second
// report would reach no handler (Qt calls none from inside one), and the
// window system would end the process there, the insert as it stood.

#include <QList>
#include <QString>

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
    // engineControls: the engine exists, has a state and is enabled.
    // atRest: the event loop runs and no handler of the console is under way.
    static TDisplayLossAction Decide(bool engineControls, bool atRest);
};

// The steps that take the insert out of control at once, in the order they
// run: the insert's own first (the host may be gone or hang), then the three
// that hand the temperature control back to the host.
enum class TSafeStep {
    He3PIDOff,
    He3HeaterOff,
    PumpStop,
    HostThermometerBack,
    RedirectionsOff,
    He3ChannelOff,
};

// A step that failed, and why ("EOleSysError; The host does not answer").
struct TFailedSafeStep {
    TSafeStep step;
    QString why;
};

// What the steps came to: each step that ran is in one list or the other; a
// step in neither did not run and is not said to be done.
struct TMadeSafe {
    QList<TSafeStep> done;
    QList<TFailedSafeStep> failed;
};

// Takes the insert out of control at once, every step on its own: a failure
// is logged and the next step runs. Without a hardware object every step
// fails.
TMadeSafe MakeInsertSafeAtOnce(THe3_Base* hardware);

// What the console writes on standard error (shutDownRunning: a shut-down
// before the close ran already), and what it notes in the diagnostics log
// (going on, the shut-down's own comments follow this text). An at-once end
// says what madeSafe holds: the steps done, then apart the ones that failed;
// nothing claims a step that did not succeed.
QString DisplayLossText(TDisplayLossAction action, bool shutDownRunning, const TMadeSafe& madeSafe = {});
QString DisplayLossComment(TDisplayLossAction action, const TMadeSafe& madeSafe = {});
