#pragma once
// What Gasvale does when its display goes away (the X server ended: a
// logout, a server that crashed). It is an end from outside, like a signal,
// and the window system ends the process as soon as Gasvale returns to it
// (widgets/display_loss.h): Gasvale never returns there.
//
// - No wizard runs: Gasvale closes at once, as File > Exit does.
// - A wizard runs: Gasvale goes on without windows until the wizard has
//   ended: its main code aborts and its abort code runs to its end (one that
//   runs already, after a signal, goes on where it stands), its waits kept;
//   then Gasvale closes. Signals meanwhile are the request the first one made
//   (platform/signal_insistence.h): only Ctrl+C again, a second or more after
//   the first signal, ends the abort code at once.
//
// Nothing may run the event loop meanwhile: the window system would find the
// loss again and end the process there, its report reaching no handler (Qt
// calls none from inside one).

#include "platform/signal_insistence.h"

#include <QString>

enum class TGasvaleDisplayLossAction {
    // No wizard runs: close.
    Close,
    // Finish the wizard's run without windows, then close.
    FinishTheWizard,
};

class TGasvaleDisplayLoss {
public:
    // wizardRuns: a wizard's run has started and not ended.
    static TGasvaleDisplayLossAction Decide(bool wizardRuns);
    // A termination signal while the wizard finishes without windows, as the
    // insistence rule means it: True when it ends the abort code at once.
    bool TakeSignal(platform::SignalMeaning meaning);

    // What standard error says at the loss (aborting: the wizard's abort code
    // runs already), at a signal while finishing, and at the end (aborted:
    // how the run ended).
    static QString LossText(TGasvaleDisplayLossAction action, bool aborting);
    QString SignalText(const char* signalName, platform::SignalMeaning meaning) const;
    QString EndText(bool aborted) const;
    // The line of the report log (the main window's log) at the loss.
    static QString Comment(TGasvaleDisplayLossAction action, bool aborting);

private:
    bool m_endedAtOnce = false;
};
