#include "console/console_ending.h"

TEndAction TConsoleEnding::Decide(TOutsideEnd request, bool engineControls, bool closeAwaitsShutDown) {
    if (!engineControls)
        return TEndAction::CloseAtOnce;
    if (request == TOutsideEnd::Signal) {
        // The operator who sends it again will not wait for the shut-down.
        if (m_signalled)
            return TEndAction::CloseAtOnceKeepingCrashRecord;
        m_signalled = true;
    }
    return closeAwaitsShutDown ? TEndAction::AwaitShutDown : TEndAction::ShutDownThenClose;
}
