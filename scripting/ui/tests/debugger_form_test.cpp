#include "scripting/ui/debugger_form.h"

#include "scripting/tests/script_test_support.h"
#include "widgets/modal_ui.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

// Records the text, type and button set of each message box and returns Answer, so a test picks OK
// or Cancel for the close question without any dialog appearing.
class TAnsweringModalUi : public ui::IModalUi {
public:
    int MessageDlg(const QString& text, ui::TMsgDlgType type, int buttons) override {
        Questions << text;
        Types.push_back(type);
        Buttons.push_back(buttons);
        return Answer;
    }
    int ExecDialog(QDialog&) override { return 0; }
    QStringList Questions;
    std::vector<int> Types, Buttons;
    int Answer = ui::mrOk;
};

// Closes the form the second time the engine pumps events, so the close arrives while RunScript is
// still running rather than before it starts.
class TClosingPump : public IScriptEventPump {
public:
    void ProcessEvents() override {
        if (++Calls == 2 && Form)
            Form->close();
    }
    void Wait(int ms) override { platform::Clock().SleepMs(ms); }
    QWidget* Form = nullptr;
    int Calls = 0;
};

class DebuggerForm : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        main = WriteFile(
            QStringLiteral("x.wsc"),
            QStringLiteral(
                "a = 1\nFunction main(cmd){\n\tGlobal a\n\tWait(4)\n\tRecord(a)\n}\nOnAbort:\nRecord(\"aborted\")\n"));
        runner->ReadScript(main);
        state.Engine = runner.get();
        state.FileName = main;
        state.LineNumber = 4;
    }
    QString main;
    TDebuggerState state;
    TAnsweringModalUi modal;
    // Routes ui::ModalUi() to modal for the fixture's lifetime; being declared after modal, it is
    // destroyed before it.
    ui::ScopedModalUi scopedModal{modal};
};

TEST_F(DebuggerForm, ShowsTheStopBreakPointsAndWatches) {
    TDebuggerForm form(state);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ZV Script Debugger"));
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 500);
    EXPECT_EQ(form.PageControl->tabText(0), QStringLiteral("Watch List"));
    EXPECT_EQ(form.PageControl->tabText(2), QStringLiteral("Break Points"));
    // Twenty empty watch rows exist before anything is typed; the two set below test an expression
    // that evaluates and one the engine rejects.
    EXPECT_EQ(form.WatchList->rowCount(), 20);
    form.WatchList->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a+1")));
    form.WatchList->setItem(1, 0, new QTableWidgetItem(QStringLiteral("a/0")));
    form.show();

    form.RefreshAtStop(main, 4);
    EXPECT_EQ(form.GroupBox->title(), main);
    ASSERT_EQ(form.SourceCodeListing->count(), 8);
    // The tab in the script's text comes out as eight spaces in the listing.
    EXPECT_EQ(form.SourceCodeListing->item(3)->text(), QStringLiteral("        Wait(4)"));
    EXPECT_EQ(form.SourceCodeListing->currentRow(), 3);
    EXPECT_EQ(form.WatchList->item(0, 1)->text(), QStringLiteral("2"));
    EXPECT_EQ(form.WatchList->item(1, 1)->text(), QStringLiteral("Divide by zero attempted"));
    EXPECT_TRUE(form.Timer1->isActive());

    // Break on the selected line adds "file: line"; on it again nothing.
    form.SourceCodeListing->setCurrentRow(4);
    form.Break->trigger();
    form.Break->trigger();
    ASSERT_EQ(form.BreakPointList->count(), 1);
    EXPECT_EQ(form.BreakPointList->item(0)->text(), main + QStringLiteral(": 5"));
    // A line without code tells why.
    form.SourceCodeListing->setCurrentRow(6);
    form.Break->trigger();
    EXPECT_EQ(modal.Questions.value(0), QStringLiteral("Cant find the address for line 7 in file %1").arg(main));
    form.SourceCodeListing->setCurrentRow(4);
    form.grab().save(QStringLiteral("/tmp/debugger_form.png"));

    // Enter in a value cell stores into the script's variable.
    form.WatchList->setItem(2, 0, new QTableWidgetItem(QStringLiteral("a")));
    // Stores 41 into a; the following tick re-evaluates a+1 to 42, so the watches refresh on each
    // timer tick.
    form.WatchListStore(2, QStringLiteral("41"));
    EXPECT_EQ(GlobalText(QStringLiteral("a")), QStringLiteral("41"));
    form.Timer1Timer();
    EXPECT_EQ(form.WatchList->item(0, 1)->text(), QStringLiteral("42"));

    // Go flips its caption and the flags; Delete on the breakpoint list removes the entry.
    form.Go->trigger();
    EXPECT_EQ(form.Go->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(form.Go->isEnabled());
    EXPECT_TRUE(state.Continue);
    form.BreakPointList->setCurrentRow(0);
    // Sent as a key event rather than by calling BreakPointDelete, so the key handling on the list
    // is what gets tested.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(form.BreakPointList, &del);
    EXPECT_EQ(form.BreakPointList->count(), 0);
    EXPECT_TRUE(state.BreakPoints.empty());

    // A file that cannot be read lists nothing.
    form.RefreshForm(QStringLiteral("/nonexistent/y.wsc"), 1);
    EXPECT_EQ(form.SourceCodeListing->count(), 0);
}

// Cancel refuses the close and leaves Stop false; OK during a run hides the form, sets Stop and
// ends the script.
TEST_F(DebuggerForm, ClosingAbortsTheWaitingScript) {
    TDebuggerForm form(state);
    form.show();
    // Cancel keeps the window and the script.
    modal.Answer = ui::mrCancel;
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(state.Stop);

    modal.Answer = ui::mrOk;
    TClosingPump pump;
    pump.Form = &form;
    runner->SetEventPump(&pump);
    // The pump closes the form while the script runs; the form asks its warning with OK and
    // Cancel, and the OK answer lets the close go ahead.
    EXPECT_TRUE(runner->RunScript(QStringLiteral("cmd")));
    EXPECT_EQ(modal.Questions.last(), QStringLiteral("Closing the debugger will cause the script to abort. Proceed?"));
    EXPECT_EQ(modal.Types.back(), ui::mtWarning);
    EXPECT_EQ(modal.Buttons.back(), ui::mbOK | ui::mbCancel);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(state.Stop);
    // A terminated engine runs no more code, its abort code included; the
    // run counts as aborted.
    EXPECT_TRUE(extension->Recorded.isEmpty());
    EXPECT_EQ(runner->m_LastResume, 2);
    EXPECT_TRUE(runner->m_bAborted);

    // Unconnected (no engine): it just closes.
    TDebuggerState unconnected;
    TDebuggerForm alone(unconnected);
    alone.show();
    EXPECT_TRUE(alone.close());
    EXPECT_TRUE(unconnected.Stop);
}

} // namespace
