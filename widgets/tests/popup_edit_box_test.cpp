/*
 * Tests the pop-up edit box at two levels. TPopUpEditBoxLogic is checked alone, with no window,
 * while TPopUpEditBox is driven through a FakeModalUi whose script plays the operator while
 * ShowModal waits. Every message box either level raises lands in the fake's Messages list, so a
 * test can assert on exactly which errors appeared. The last two tests cover the application's
 * exception box text and where modal questions are parented.
 */
#include "platform/errors.h"
#include "widgets/application.h"
#include "widgets/modal_ui.h"
#include "widgets/popup_edit_box.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Each entry goes through three checks. OKEnabledFor covers typing, OKButtonClick returns an error
// text or an empty one, and CanClose and fValue show whether the entry was taken.
TEST(PopUpEditBoxLogic, ChecksEntriesByKind) {
    struct Case {
        TNumericType kind;
        double low, high;
        QString entry;
        bool okEnabled;
        // An empty entry with OK disabled (the last ntText case) is still accepted by
        // OKButtonClick and replaces fValue with the empty string.
        QString error; // empty: accepted
    };
    const QString text101(101, QLatin1Char('x'));
    const Case cases[] = {
        {ntReal, 0.3, 400, "500", true, "Please enter a floating point value between 0.3 and 400"},
        {ntReal, 0.3, 400, "2.5", true, ""},
        {ntReal, 0.3, 400, "0.3", true, ""},
        {ntReal, 0.3, 400, "0.29", true, "Please enter a floating point value between 0.3 and 400"},
        {ntReal, 0.3, 400, "2,5", false, "Please enter a floating point value between 0.3 and 400"},
        {ntInteger, 1, 10, "abc", false, "Please enter an integer value between 1 and 10"},
        {ntInteger, 1, 10, "2.5", false, "Please enter an integer value between 1 and 10"},
        {ntInteger, 1, 10, "10", true, ""},
        {ntInteger, 1.5, 10.4, "11", true, "Please enter an integer value between 2 and 10"},
        {ntText, 0, 100, text101, true, "Please enter a AnsiString between 0 and 100 characters long"},
        {ntText, 0, 100, "hello", true, ""},
        {ntText, 0, 100, "", false, ""},
    };
    for (const auto& c : cases) {
        // A fresh logic object per case, so one case's fValue or limits cannot carry into the
        // next.
        TPopUpEditBoxLogic logic;
        logic.fNumericFlag = c.kind;
        logic.SetLimits(c.low, c.high);
        // A marker value, so a refused entry can be seen to leave it untouched.
        logic.fValue = QStringLiteral("old");
        EXPECT_EQ(logic.OKEnabledFor(c.entry), c.okEnabled) << c.entry.toStdString();
        EXPECT_EQ(logic.OKButtonClick(c.entry), c.error) << c.entry.toStdString();
        EXPECT_EQ(logic.CanClose(), c.error.isEmpty());
        EXPECT_EQ(logic.fValue, c.error.isEmpty() ? c.entry : QStringLiteral("old"));
    }
}

TEST(PopUpEditBoxLogic, ResetRestoresTheDefaults) {
    TPopUpEditBoxLogic logic;
    logic.fNumericFlag = ntReal;
    logic.SetLimits(1, 2);
    logic.fTitle = logic.fValue = QStringLiteral("x");
    logic.fOKCaption = QStringLiteral("Yes");
    logic.good = true;
    logic.Reset();
    EXPECT_FALSE(logic.good);
    EXPECT_EQ(logic.fNumericFlag, ntText);
    EXPECT_EQ(logic.fLowLim, 0.0);
    EXPECT_EQ(logic.fHighLim, 100.0);
    EXPECT_TRUE(logic.fTitle.isEmpty());
    EXPECT_TRUE(logic.fValue.isEmpty());
    EXPECT_EQ(logic.fQuestion, QStringLiteral("Enter New Value:"));
    EXPECT_EQ(logic.fOKCaption, QStringLiteral("OK"));
    EXPECT_EQ(logic.fCancelCaption, QStringLiteral("Cancel"));
}

// modal is declared before box, so it is constructed first and destroyed last, and it answers
// every modal call the box makes in its lifetime.
class PopUpEditBoxWindow : public ::testing::Test {
protected:
    PopUpEditBoxWindow() {
        box.SetNumeric(ntReal);
        box.SetLimits(0.3, 400);
        box.SetTitle(QStringLiteral("Set Point"));
        box.SetValue(QStringLiteral("1.5"));
    }
    FakeModalUi modal;
    TPopUpEditBox box;
};

