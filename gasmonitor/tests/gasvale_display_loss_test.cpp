// What Gasvale decides when its display goes away: close without a wizard,
// finish a running wizard without windows, and let signals then end the
// abort code only for a person insisting.

#include "gasmonitor/gasvale_display_loss.h"

#include <gtest/gtest.h>

namespace {

using Meaning = platform::SignalMeaning;

// The aborting flag changes only the wording: Decide takes just whether a wizard runs, so both
// wizard cases expect FinishTheWizard, and the text and log line then depend on whether its abort
// code was already running after a signal.
TEST(GasvaleDisplayLoss, ClosesWithoutAWizardAndFinishesARunningOne) {
    const struct {
        const char* name;
        bool wizardRuns;
        bool aborting;
        TGasvaleDisplayLossAction action;
        const char* said;
        const char* logged;
    } cases[] = {
        {"no wizard", false, false, TGasvaleDisplayLossAction::Close, "the display is gone; no wizard runs: closing.",
         "Display lost - closing"},
        {"its main code", true, false, TGasvaleDisplayLossAction::FinishTheWizard,
         "the display is gone: aborting the wizard; its abort code runs to its end without windows, and Gasvale "
         "closes then.",
         "Display lost - aborting the wizard without windows"},
        {"its abort code after a signal", true, true, TGasvaleDisplayLossAction::FinishTheWizard,
         "the display is gone: the wizard's abort code goes on without windows; Gasvale closes once it has ended.",
         "Display lost - the abort code goes on without windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // LossText and Comment get the action Decide returned, so a wrong decision also shows as
        // wrong texts in the same case.
        const TGasvaleDisplayLossAction action = TGasvaleDisplayLoss::Decide(c.wizardRuns);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(TGasvaleDisplayLoss::LossText(action, c.aborting), QString::fromUtf8(c.said));
        EXPECT_EQ(TGasvaleDisplayLoss::Comment(action, c.aborting), QString::fromUtf8(c.logged));
    }
    // A fresh object that has taken no signal: EndText's flag says only whether the wizard ended
    // aborted or completed.
    TGasvaleDisplayLoss loss;
    EXPECT_EQ(loss.EndText(true), QStringLiteral("the wizard ended aborted; closed without the display."));
    EXPECT_EQ(loss.EndText(false), QStringLiteral("the wizard completed; closed without the display."));
}

// One object takes the signals in order, so each answer depends on those before it; in this
// sequence TakeSignal returns true for the first insisting signal only, and a repeated SIGINT
// returns false while its text stays the same.
TEST(GasvaleDisplayLoss, OnlyAPersonInsistingEndsTheAbortCodeWithoutWindows) {
    TGasvaleDisplayLoss loss;
    const struct {
        const char* signal;
        Meaning meaning;
        bool endsAtOnce;
        const char* said;
    } delivered[] = {
        {"SIGTERM", Meaning::FirstRequest, false,
         "SIGTERM: the wizard's abort code runs to its end without windows; Ctrl+C a second or more from now ends "
         "it at once."},
        {"SIGHUP", Meaning::SameRequest, false, "SIGHUP: the wizard's abort code runs to its end without windows."},
        {"SIGINT", Meaning::Insisting, true, "SIGINT: ending the wizard's abort code at once."},
        {"SIGINT", Meaning::Insisting, false, "SIGINT: ending the wizard's abort code at once."},
    };
    for (const auto& s : delivered) {
        SCOPED_TRACE(s.said);
        EXPECT_EQ(loss.TakeSignal(s.meaning), s.endsAtOnce);
        EXPECT_EQ(loss.SignalText(s.signal, s.meaning), QString::fromUtf8(s.said));
    }
    EXPECT_EQ(loss.EndText(true),
              QStringLiteral("the wizard's abort code was ended at once; closed without the display."));
}

} // namespace
