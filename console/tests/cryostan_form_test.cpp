// The console's main window offscreen: what the operator sees and what the
// buttons do, with the engine and hardware of the test's own making.

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/non_blocking_message_logic.h"
#include "console/state_engine.h"
#include "console/ui/cryostan_form.h"
#include "console/ui/help_context.h"
#include "console/ui/logging_dialog.h"
#include "he3hardware/he3_sim.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"
#include "widgets/popup_edit_box.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

class CryostanFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::ResetProcessWide();
        ui::LendModalUi(&modal); // the reset put the default back
    }
    void TearDown() override {
        ResetStateEngineGlobals();
        testing_support::ResetProcessWide();
    }
    testing_support::TempRegistry registry;
    FakeModalUi modal;
};

TEST_F(CryostanFormTest, TheDebugRowShowsOnlyInDebugMode) {
    for (const bool debug : {false, true}) {
        He3Config().DebugMode = debug;
        TCryostanForm form;
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Helium-3"));
        EXPECT_EQ(form.height(), debug ? 369 : 244) << debug;
        for (QWidget* w : {static_cast<QWidget*>(form.buttonNCPID), static_cast<QWidget*>(form.editHe3Setpoint),
                           static_cast<QWidget*>(form.buttonSystemSetpoint), static_cast<QWidget*>(form.editLED)})
            EXPECT_EQ(w->isHidden(), !debug) << qPrintable(w->objectName());
        EXPECT_EQ(form.StatusLine->text(), QStringLiteral("Initializing..."));
    }
}

// A single border (a fixed size), a system menu and a minimise box, no
// maximise box. The window stays on top of the others until its start
// messages are shown: the logging dialog is a window of its own, so it comes
// up above it.
TEST_F(CryostanFormTest, WindowFrameAndTheLoggingDialogAboveIt) {
    TCryostanForm form;
    form.EngineTick->stop();
    const Qt::WindowFlags flags = form.windowFlags();
    for (const Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowCloseButtonHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(hint)) << hint;
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());

    form.show();
    form.EngineTick->stop();
    TLoggingDialog dialog;
    form.SetLoggingDialog(&dialog);
    form.LogButtonClick();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isWindow());
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_EQ(dialog.windowHandle()->transientParent(), form.windowHandle());
}

TEST_F(CryostanFormTest, CloseAsksForAShutDownFirstAndTheCloseBoxMinimises) {
    SetHe3HardwareFactory([](qint32) { return std::make_unique<THe3_Sim>(); });
    SetTheStateEngine(std::make_unique<TStateEngine>());
    ASSERT_TRUE(theStateEngine()->Enabled());
    TCryostanForm form;
    form.EngineTick->stop();
    form.CloseButtonClick();
    EXPECT_EQ(modal.Messages, QStringList{QStringLiteral("Please shut it down first")});

    // The close box only minimises while the console runs.
    form.show();
    form.EngineTick->stop();
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_NE(theStateEngine(), nullptr);
}