TEST_F(PopUpEditBoxWindow, RefusedEntryKeepsItOpenUntilAValidOne) {
    bool stayedOpen = false;
    // The script runs while the box is shown. ExecDialog returns 0 if the box is still visible
    // when the script ends, so a wrong refusal shows up as a result other than mrOk.
    modal.Script = [&](QDialog&) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Set Point"));
        EXPECT_EQ(box.Edit1->text(), QStringLiteral("1.5"));
        EXPECT_TRUE(box.Button2->isDefault() || box.Button1->isDefault());
        box.Edit1->setText(QStringLiteral("500"));
        box.Button1->click();
        stayedOpen = box.isVisible();
        // The test expects a single message in the end, so a refused close raises no second error
        // box.
        box.close(); // the close box is refused as well
        stayedOpen = stayedOpen && box.isVisible();
        box.Edit1->setText(QStringLiteral("abc"));
        EXPECT_FALSE(box.Button1->isEnabled());
        box.Edit1->setText(QStringLiteral("2.5"));
        EXPECT_TRUE(box.Button1->isEnabled());
        box.Button1->click();
    };
    EXPECT_EQ(box.ShowModal(), ui::mrOk);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(modal.Messages, QStringList{"Please enter a floating point value between 0.3 and 400"});
    EXPECT_EQ(modal.Types.at(0), ui::mtError);
    EXPECT_EQ(box.Value(), QStringLiteral("2.5"));
}

// The operator types over the value the box opens with ("enter 0.4" gives
// 0.4, not 1.50.4).
TEST_F(PopUpEditBoxWindow, TypingReplacesTheValueItOpensWith) {
    modal.Script = [&](QDialog&) {
        EXPECT_EQ(box.Edit1->selectedText(), QStringLiteral("1.5"));
        // Real key presses rather than setText, since only typed text replaces the selected
        // opening value.
        for (const QChar c : QStringLiteral("0.4")) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(box.Edit1, &key);
        }
        EXPECT_EQ(box.Edit1->text(), QStringLiteral("0.4"));
        box.Button1->click();
    };
    EXPECT_EQ(box.ShowModal(), ui::mrOk);
    EXPECT_EQ(box.Value(), QStringLiteral("0.4"));
}

TEST_F(PopUpEditBoxWindow, CancelLeavesTheValue) {
    modal.Script = [&](QDialog&) {
        box.Edit1->setText(QStringLiteral("3"));
        box.Button2->click();
    };
    EXPECT_EQ(box.ShowModal(), ui::mrCancel);
    EXPECT_EQ(box.Value(), QStringLiteral("1.5"));
    EXPECT_TRUE(modal.Messages.isEmpty());
}

TEST_F(PopUpEditBoxWindow, MaskedEntryForPasswords) {
    box.SetMasked(true);
    EXPECT_EQ(box.Edit1->echoMode(), QLineEdit::Password);
    box.SetMasked(false);
    EXPECT_EQ(box.Edit1->echoMode(), QLineEdit::Normal);
}

TEST(Application, ExceptionBoxTextAndLineBreaks) {
    EXPECT_EQ(ui::ExceptionBoxText(QStringLiteral("'x' is not a valid floating point value")),
              QStringLiteral("'x' is not a valid floating point value."));
    EXPECT_EQ(ui::ExceptionBoxText(QStringLiteral("Done.")), QStringLiteral("Done."));
    EXPECT_EQ(ui::ExceptionBoxText(QStringLiteral("Why?!")), QStringLiteral("Why?!"));
    EXPECT_EQ(ui::ExpandLineBreaks(QStringLiteral("a\\rb\\rc")), QStringLiteral("a\nb\nc"));

    FakeModalUi modal;
    ui::ShowException(EConvertError(QStringLiteral("bad")));
    EXPECT_EQ(modal.Messages, QStringList{"bad."});

    // An exception that reaches the event loop is shown and the program goes on.
    EXPECT_FALSE(ui::GuardedDispatch([]() -> bool { throw EInOutError(QStringLiteral("File not found")); }));
    // An exception that is not a std::exception still gets a box, worded "Unknown exception.".
    EXPECT_FALSE(ui::GuardedDispatch([]() -> bool { throw 42; }));
    EXPECT_TRUE(ui::GuardedDispatch([] { return true; }));
    EXPECT_EQ(modal.Messages, (QStringList{"bad.", "File not found.", "Unknown exception."}));
}

// A question comes up above the window the operator works in, also when that
// window stays on top of the others: the box is a window of that one's.
TEST(ModalUi, QuestionsComeUpAboveTheActiveWindow) {
    QWidget window;
    window.setWindowFlag(Qt::WindowStaysOnTopHint);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::activeWindow(), &window);
    QWidget* owner = nullptr;
    QWindow* above = nullptr;
    // A zero-delay timer fires only once MessageDlg's own event loop is running, so the box is on
    // screen by then. Closing it lets MessageDlg return.
    QTimer::singleShot(0, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            owner = box->parentWidget();
            above = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
            box->close();
        }
    });
    ui::ModalUi().MessageDlg(QStringLiteral("Are you sure?"), ui::mtConfirmation, ui::mbOK | ui::mbCancel);
    EXPECT_EQ(owner, &window);
    EXPECT_EQ(above, window.windowHandle());
}

} // namespace
