/*
 * Picks what the console does when asked to end from outside, and words that choice for standard
 * error and the diagnostics log. Decide keeps one flag across calls, so only the first request
 * that finds the engine in control asks for a shut-down, and later ones wait for it. SignalLine
 * and EndComment only turn an action into text and change no state.
 */
#include "console/console_ending.h"

// The checks run in a fixed order. Without engine control, every request closes at once, even an
// insisting one. Insistence comes before the flag, so it closes at once even after a shut-down was
// asked for. For example, a first Signal gives ShutDownThenClose, a second gives AwaitShutDown,
// and an InsistingSignal then gives CloseAtOnceKeepingCrashRecord.
TEndAction TConsoleEnding::Decide(TOutsideEnd request, bool engineControls, bool closeAwaitsShutDown) {
    if (!engineControls)
        return TEndAction::CloseAtOnce;
    // The operator who insists will not wait for the shut-down.
    if (request == TOutsideEnd::InsistingSignal)
        return TEndAction::CloseAtOnceKeepingCrashRecord;
    if (closeAwaitsShutDown || m_shutDownAsked)
        return TEndAction::AwaitShutDown;
    // The flag is set only on this path. It is set before returning, so a request that arrives
    // while the shut-down is being started already sees it.
    m_shutDownAsked = true;
    return TEndAction::ShutDownThenClose;
}

QString SignalLine(const QString& signal, platform::SignalMeaning meaning, TEndAction action) {
    switch (action) {
    case TEndAction::CloseAtOnce:
        return signal + QStringLiteral(": the He3 engine does not control the insert: closing in order.");
    // This breaks to the shared text after the switch. A first-request AwaitShutDown also falls
    // through to that text.
    case TEndAction::ShutDownThenClose: break;
    case TEndAction::AwaitShutDown:
        // A shut-down of the host's (a release, a failed host) runs already:
        // the first signal still hears what the console does for it.
        if (meaning != platform::SignalMeaning::FirstRequest)
            return signal + QStringLiteral(": the He3 insert is being shut down already; the console closes once it is "
                                           "in stand-by.");
        break;
    case TEndAction::CloseAtOnceKeepingCrashRecord:
        return signal + QStringLiteral(": closing at once while the He3 engine controls the insert; the crash record "
                                       "stays, so the console started next finishes the shut-down.");
    case TEndAction::PartOfTheCloseAtOnce: return signal + QStringLiteral(": the console is closing at once already.");
    }
    return signal + QStringLiteral(": shutting the He3 insert down; the console closes once it is in stand-by. Ctrl+C "
                                   "a second or more from now closes at once.");
}

QString EndComment(const QString& what, TEndAction action) {
    switch (action) {
    case TEndAction::CloseAtOnce: return what + QStringLiteral(" - closing");
    case TEndAction::ShutDownThenClose: return what + QStringLiteral(" - shutting down before closing");
    case TEndAction::AwaitShutDown: return what + QStringLiteral(" - closing after the shut-down");
    case TEndAction::CloseAtOnceKeepingCrashRecord:
        return what + QStringLiteral(" - closing at once during the shut-down");
    case TEndAction::PartOfTheCloseAtOnce: return what + QStringLiteral(" - closing at once already");
    }
    // This is reached only for a value outside the enumerators listed.
    return what;
}