TEST_F(CryostanFormTest, AltCtrlDoubleClickSetsAFakeSetPoint) {
    SetTheHe3Hardware(std::make_unique<THe3_Sim>());
    TCryostanForm form;
    form.EngineTick->stop();
    QString title;
    QString opened;
    QString typed = QStringLiteral("0.4");
    modal.Script = [&](QDialog& dialog) {
        auto& box = static_cast<TPopUpEditBox&>(dialog);
        title = box.windowTitle();
        opened = box.Edit1->text();
        box.Edit1->setText(typed);
        box.Button1->click();
    };
    // Without Alt and Ctrl a double click does nothing.
    QMouseEvent plain(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(form.StatusLine, &plain);
    EXPECT_TRUE(title.isEmpty());
    QMouseEvent both(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::AltModifier | Qt::ControlModifier);
    QApplication::sendEvent(form.StatusLine, &both);
    EXPECT_EQ(title, QStringLiteral("Cryostan Fake SetPoint"));
    EXPECT_FLOAT_EQ(theHe3Hardware()->ReadMainTemperatureSetpoint(), 0.4f);
    // The box opens with the set point as it was typed, not with the digits
    // its single precision adds (0.400000005960464).
    theHe3Hardware()->SetActiveTempSetPoint(0.4f);
    typed = QStringLiteral("250");
    QApplication::sendEvent(form.StatusLine, &both);
    EXPECT_EQ(opened, QStringLiteral("0.4"));
    EXPECT_FLOAT_EQ(theHe3Hardware()->ReadMainTemperatureSetpoint(), 250.0f);
}

TEST_F(CryostanFormTest, ControlsCarryTheirHelpContexts) {
    TCryostanForm form;
    form.EngineTick->stop();
    const std::pair<QWidget*, int> cases[] = {{&form, 1},         {form.GroupBox1, 4},   {form.LogButton, 5},
                                              {form.Button1, 6},  {form.CloseButton, 7}, {form.HelpButton, 1},
                                              {form.GroupBox2, 0}};
    for (const auto& [control, context] : cases)
        EXPECT_EQ(ui::HelpContextOf(control), context) << qPrintable(control->objectName());
}

// A failed start waits for the operator's answer; a shut-down asked for and
// cancelled meanwhile takes its message off the screen, but answers nothing.
TEST_F(CryostanFormTest, CancelledShutDownIsNoAnswerToAFailedStart) {
    platform::ManualClock clock;
    platform::ScopedClock scopedClock(clock);
    SetHe3HardwareFactory([](qint32) {
        auto hw = std::make_unique<THe3_Sim>();
        hw->m_bCriticalError = true;
        hw->m_sErrorMessage = QStringLiteral(" no answer");
        return std::unique_ptr<THe3_Base>(std::move(hw));
    });
    TCryostanForm form;
    form.EngineTick->stop();
    modal.MessageAnswer = ui::mrCancel;
    TNonBlockingMessageLogic& window = NonBlockingMessageLogic();
    QStringList shown;
    window.Changed = [&] {
        if (!window.Visible())
            return;
        shown << window.Lines.join(QLatin1Char('\r'));
        if (shown.size() == 1)
            form.Button1Click();
    };
    form.EngineCycle();
    window.Changed = nullptr;

    EXPECT_EQ(shown.value(0), QStringLiteral("Unable to create engine! no answer"));
    EXPECT_EQ(modal.Messages, QStringList{QStringLiteral("Are you sure you want to shut down the He3 system?")});
    EXPECT_NE(form.StatusLine->text(), QStringLiteral("ABORTED by user."));
    EXPECT_FALSE(form.Cycle().CloseButtonPressed);
    EXPECT_NE(theStateEngine(), nullptr);
    EXPECT_FALSE(theErrorLogger().bDontShow);
}

TEST_F(CryostanFormTest, ButtonsWithoutHardwareDoNothing) {
    TCryostanForm form;
    form.EngineTick->stop();
    form.CloseFromTessaro(); // no hardware, no engine: nothing to switch off
    form.buttonNCPIDClick();
    form.buttonHe3OffClick();
    EXPECT_TRUE(ClosingFromTessaro());
}

// A host that is gone makes the redirections' switch-off raise; the insert's
// own switch-off of its helium-3 temperature still runs, and the close goes on.
TEST_F(CryostanFormTest, AHostCallThatRaisesInTheCloseLeavesTheInsertsOwnStepsToRun) {
    struct THostGone : THe3_Sim {
        void SetRedirectionsEnabled(bool) override { throw std::runtime_error("host gone"); }
        void EnableHe3Temp(bool bON) override { switchedOff = !bON; }
        bool switchedOff = false;
    };
    auto owned = std::make_unique<THostGone>();
    THostGone* const hardware = owned.get();
    SetTheHe3Hardware(std::move(owned));
    TCryostanForm form;
    form.EngineTick->stop();
    form.CloseFromTessaro();
    EXPECT_TRUE(hardware->switchedOff);
    EXPECT_TRUE(ClosingFromTessaro());
}

} // namespace
