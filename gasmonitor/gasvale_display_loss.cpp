/*
 * Works out and words what Gasvale does when its display is lost. Decide chooses between closing
 * at once and finishing the wizard's run. The static text builders give the standard-error line
 * and the report-log line for that choice. The only state, m_endedAtOnce, is set by TakeSignal on
 * the first insisting signal and read by SignalText and EndText, so for any one signal TakeSignal
 * must run before SignalText if the text is to report the ended abort code.
 */
#include "gasmonitor/gasvale_display_loss.h"

// Any wizard run in progress means finishing it; with none there is nothing to wait for.
TGasvaleDisplayLossAction TGasvaleDisplayLoss::Decide(bool wizardRuns) {
    return wizardRuns ? TGasvaleDisplayLossAction::FinishTheWizard : TGasvaleDisplayLossAction::Close;
}

// Only the first insisting signal returns true. Later ones return false, as does every first
// request or other meaning, so the abort code is ended at most once.
bool TGasvaleDisplayLoss::TakeSignal(platform::SignalMeaning meaning) {
    if (meaning != platform::SignalMeaning::Insisting || m_endedAtOnce)
        return false;
    m_endedAtOnce = true;
    return true;
}

QString TGasvaleDisplayLoss::LossText(TGasvaleDisplayLossAction action, bool aborting) {
    switch (action) {
    case TGasvaleDisplayLossAction::Close: return QStringLiteral("the display is gone; no wizard runs: closing.");
    case TGasvaleDisplayLossAction::FinishTheWizard:
        return aborting ? QStringLiteral("the display is gone: the wizard's abort code goes on without windows; "
                                         "Gasvale closes once it has ended.")
                        : QStringLiteral("the display is gone: aborting the wizard; its abort code runs to its end "
                                         "without windows, and Gasvale closes then.");
    }
    // Reached only by a value outside the two enumerators; the caller then prints an empty text.
    return QString();
}

QString TGasvaleDisplayLoss::SignalText(const char* signalName, platform::SignalMeaning meaning) const {
    const QString name = QString::fromLatin1(signalName);
    // After TakeSignal has accepted an insisting signal, every later insisting one is also
    // reported as ending the abort code at once.
    if (m_endedAtOnce && meaning == platform::SignalMeaning::Insisting)
        return QStringLiteral("%1: ending the wizard's abort code at once.").arg(name);
    if (meaning == platform::SignalMeaning::FirstRequest)
        return QStringLiteral("%1: the wizard's abort code runs to its end without windows; Ctrl+C a second or "
                              "more from now ends it at once.")
            .arg(name);
    return QStringLiteral("%1: the wizard's abort code runs to its end without windows.").arg(name);
}

// m_endedAtOnce takes precedence over aborted, because an ended abort code still leaves the run
// marked as aborted.
QString TGasvaleDisplayLoss::EndText(bool aborted) const {
    if (m_endedAtOnce)
        return QStringLiteral("the wizard's abort code was ended at once; closed without the display.");
    return aborted ? QStringLiteral("the wizard ended aborted; closed without the display.")
                   : QStringLiteral("the wizard completed; closed without the display.");
}

QString TGasvaleDisplayLoss::Comment(TGasvaleDisplayLossAction action, bool aborting) {
    switch (action) {
    case TGasvaleDisplayLossAction::Close: return QStringLiteral("Display lost - closing");
    case TGasvaleDisplayLossAction::FinishTheWizard:
        return aborting ? QStringLiteral("Display lost - the abort code goes on without windows")
                        : QStringLiteral("Display lost - aborting the wizard without windows");
    }
    return QString();
}
