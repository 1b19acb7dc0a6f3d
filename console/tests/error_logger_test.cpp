/*
 * Tests TErrorLogger together with the message window's logic (TNonBlockingMessageLogic) and its
 * Qt form, all under a manual clock. The logger stores each error with its severity and time, and
 * passes it to the logic. The logic decides the heading, icon, buttons, help page and countdown,
 * and the form mirrors it. Time moves only when a test advances the clock and calls Poll, which
 * runs the countdown. The logger drops a text repeated while its countdown runs, or until a minute
 * has passed without it. The logger also keeps a severity array that grows by doubling.
 */
#include "console/error_logger.h"
#include "console/states/state_support.h"
#include "console/ui/non_blocking_message.h"

#include "platform/clock.h"
#include "platform/errors.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class ErrorLoggerTest : public ::testing::Test {
protected:
    // Declared before window and logger, so the manual clock is installed through scoped before
    // either of them is built; members are built in declaration order.
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    TNonBlockingMessageLogic window;
    TErrorLogger logger{window};

    // Lets the one-second timer see the manual clock.
    void Elapse(int seconds) {
        // Advances one second at a time with a Poll after each, as the form's one-second timer
        // would, so a countdown ends on the right second.
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            window.Poll();
        }
    }
};

TEST_F(ErrorLoggerTest, RepeatIsDroppedWhileCountingDown) {
    std::vector<int> refreshed;
    logger.RefreshErrorLog = [&](int count) { refreshed.push_back(count); };

    // A ten-second countdown. OK hides the window but the countdown goes on, so the repeat five
    // seconds in is dropped. At ten seconds LifeCount is 0, yet the same text is still dropped.
    // Only after sixty seconds without it is it logged again (count 2) and shown. RefreshErrorLog
    // gets the new count once per logged entry.
    logger.SetError(112, WARNING_MESSAGE, QStringLiteral("Pump slow"), 10, false);
    EXPECT_TRUE(window.Visible());
    window.OKButtonClick(); // hidden, but still counting down
    Elapse(5);
    logger.SetError(112, WARNING_MESSAGE, QStringLiteral("Pump slow"), 10, false);
    EXPECT_EQ(logger.Count(), 1);
    EXPECT_FALSE(window.Visible());

    Elapse(5);
    EXPECT_EQ(window.LifeCount, 0u);
    // Still coming: the same failure.
    logger.SetError(112, WARNING_MESSAGE, QStringLiteral("Pump slow"), 10, false);
    EXPECT_EQ(logger.Count(), 1);
    EXPECT_FALSE(window.Visible());
    // A minute without it: it had cleared, and comes back.
    Elapse(60);
    logger.SetError(112, WARNING_MESSAGE, QStringLiteral("Pump slow"), 10, false);
    EXPECT_EQ(logger.Count(), 2);
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(refreshed, (std::vector<int>{1, 2}));
}

TEST_F(ErrorLoggerTest, LastingFailureIsLoggedOnceAndStaysOnScreen) {
    // Two texts of one failure that take turns every poll, for ten minutes.
    const QString pump = QStringLiteral("Pump failed\\rFailure");
    const QString root = QStringLiteral("Pump Failure\\rFailure");
    // 1500 rounds of 400 ms make the ten minutes. Each of the two alternating texts is logged once
    // (count 2). The window shows the text last let through, split into its two lines.
    for (int i = 0; i < 1500; ++i) {
        logger.SetError(103, ERROR_MESSAGE, pump, 15, false);
        logger.SetError(103, ERROR_MESSAGE, root, 15, false);
        clock.Advance(400);
        window.Poll();
    }
    EXPECT_EQ(logger.Count(), 2);
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(window.Lines, (QStringList{"Pump Failure", "Failure"}));

    // Dismissed, it stays away while the failure lasts.
    window.OKButtonClick();
    // Thirty seconds after the dismissal the failure is still coming, so its text is neither
    // logged nor shown again.
    Elapse(30);
    logger.SetError(103, ERROR_MESSAGE, root, 15, false);
    EXPECT_FALSE(window.Visible());
    // A question that waits for the operator is asked however often it comes.
    logger.SetError(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("Bridge lost"), 10, true);
    logger.SetError(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("Bridge lost"), 10, true);
    EXPECT_EQ(logger.Count(), 4);

    // Cleared for a minute, then back: logged and shown again.
    Elapse(61);
    logger.SetError(103, ERROR_MESSAGE, root, 15, false);
    EXPECT_EQ(logger.Count(), 5);
    EXPECT_TRUE(window.Visible());
}

