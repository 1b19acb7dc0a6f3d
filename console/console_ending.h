#pragma once
// How the console ends when it is asked to from outside: a termination
// signal (a logout, a shutdown, Ctrl+C, a closed terminal), the release of
// the option by the host application that created it, or the loss of the
// display (console/display_loss.h). A console whose
// engine controls the insert never ends with the insert running: it shuts
// the engine down first and closes once the engine is no longer enabled, as
// for the host's close request. Only a person insisting during that
// shut-down (platform/signal_insistence.h) closes at once; the crash record
// then stays, noting the shut-down asked for, so that the console started
// next finishes it instead of cooling on. Signals that only repeat the first
// request leave the shut-down to run.

#include "platform/signal_insistence.h"

#include <QString>

// The console's exit code when it closed while its engine still controlled
// the insert (a person insisting, the display gone in the middle of a step):
// the crash record stays for the console started next. An orderly close,
// in stand-by or before the engine took the insert over, ends with 0; a
// start that failed with 1.
inline constexpr int kExitClosedWhileControlling = 2;

enum class TOutsideEnd {
    // A signal that asks the console to end: the first, or one that is
    // part of the request already made.
    Signal,
    // A signal of a person insisting: end at once.
    InsistingSignal,
    CreatorRelease,
    DisplayLost,
};

enum class TEndAction {
    // Nothing controls the insert: close as the window's close does.
    CloseAtOnce,
    // Shut the engine down, then close.
    ShutDownThenClose,
    // A shut-down before the close runs already (asked for by the host, a
    // failed host, a release or a signal): the close follows it.
    AwaitShutDown,
    // A person insisting while the engine still controls: close at once and
    // keep the crash record.
    CloseAtOnceKeepingCrashRecord,
    // Not a decision: a request that comes while a close at once runs is
    // part of it and starts nothing, so that the close's wait for the host
    // keeps the bound it named. Only its words differ.
    PartOfTheCloseAtOnce,
};

// What the console says on standard error (after "cryostan: ") for a
// termination signal (its name, what the signal meant, what the console does):
// what happens now and, for a close at once, what the console started next
// does.
QString SignalLine(const QString& signal, platform::SignalMeaning meaning, TEndAction action);
// The diagnostics log's comment on a close asked for from outside; what
// names the request ("Signal SIGINT", "Option released by Tessaro").
QString EndComment(const QString& what, TEndAction action);

class TConsoleEnding {
public:
    // engineControls: the engine exists, has a state and is enabled.
    // closeAwaitsShutDown: the window already closes once the engine is no
    // longer enabled.
    TEndAction Decide(TOutsideEnd request, bool engineControls, bool closeAwaitsShutDown);

private:
    // A shut-down before the close was asked for here: the window may not
    // know it yet when it is asked for from the middle of a call.
    bool m_shutDownAsked = false;
};
