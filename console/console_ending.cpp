#include "console/console_ending.h"

TEndAction TConsoleEnding::Decide(TOutsideEnd request, bool engineControls, bool closeAwaitsShutDown) {
    if (!engineControls)
        return TEndAction::CloseAtOnce;
    // The operator who insists will not wait for the shut-down.
    if (request == TOutsideEnd::InsistingSignal)
        return TEndAction::CloseAtOnceKeepingCrashRecord;
    if (closeAwaitsShutDown || m_shutDownAsked)
        return TEndAction::AwaitShutDown;
    m_shutDownAsked = true;
    return TEndAction::ShutDownThenClose;
}
