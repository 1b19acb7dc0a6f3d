/*
 * Tests the timed script-error dialog at three levels: the pure layout and caption functions, the
 * dialog driven through a modal UI that shows it without a nested event loop, and the dialog
 * installed as the engine's error prompt during real script runs. TDrivenModalUi shows the dialog,
 * runs the test's Act callback on it and returns the dialog's result. Each test therefore clicks
 * buttons or ticks the countdown by hand inside that callback. The run tests compare the error log
 * and the abort flag with those from the test prompt, and check that an abort request closes an
 * open dialog.
 */
#include "scripting/ui/timed_message_box.h"

#include "scripting/tests/script_test_support.h"
#include "widgets/modal_ui.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <functional>

using namespace TimedMessageBox;

namespace {

// Shows the dialog without a nested event loop and lets the test act on it.
class TDrivenModalUi : public ui::IModalUi {
public:
    int MessageDlg(const QString&, ui::TMsgDlgType, int) override { return ui::mrOk; }
    // With no event loop, the dialog stays in whatever state Act leaves it; the result it then
    // holds is returned, and hiding it lets the same box be shown again.
    int ExecDialog(QDialog& dialog) override {
        dialog.show();
        ++Shown;
        if (Act)
            Act(static_cast<TTimedMessageBox&>(dialog));
        const int result = dialog.result();
        dialog.hide();
        return result;
    }
    std::function<void(TTimedMessageBox&)> Act;
    int Shown = 0;
};

class TimedMessageBoxTest : public ::testing::Test {
protected:
    TDrivenModalUi modal;
    ui::ScopedModalUi scopedModal{modal};
    // One box per test, reused across Show calls, which lets the countdown tests catch state left
    // over from an earlier show.
    TTimedMessageBox box;
};

// The split is at the first colon only: the text before it is the first line and the rest, with
// its leading space, is the second, so "4:bad: thing" stays whole. With no colon the first line is
// "Error:". Info and instructional messages always get "For your information:". Picture is 0 for
// fatal, 1 for error, 2 for warning and 3 otherwise, and only fatal errors get Abort, Retry and
// Ignore.
TEST(TimedMessageLayout, SplitIconsAndButtons) {
    const struct {
        TSeverity severity;
        const char* message;
        const char* first;
        const char* second;
        int picture;
        bool abortRetryIgnore;
    } cases[] = {
        {FATAL_ERROR_MESSAGE, "Runtime script error : Divide by zero attempted", "Runtime script error ",
         " Divide by zero attempted", 0, true},
        {FATAL_ERROR_MESSAGE, "Runtime script error : 4:bad: thing", "Runtime script error ", " 4:bad: thing", 0, true},
        {FATAL_ERROR_MESSAGE, "no colon here", "Error:", "no colon here", 0, true},
        {WARNING_MESSAGE, "Careful: hot", "Careful", " hot", 2, false},
        {ERROR_MESSAGE, "Failed: cold", "Failed", " cold", 1, false},
        {INFO_MESSAGE, "Note: done", "For your information:", " done", 3, false},
        {INSTRUCTIONAL_MESSAGE, "Insert the probe", "For your information:", "Insert the probe", 3, false},
    };
    for (const auto& c : cases) {
        const TTimedMessageLayout l = LayoutTimedMessage(c.severity, QString::fromLatin1(c.message));
        EXPECT_EQ(l.FirstLine, QString::fromLatin1(c.first)) << c.message;
        EXPECT_EQ(l.SecondLine, QString::fromLatin1(c.second)) << c.message;
        EXPECT_EQ(l.Picture, c.picture) << c.message;
        EXPECT_EQ(l.AbortRetryIgnore, c.abortRetryIgnore) << c.message;
        EXPECT_FALSE(l.ScrollBar) << c.message;
    }
    // Line breaks: CR, CR LF and the two characters backslash r; three lines bring the scroll bar.
    const TTimedMessageLayout two = LayoutTimedMessage(FATAL_ERROR_MESSAGE, QStringLiteral("x: one\r\ntwo"));
    EXPECT_EQ(two.SecondLine, QStringLiteral(" one\ntwo"));
    EXPECT_FALSE(two.ScrollBar);
    const TTimedMessageLayout three = LayoutTimedMessage(FATAL_ERROR_MESSAGE, QStringLiteral("x: one\rtwo\\rthree"));
    EXPECT_EQ(three.SecondLine, QStringLiteral(" one\ntwo\nthree"));
    EXPECT_TRUE(three.ScrollBar);

    // The caption is the file name up to its first dot, lower-cased, so every dotted part after
    // the first is dropped.
    EXPECT_EQ(TimedMessageCaption(QStringLiteral("/opt/quelvo/bin/Gasvale.Test.exe")), QStringLiteral("gasvale"));
    EXPECT_EQ(TimedMessageCaption(QStringLiteral("/usr/bin/gasvale")), QStringLiteral("gasvale"));
}

TEST_F(TimedMessageBoxTest, ShowsTheEnginesErrorWithAbortRetryIgnore) {
    // Inside Act the dialog is visible and laid out for a fatal error: bold first line and no OK
    // button. Clicking Ignore ends it, and Show returns that answer, which ReturnValue still
    // reports afterwards.
    modal.Act = [](TTimedMessageBox& b) {
        EXPECT_TRUE(b.isVisible());
        EXPECT_EQ(b.FirstLine->text(), QStringLiteral("Runtime script error "));
        EXPECT_TRUE(b.FirstLine->font().bold());
        EXPECT_EQ(b.SecondLine->toPlainText(), QStringLiteral(" Divide by zero attempted"));
        EXPECT_FALSE(b.OKButton->isVisible());
        EXPECT_TRUE(b.AbortButton->isVisible() && b.RetryButton->isVisible() && b.IgnoreButton->isVisible());
        EXPECT_EQ(b.windowTitle(), TimedMessageCaption(QCoreApplication::applicationFilePath()));
        b.grab().save(QStringLiteral("/tmp/timed_message_box.png"));
        b.IgnoreButton->click();
    };
    EXPECT_EQ(box.Show(FATAL_ERROR_MESSAGE, QStringLiteral("Runtime script error : Divide by zero attempted"), 60),
              tmbIgnore);
    EXPECT_EQ(box.ReturnValue(), tmbIgnore);
}

TEST_F(TimedMessageBoxTest, AnswersOfTheButtonsAndTheFrame) {
    const struct {
        const char* what;
        std::function<void(TTimedMessageBox&)> act;
        TTMBReturnValues answer;
    } cases[] = {
        {"Abort", [](TTimedMessageBox& b) { b.AbortButton->click(); }, tmbAbort},
        {"Retry", [](TTimedMessageBox& b) { b.RetryButton->click(); }, tmbRetry},
        {"Ignore", [](TTimedMessageBox& b) { b.IgnoreButton->click(); }, tmbIgnore},
        {"frame close", [](TTimedMessageBox& b) { b.close(); }, tmbRetry},
    };
    // Closing the frame answers Retry, the same as the countdown running out, not Abort.
    for (const auto& c : cases) {
        modal.Act = c.act;
        EXPECT_EQ(box.Show(FATAL_ERROR_MESSAGE, QStringLiteral("Runtime script error : x"), 60), c.answer) << c.what;
    }
    // Another severity shows OK only; OK closes with Retry.
    modal.Act = [](TTimedMessageBox& b) {
        EXPECT_TRUE(b.OKButton->isVisible());
        EXPECT_FALSE(b.AbortButton->isVisible());
        EXPECT_EQ(b.FirstLine->text(), QStringLiteral("For your information:"));
        b.OKButton->click();
        EXPECT_FALSE(b.isVisible());
    };
    // A non-fatal message offers only OK, and OK also answers Retry.
    EXPECT_EQ(box.Show(INFO_MESSAGE, QStringLiteral("Note: done"), 60), tmbRetry);
}

TEST_F(TimedMessageBoxTest, CountsDownAndRetriesByItself) {
    QStringList captions;
    // A delay of 60 takes sixty ticks: each tick lowers the count and shows it on Retry, from
    // "Retry (59s)" down to "Retry (0s)", and the zero tick closes the dialog with Retry, which
    // ends the loop.
    modal.Act = [&](TTimedMessageBox& b) {
        // The first show's countdown must not leak into the second one.
        for (int tick = 0; tick < 60 && b.isVisible(); ++tick) {
            b.Timer1Timer();
            captions << b.RetryButton->text();
        }
    };
    EXPECT_EQ(box.Show(FATAL_ERROR_MESSAGE, QStringLiteral("Runtime script error : x"), 60), tmbRetry);
    ASSERT_EQ(captions.size(), 60);
    EXPECT_EQ(captions.first(), QStringLiteral("Retry (59s)"));
    EXPECT_EQ(captions[58], QStringLiteral("Retry (1s)"));
    EXPECT_EQ(captions.last(), QStringLiteral("Retry (0s)"));
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.LifeCount, 0u);
    // Ticks while hidden do nothing; a new show starts from its own delay.
    box.Timer1Timer();
    EXPECT_EQ(box.RetryButton->text(), QStringLiteral("Retry (0s)"));
    captions.clear();
    // Show resets the caption to plain "Retry" and the count to the new delay, so one tick from 5
    // gives "Retry (4s)".
    modal.Act = [&](TTimedMessageBox& b) {
        EXPECT_EQ(b.RetryButton->text(), QStringLiteral("Retry"));
        b.Timer1Timer();
        captions << b.RetryButton->text();
        b.AbortButton->click();
    };
    EXPECT_EQ(box.Show(FATAL_ERROR_MESSAGE, QStringLiteral("Runtime script error : x"), 5), tmbAbort);
    EXPECT_EQ(captions, QStringList{QStringLiteral("Retry (4s)")});
}