TEST_F(ErrorLoggerTest, LinesSplitAtBackslashR) {
    logger.SetError(0, ERROR_MESSAGE, QStringLiteral("a\\rb\\rc"), 10, false);
    EXPECT_EQ(logger.GetErrorLineCount(0), 3);
    EXPECT_EQ(logger.GetErrorLog(0, 1), QStringLiteral("a"));
    EXPECT_EQ(logger.GetErrorLog(0, 2), QStringLiteral("b"));
    EXPECT_EQ(logger.GetErrorLog(0, 3), QStringLiteral("c"));
    EXPECT_EQ(logger.GetErrorLog(0, 4), QString());
    EXPECT_EQ(logger.GetErrorLog(0, 0), QString());
    EXPECT_EQ(window.Lines, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(window.ScrollBar);
    EXPECT_THROW(logger.GetErrorLog(1, 1), EListError);
    EXPECT_THROW(logger.GetDate(-1), EListError);
}

TEST_F(ErrorLoggerTest, DelayZeroAndDontShowOnlyLog) {
    // Delay 0 logs without showing. With bDontShow set, a delay of 10 also only logs. Date and
    // time are formatted from the manual clock's starting value.
    logger.SetError(0, INFO_MESSAGE, QStringLiteral("quiet"), 0, true);
    logger.bDontShow = true;
    logger.SetError(0, ERROR_MESSAGE, QStringLiteral("hidden"), 10, true);
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(logger.Count(), 2);
    EXPECT_EQ(logger.GetSeverity(1), ERROR_MESSAGE);
    EXPECT_EQ(logger.GetDate(0), QStringLiteral("1/5/2026"));
    EXPECT_EQ(logger.GetTime(0), QStringLiteral("12:00:00 PM"));
}

TEST_F(ErrorLoggerTest, WaitingRetryMessageAnswersRetryAfterItsCountdown) {
    // With a retry severity and true as the last argument, SetError waits for the answer while the
    // clock runs. It returns after the ten-second countdown, with the window hidden and Retry (4)
    // as the answer. Reading the answer consumes it, so the next read gives NO_ANSWER.
    const qint64 start = clock.MonotonicMs();
    logger.SetError(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("Bridge lost"), 10, true);
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(window.GetReturnValue(), 4);
    EXPECT_EQ(window.GetReturnValue(), NO_ANSWER);
    EXPECT_EQ(window.LifeCount, 0u);
    const qint64 waited = clock.MonotonicMs() - start;
    EXPECT_GE(waited, 10000);
    EXPECT_LT(waited, 11000);
}

TEST_F(ErrorLoggerTest, SeverityArrayDoublesAtTheFiftyFirstEntry) {
    // Fifty entries fill capacity 50, and index 50 reads NUM_SEVERITY_TYPES as out of range. The
    // 51st entry doubles capacity to 100. Slots added by the doubling read INFO_MESSAGE, and index
    // 100 is out of range again.
    for (int i = 0; i < 50; ++i)
        logger.SetError(0, WARNING_MESSAGE, QString::number(i), 0, false);
    EXPECT_EQ(logger.SeverityCapacity(), 50);
    EXPECT_EQ(logger.GetSeverity(50), NUM_SEVERITY_TYPES);
    logger.SetError(0, FATAL_ERROR_MESSAGE, QStringLiteral("51"), 0, false);
    EXPECT_EQ(logger.SeverityCapacity(), 100);
    EXPECT_EQ(logger.GetSeverity(50), FATAL_ERROR_MESSAGE);
    EXPECT_EQ(logger.GetSeverity(49), WARNING_MESSAGE);
    EXPECT_EQ(logger.GetSeverity(99), INFO_MESSAGE);
    EXPECT_EQ(logger.GetSeverity(100), NUM_SEVERITY_TYPES);
}

TEST_F(ErrorLoggerTest, MessageWindowIsPlacedBelowTheMainWindowTop) {
    // The window's top is placed 10 below the main window's top: 200 gives 210.
    logger.MainWindowTop = [] { return std::optional<int>(200); };
    logger.SetError(0, INFO_MESSAGE, QStringLiteral("x"), 3, false);
    EXPECT_EQ(window.Top, 210);
}

TEST(NonBlockingMessageLogic, ShowsBySeverity) {
    struct Case {
        TSeverity severity;
        const char* firstLine;
        TMessageIcon icon;
        bool retry;
    };
    // INSTRUCTIONAL_MESSAGE looks like INFO_MESSAGE. Both fatal severities share a heading and
    // icon, and retry only swaps OK for Abort and Retry. Help context 0 opens page 33, and a
    // nonzero one opens its own page.
    const Case cases[] = {
        {INFO_MESSAGE, "For your information:", TMessageIcon::Information, false},
        {WARNING_MESSAGE, "Warning:", TMessageIcon::Warning, false},
        {ERROR_MESSAGE, "Error:", TMessageIcon::Error, false},
        {FATAL_ERROR_MESSAGE, "Fatal Error:", TMessageIcon::Error, false},
        {FATAL_ERROR_RETRY_MESSAGE, "Fatal Error:", TMessageIcon::Error, true},
        {INSTRUCTIONAL_MESSAGE, "For your information:", TMessageIcon::Information, false},
    };
    for (const auto& c : cases) {
        TNonBlockingMessageLogic window;
        window.Show(0, c.severity, QStringLiteral("one\rtwo"), 5);
        EXPECT_EQ(window.FirstLine, QString::fromLatin1(c.firstLine));
        EXPECT_EQ(window.Icon, c.icon);
        EXPECT_EQ(window.OKVisible, !c.retry);
        EXPECT_EQ(window.AbortVisible, c.retry);
        EXPECT_EQ(window.RetryVisible, c.retry);
        EXPECT_EQ(window.HelpContext, 33);
        EXPECT_FALSE(window.ScrollBar);
        EXPECT_EQ(window.LifeCount, 5u);
    }
    TNonBlockingMessageLogic window;
    window.Show(114, ERROR_MESSAGE, QStringLiteral("x"), 5);
    EXPECT_EQ(window.HelpContext, 114);
}

TEST(NonBlockingMessageLogic, ButtonsAndUnreadAnswers) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    TNonBlockingMessageLogic window;
    // Before any window has been shown there is no answer.
    EXPECT_EQ(window.GetReturnValue(), NO_ANSWER);

    window.Show(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("x"), 3);
    // Abort answers 3. OK followed by an unread countdown ending answers 4. With NO_TIMEOUT the
    // window outlasts a day, and closing the form answers 1.
    window.AbortButtonClick();
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(window.GetReturnValue(), 3);

    window.Show(0, INFO_MESSAGE, QStringLiteral("x"), 3);
    window.OKButtonClick();
    clock.Advance(3000); // nobody read the answer: the countdown turns it into 4
    window.Poll();
    EXPECT_EQ(window.GetReturnValue(), 4);

    window.Show(0, INFO_MESSAGE, QStringLiteral("x"), NO_TIMEOUT);
    clock.Advance(24LL * 3600 * 1000);
    window.Poll();
    EXPECT_TRUE(window.Visible());
    window.FormClose();
    EXPECT_EQ(window.GetReturnValue(), 1);
}

