#pragma once
// How the console ends when it is asked to from outside: a termination
// signal (a logout, a shutdown, Ctrl+C, a closed terminal) or the release of
// the option by the host application that created it. A console whose
// engine controls the insert never ends with the insert running: it shuts
// the engine down first and closes once the engine is no longer enabled, as
// for the host's close request. Only a second signal during that shut-down
// closes at once; the crash record then stays, so that a console started
// again soon takes the set point up again.

enum class TOutsideEnd { Signal, CreatorRelease };

enum class TEndAction {
    // Nothing controls the insert: close as the window's close does.
    CloseAtOnce,
    // Shut the engine down, then close.
    ShutDownThenClose,
    // A shut-down before the close runs already (asked for by the host, a
    // failed host, a release or a signal): the close follows it.
    AwaitShutDown,
    // A second signal while the engine still controls: close at once and
    // keep the crash record.
    CloseAtOnceKeepingCrashRecord,
};

class TConsoleEnding {
public:
    // engineControls: the engine exists, has a state and is enabled.
    // closeAwaitsShutDown: the window already closes once the engine is no
    // longer enabled.
    TEndAction Decide(TOutsideEnd request, bool engineControls, bool closeAwaitsShutDown);

private:
    bool m_signalled = false;
};