TEST_F(TimedMessageBoxTest, LongTextsScroll) {
    // Two hundred CR-separated lines pass the three-line threshold, so the vertical bar is forced
    // on; closing answers Retry.
    modal.Act = [](TTimedMessageBox& b) {
        EXPECT_EQ(b.SecondLine->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        b.grab().save(QStringLiteral("/tmp/timed_message_box_long.png"));
        b.close();
    };
    QString text = QStringLiteral("Runtime script error : ");
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1 of a long report\r").arg(i);
    EXPECT_EQ(box.Show(FATAL_ERROR_MESSAGE, text, 60), tmbRetry);
}

// The engine with the dialog as its prompt writes the same log as with a test prompt.
class TimedMessageBoxInARun : public ScriptFixture {};

// Each answer runs the same failing script twice, first with the test prompt and then with the
// dialog installed as the prompt factory, and both runs must give identical error logs and abort
// flags.
TEST_F(TimedMessageBoxInARun, ErrorLogMatchesTheAnswer) {
    const QString script = QStringLiteral("Function main(cmd){\nFail(\"bad: thing\")\nRecord(\"after\")\n}\n");
    const struct {
        const char* button;
        TTMBReturnValues answer;
    } cases[] = {{"Ignore", tmbIgnore}, {"Abort", tmbAbort}};
    for (const auto& c : cases) {
        // With the test prompt.
        QFile::remove(QStringLiteral("ErrorLog.txt"));
        prompt.Answers = {c.answer};
        extension->FailuresLeft = 1;
        CompileAndRun(script);
        const QStringList expected = ErrorLogLines();
        const bool abortedWithPrompt = runner->m_bAborted;

        // With the dialog, answered by its button.
        QFile::remove(QStringLiteral("ErrorLog.txt"));
        TDrivenModalUi modal;
        ui::ScopedModalUi scoped(modal);
        const QString button = QString::fromLatin1(c.button);
        modal.Act = [&](TTimedMessageBox& b) {
            EXPECT_EQ(b.SecondLine->toPlainText(), QStringLiteral(" bad: thing"));
            (button == QLatin1String("Abort") ? b.AbortButton : b.IgnoreButton)->click();
        };
        // The factory is set globally, so it is reset to nullptr after the run to keep later runs
        // from getting the dialog.
        InstallTimedMessageBox();
        auto engine = std::make_unique<TRunnableEngine>();
        auto ext = std::make_shared<TTestExtension>(engine.get());
        ext->FailuresLeft = 1;
        engine->LinkExtension(ext);
        engine->ReadScript(WriteFile(QStringLiteral("script.wsc"), script));
        EXPECT_TRUE(engine->RunScript(QStringLiteral("cmd")));
        SetScriptErrorPromptFactory(nullptr);
        EXPECT_EQ(modal.Shown, 1) << c.button;
        EXPECT_EQ(ErrorLogLines(), expected) << c.button;
        EXPECT_EQ(engine->m_bAborted, abortedWithPrompt) << c.button;
        EXPECT_EQ(engine->m_bAborted, c.answer == tmbAbort) << c.button;
    }
}

// A signal served while the dialog waits for an answer (a logout, with
// nobody at the screen): the dialog closes at once with Abort, its countdown
// can no longer answer Retry, and the run goes to its abort code instead of
// back to the main code.
TEST_F(TimedMessageBoxInARun, AnAbortAskedWhileItIsOpenClosesItWithAbort) {
    TDrivenModalUi modal;
    ui::ScopedModalUi scoped(modal);
    InstallTimedMessageBox();
    auto engine = std::make_unique<TRunnableEngine>();
    auto ext = std::make_shared<TTestExtension>(engine.get());
    ext->FailuresLeft = 1;
    engine->LinkExtension(ext);
    engine->ReadScript(WriteFile(QStringLiteral("script.wsc"), QStringLiteral(R"(Function f(){
}
Function main(cmd){
  Call f()
  Record("main")
  Fail("boom")
  Record("main goes on")
}
OnAbort:
Record("abort code")
)")));
    // An abort request made while the dialog is open must hide it at once, and a later tick must
    // leave the answer at Abort, because ending the dialog cleared the countdown.
    modal.Act = [&](TTimedMessageBox& b) {
        engine->RequestAbort();
        EXPECT_FALSE(b.isVisible());
        b.Timer1Timer();
        EXPECT_EQ(b.ReturnValue(), tmbAbort);
    };
    EXPECT_TRUE(engine->RunScript(QStringLiteral("cmd")));
    SetScriptErrorPromptFactory(nullptr);
    EXPECT_EQ(modal.Shown, 1);
    // The main code stops at the failure and the OnAbort code runs: "main goes on" is absent and
    // "abort code" is present.
    EXPECT_EQ(ext->Recorded, (QStringList{"main", "abort code"}));
    EXPECT_TRUE(engine->m_bAborted);
}

} // namespace