TEST(NonBlockingMessageWindow, FollowsItsLogicOffscreen) {
    TNonBlockingMessageLogic logic;
    // The form reacts to its logic alone: Show makes it visible, carriage returns become line
    // breaks in the text box, and its buttons and close feed the logic's answer.
    TNonBlockingMessage form(logic);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Helium3 Message"));
    EXPECT_FALSE(form.isVisible());

    logic.Show(0, FATAL_ERROR_RETRY_MESSAGE, QStringLiteral("a\rb\rc"), 10);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.FirstLine->text(), QStringLiteral("Fatal Error:"));
    EXPECT_EQ(form.SecondLine->toPlainText(), QStringLiteral("a\nb\nc"));
    EXPECT_FALSE(form.OKButton->isVisible());
    EXPECT_TRUE(form.RetryButton->isVisible());
    form.RetryButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(logic.GetReturnValue(), 4);

    logic.Show(0, WARNING_MESSAGE, QStringLiteral("w"), 10);
    EXPECT_TRUE(form.OKButton->isVisible());
    EXPECT_FALSE(form.AbortButton->isVisible());
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(logic.GetReturnValue(), 1);
}

// The window's timer runs only while a countdown does, also behind a window
// the operator closed, whose unread answer the countdown turns into Retry.
TEST(NonBlockingMessageWindow, TimerRunsOnlyWhileCountingDown) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    TNonBlockingMessageLogic logic;
    TNonBlockingMessage form(logic);
    // The timer starts with the countdown and keeps running after OK hides the window. It stops
    // once the countdown has turned the unread answer into 4.
    EXPECT_FALSE(form.Timer1->isActive());
    logic.Show(0, WARNING_MESSAGE, QStringLiteral("w"), 3);
    form.OKButton->click();
    EXPECT_TRUE(form.Timer1->isActive());
    clock.Advance(3000);
    logic.Poll();
    EXPECT_EQ(logic.GetReturnValue(), 4);
    EXPECT_FALSE(form.Timer1->isActive());
}

// An error raised for an event opens the message window on that event's help
// page; events without a page of their own open the general one (33).
TEST_F(ErrorLoggerTest, TheWindowOpensTheHelpPageOfTheEvent) {
    struct Case {
        TCEvent event;
        int helpContext;
    };
    const Case cases[] = {
        {TCKYROFailureEvent, 114},
        {TCPumpFailureEvent, 103},
        {TCStopCircTimeOutEvent, 100},
        {TCHighVacuumFailureEvent, 113},
        {TCHighVacuumLostEvent, 101},
        {TCProbeOutEvent, 105},
        {TCHe3ThermometerFailureEvent, 106},
        {TCHeaterOpenEvent, 108},
        {TCHe3CleanningNeededEvent, 115},
        {TCInitHardwareErrorEvent, 33},
        {TCNoEvent, 33},
    };
    // Installs a logger on this fixture's window as the process-wide one, so states::ShowError
    // reaches it. The reset at the end keeps it from outliving the window. The OK click after each
    // case hides the window for the next one.
    SetTheErrorLogger(std::make_unique<TErrorLogger>(window));
    for (const Case& c : cases) {
        // A new text each time: a repeat of the last one would not be shown again.
        states::ShowError(c.event, QStringLiteral("event %1").arg(static_cast<int>(c.event)));
        EXPECT_EQ(window.HelpContext, c.helpContext) << "event " << static_cast<int>(c.event);
        window.OKButtonClick();
    }
    ResetTheErrorLogger();
}

} // namespace
