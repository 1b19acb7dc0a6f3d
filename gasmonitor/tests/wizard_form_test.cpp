#include "gasmonitor/calibration/sql_db.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "gasmonitor/wizard_form.h"
#include "gasmonitor/wizard_form_extension.h"
#include "gasmonitor/wizard_runner.h"

#include "he3hardware/he3_sim.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "scripting/script_errors.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

// The dialogs of the process that are still open.
QList<TWizardForm*> OpenWizardForms() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<TWizardForm*> forms;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* f = qobject_cast<TWizardForm*>(w))
            forms << f;
    }
    return forms;
}

TWizardForm* TheWizardForm() {
    const QList<TWizardForm*> forms = OpenWizardForms();
    return forms.size() == 1 ? forms.front() : nullptr;
}

// The waiting script's pump: lets time pass on the manual clock and plays
// the operator at the chosen poll, or at the chosen time the events run
// while the script computes.
class TOperatorPump : public IScriptEventPump {
public:
    explicit TOperatorPump(platform::ManualClock& clock) : m_clock(clock) {}
    void ProcessEvents() override {
        QCoreApplication::processEvents();
        if (++Events == ActAtEvents && Act)
            Act();
    }
    void Wait(int ms) override {
        QCoreApplication::processEvents();
        m_clock.Advance(ms);
        ++Waits;
        if (Waits == ActAtWait && Act)
            Act();
    }
    int Waits = 0;
    int ActAtWait = 1;
    int Events = 0;
    int ActAtEvents = -1;
    std::function<void()> Act;

private:
    platform::ManualClock& m_clock;
};

// Hardware that records its beeps.
class TBeepingHardware : public THe3_Base {
public:
    void GPIB_Beep(double dDuration, int iFrequency) override { Beeps << qMakePair(dDuration, iFrequency); }
    QList<QPair<double, int>> Beeps;
};

class WizardFormTest : public GasmonitorFixture {
protected:
    void TearDown() override {
        GasmonitorFixture::TearDown();
        gasvale::SetMainWindowLog(nullptr);
    }
    // Compiles with WizardForm linked and runs with the operator pump.
    void RunWithOperator(const QString& script, std::function<void()> act = {}, int atWait = 1) {
        Compile(QStringLiteral("WizardForm"), script);
        pump.Act = std::move(act);
        pump.ActAtWait = atWait;
        pump.Waits = 0;
        pump.Events = 0;
        engine->SetEventPump(&pump);
        engine->SetStepLimit(kStepBound); // a script that would never end fails instead
        startMs = clock.MonotonicMs();
        engine->RunScript(QStringLiteral("cmd"));
    }
    qint64 ElapsedMs() const { return clock.MonotonicMs() - startMs; }

    static constexpr qint64 kStepBound = qint64(1) << 26;
    TOperatorPump pump{clock};
    qint64 startMs = 0;
};

// ------------------------------------------------------------ instructions

TEST_F(WizardFormTest, InstructionsAreNumberedAfterThoseLinkedBefore) {
    Compile("CfgFileScript,WizardForm", "Function main(cmd){\n  WaitForButton()\n}\n");
    EXPECT_EQ(engine->NumBasicInstructions(), 69);
    EXPECT_EQ(engine->BasicInstructionString(35), "ReadFromRegistry");
    EXPECT_EQ(engine->BasicInstructionString(40), "WaitForButton");
    EXPECT_EQ(engine->BasicInstructionString(68), "LogMessage");
    EXPECT_EQ(engine->BasicInstructionString(69), "INVALID");
    EXPECT_EQ(engine->ParseExtendedInstruction("SaveMessages"), 40 + 23);
    // Words compare exactly.
    EXPECT_EQ(engine->ParseExtendedInstruction("waitforbutton"), NOT_AN_INSTRUCTION);

    gasvale::SetTheHe3Hardware(std::make_unique<THe3_Sim>());
    Compile("KYRO,WizardForm", "Function main(cmd){\n  WaitForButton()\n}\n");
    EXPECT_EQ(engine->ParseExtendedInstruction("WaitForButton"), 57);
    EXPECT_EQ(engine->BasicInstructionString(57), "WaitForButton");
}

// ------------------------------------------------------------ the dialog's decisions

TEST(WizardFormLogic, UserButtonsGetHandlesAndDeletingMovesLaterOnesDown) {
    TWizardFormLogic form;
    EXPECT_EQ(form.AddButton("a"), 10);
    EXPECT_EQ(form.AddButton("b"), 11);
    EXPECT_EQ(form.AddButton("c"), 12);
    EXPECT_EQ(form.AddButton("d"), 0);
    EXPECT_EQ(form.UserButtonsCount, 3);

    form.DeleteButton(11);
    EXPECT_EQ(form.Buttons[0].Tag, 10);
    EXPECT_EQ(form.Buttons[1].Tag, 12);
    EXPECT_EQ(form.Buttons[1].Caption, "c");
    EXPECT_TRUE(form.Buttons[1].Visible);
    EXPECT_FALSE(form.Buttons[2].Visible);
    EXPECT_FALSE(form.Buttons[2].Enabled);
    // The handle count went back: the next button gets 12 again.
    EXPECT_EQ(form.AddButton("e"), 12);

    form.LabelButton(12, "twelve");
    EXPECT_EQ(form.Buttons[1].Caption, "twelve");
    EXPECT_EQ(form.Buttons[2].Caption, "twelve");

    try {
        form.DeleteButton(99);
        ADD_FAILURE() << "deleted";
    } catch (const EWizScriptRunError& e) {
        EXPECT_EQ(e.Message(), "Unable to delete button: invalid handle 99");
    }
    form.DeleteButton(-1);
    EXPECT_EQ(form.UserButtonsCount, 0);
    EXPECT_EQ(form.LastButtonHandle, 10);
    for (const auto& b : form.Buttons)
        EXPECT_FALSE(b.Visible);
}

TEST(WizardFormLogic, MessageAddedToInALoopStopsAtTheTextLimit) {
    TWizardFormLogic form;
    const QString quarter(kMaxScriptTextLength / 4, QLatin1Char('m'));
    for (int i = 0; i < 4; ++i)
        form.AddToMessage(quarter);
    EXPECT_EQ(form.Message.size(), kMaxScriptTextLength);
    EXPECT_THROW(form.AddToMessage(QStringLiteral("m")), EWizScriptRunError);
    EXPECT_EQ(form.Message.size(), kMaxScriptTextLength);
}

TEST(WizardFormLogic, CheckBoxesFillColumnsAndAnswerTheirStates) {
    TWizardFormLogic form;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(form.AddCheckBox(QString::number(i)), i);
    EXPECT_EQ(form.CheckBoxColumns, 1);
    EXPECT_EQ(form.CheckListRows, 5);
    form.AddCheckBox("5");
    EXPECT_EQ(form.CheckBoxColumns, 2);
    EXPECT_EQ(form.CheckListRows, 5);
    for (int i = 6; i < 15; ++i)
        form.AddCheckBox(QString::number(i));
    try {
        form.AddCheckBox("16th");
        ADD_FAILURE() << "added";
    } catch (const EWizScriptRunError& e) {
        EXPECT_EQ(e.Message(), "Too many check boxes");
    }

    EXPECT_EQ(form.GetChecked(-1), -1);
    form.SetCheckBoxState(3, cbChecked);
    form.SetCheckBoxState(0, cbGrayed);
    EXPECT_EQ(form.GetChecked(-1), 3);
    EXPECT_EQ(form.GetChecked(0), cbGrayed); // the first box counts like the others
    EXPECT_EQ(form.GetChecked(3), cbChecked);
    for (int bad : {15, -2}) {
        try {
            form.GetChecked(bad);
            ADD_FAILURE() << bad;
        } catch (const EWizScriptRunError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Undefined Checkbox %1").arg(bad));
        }
    }
    form.SetCheckBoxState(40, cbChecked); // beyond the list: nothing
    EXPECT_THROW(form.SetCheckBoxState(-2, cbChecked), EWizScriptRunError);

    // The operator's click keeps one box checked unless several are allowed.
    form.CheckBoxClicked(5, cbChecked);
    EXPECT_EQ(form.GetChecked(-1), 5);
    EXPECT_EQ(form.GetChecked(3), cbUnchecked);
    EXPECT_EQ(form.GetChecked(0), cbUnchecked);
    form.SetCheckBoxMode(1 | 2 | 4);
    EXPECT_TRUE(form.CheckListEnabled && form.m_CBEnableMultiple && form.AllowGrayed);
    form.CheckBoxClicked(7, cbChecked);
    EXPECT_EQ(form.GetChecked(5), cbChecked);

    form.DeleteCheckBox(0);
    EXPECT_EQ(form.CheckBoxes.size(), 14u);
    EXPECT_EQ(form.CheckBoxes.front().Caption, "1");
    form.DeleteCheckBox(-1);
    EXPECT_TRUE(form.CheckBoxes.empty());
    EXPECT_EQ(form.CheckListRows, 0);
}

TEST(WizardFormLogic, EventsAreDeliveredOnlyToTheWaitThatMayTakeThem) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    TWizardFormLogic form;
    form.Initialize();
    form.AddButton("x"); // handle 10
    form.WaitForNextButton();

    // Nothing pending: even "take anything" leaves the wait as it is.
    EXPECT_EQ(form.QueryEvent(weAnyEvent), 0);
    EXPECT_EQ(form.m_State, wsWaitingForButton);

    struct Case {
        int pending, asked, answer;
    } cases[] = {
        {weOK, weOK, weOK},         {weOK, weAnyButton, weOK},
        {10, weAnyButton, 10},      {10, weOK, 0},
        {11, weAnyButton, 0},       {weTimeOut, weOK, weTimeOut},
        {weAborted, 10, weAborted}, {weTimerDone, weAnyEvent, weTimerDone},
        {weTimerDone, weOK, 0},
    };
    for (const Case& c : cases) {
        form.m_State = wsWaitingForButton;
        form.m_EventGotten = c.pending;
        EXPECT_EQ(form.QueryEvent(c.asked), c.answer) << c.pending << " asked " << c.asked;
        EXPECT_EQ(form.m_State, c.answer ? wsOperating : wsWaitingForButton) << c.pending << " asked " << c.asked;
        if (c.answer) {
            EXPECT_EQ(form.InstructionText, "Please Wait");
        }
    }
}

TEST(WizardFormLogic, ProgressBarFollowsTheScriptOrTheTimedWait) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    TWizardFormLogic form;
    form.Initialize();
    form.WaitForTimer(4);
    form.SetProgressBarVisible(true);
    EXPECT_TRUE(form.ProgressVisible);
    clock.Advance(1000);
    form.Poll();
    EXPECT_EQ(form.ProgressPosition, 25);

    form.SetProgressBar(60); // the script takes the bar over
    clock.Advance(1000);
    form.Poll();
    EXPECT_EQ(form.ProgressPosition, 60);
    form.SetProgressBarVisible(false);
    EXPECT_TRUE(form.ProgressVisible);
    form.SetProgressBar(101); // and gives it back, hidden
    EXPECT_FALSE(form.ProgressVisible);
    EXPECT_FALSE(form.ProgBarUnderUserCtrl);

    // A button wait without a time-out has no bar to show.
    form.WaitForNextButton();
    form.SetProgressBarVisible(true);
    EXPECT_FALSE(form.ProgressVisible);

    EXPECT_EQ(TWizardFormLogic::MessageFontPoints(200, 0.1), 20);
    EXPECT_EQ(TWizardFormLogic::MessageFontPoints(200, 0.01), 12);
}

// ------------------------------------------------------------ waits of a script

TEST_F(WizardFormTest, TimeOutsAndTimersEndTheWaitOnTheManualClock) {
    RunWithOperator(R"(a = 0
Function main(cmd){
  Global a
  SetWaitTimeOut(0)
  WaitForButton()
  a = Answer
}
)");
    EXPECT_EQ(Global("a"), "6");
    EXPECT_EQ(ElapsedMs(), 250);

    bool barShownWhileWaiting = true;
    RunWithOperator(R"(a = 0
Function main(cmd){
  Global a
  WaitForTimer(5, 0)
  a = Answer
}
)",
                    [&] { barShownWhileWaiting = TheWizardForm()->ProgressBar->isVisible(); });
    EXPECT_EQ(Global("a"), "3");
    EXPECT_GE(ElapsedMs(), 5000);
    EXPECT_LT(ElapsedMs(), 5600);
    EXPECT_FALSE(barShownWhileWaiting);

    // A timer of 0 does not wait; an event wait with a time-out ends with 6.
    RunWithOperator(R"(a = 0
b = 0
Function main(cmd){
  Global a, b
  Load 17
  WaitForTimer(0)
  a = Answer
  SetWaitTimeOut(3)
  WaitForEvent(106)
  b = Answer
}
)");
    EXPECT_EQ(Global("a"), "17");
    EXPECT_EQ(Global("b"), "6");
    EXPECT_GE(ElapsedMs(), 3000);
    EXPECT_LT(ElapsedMs(), 4500);
    EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join('\n').toStdString();
}

TEST_F(WizardFormTest, OperatorClicksResumeTheScript) {
    const QString script = R"(a = 0
t = ""
Function main(cmd){
  Global a, t
  AddButton("Next")
  SCRIPT
  a = Answer
  GetTypedText()
  t = Answer
}
OnAbort:
a = "aborted"
)";
    struct Case {
        const char* name;
        const char* wait;
        std::function<void(TWizardForm&)> act;
        QList<int> modalAnswers;
        QString answer;
        bool aborted;
    } cases[] = {
        {"OK", "WaitForButton(0)", [](TWizardForm& f) { f.OKButton->click(); }, {}, "4", false},
        {"user button, any", "WaitForButton(7)", [](TWizardForm& f) { f.Button1->click(); }, {}, "10", false},
        {"user button, its own", "WaitForButton(10)", [](TWizardForm& f) { f.Button1->click(); }, {}, "10", false},
        {"cut the timer short",
         "WaitForTimer(60)",
         [](TWizardForm& f) { f.OKButton->click(); },
         {ui::mrYes},
         "6",
         false},
        {"abort", "WaitForButton()", [](TWizardForm& f) { f.AbortButton->click(); }, {ui::mrYes}, "aborted", true},
        {"close the dialog", "WaitForButton()", [](TWizardForm& f) { f.close(); }, {ui::mrYes}, "aborted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modalUi.Answers = c.modalAnswers;
        QString s = script;
        s.replace("SCRIPT", c.wait);
        RunWithOperator(s, [&] {
            TWizardForm* form = TheWizardForm();
            ASSERT_NE(form, nullptr);
            c.act(*form);
        });
        EXPECT_EQ(Global("a"), c.answer);
        EXPECT_EQ(engine->m_bAborted, c.aborted);
        EXPECT_LT(ElapsedMs(), 2000);
        // The dialog goes when the script ends.
        EXPECT_TRUE(OpenWizardForms().isEmpty());
    }
}

TEST_F(WizardFormTest, ClicksTheWaitDoesNotTakeChangeNothing) {
    // OK while the script waits for its own button; a "No" to the abort and
    // to closing: the wait goes on to its time-out.
    RunWithOperator(R"(a = 0
Function main(cmd){
  Global a
  AddButton("Mine")
  SetWaitTimeOut(2)
  WaitForButton(10)
  a = Answer
}
)",
                    [&] {
                        modalUi.Answers = {ui::mrNo, ui::mrNo};
                        TWizardForm* form = TheWizardForm();
                        form->OKButton->click();
                        form->AbortButton->click();
                        form->close();
                        EXPECT_TRUE(form->isVisible());
                    });
    EXPECT_EQ(Global("a"), "6");
    EXPECT_FALSE(engine->m_bAborted);
    EXPECT_EQ(modalUi.Texts, (QStringList{"This will abort the current operation. Really Abort?",
                                          "This will abort the current operation. Really Abort?"}));
}

TEST_F(WizardFormTest, AbortWhileTheScriptComputes) {
    // The script never waits again: the operator acts while the events run
    // between its steps, also before the dialog's first wait (idle).
    const QString script = R"(a = 0
Function main(cmd){
  Global a
  SCRIPT
  While (1) {
    a = a + 1
  }
}
OnAbort:
a = "aborted"
)";
    // The events run at each poll of a wait; a script that computes lets
    // them run for the first time a million steps in.
    struct Case {
        const char* name;
        const char* before;
        int atEvents;
        std::function<void(TWizardForm&)> act;
        QList<int> modalAnswers;
    } cases[] = {
        {"abort before any wait",
         "ShowMessage(\"Computing\")",
         1,
         [](TWizardForm& f) { f.AbortButton->click(); },
         {ui::mrYes}},
        {"abort after a wait", "WaitForTimer(1)", 10, [](TWizardForm& f) { f.AbortButton->click(); }, {ui::mrYes}},
        {"close the dialog", "ShowMessage(\"Computing\")", 1, [](TWizardForm& f) { f.close(); }, {ui::mrYes}},
        {"No, then Yes",
         "ShowMessage(\"Computing\")",
         1,
         [](TWizardForm& f) {
             f.AbortButton->click();
             EXPECT_EQ(f.Logic().m_State, wsIdle);
             f.AbortButton->click();
         },
         {ui::mrNo, ui::mrYes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modalUi.Texts.clear();
        modalUi.Answers = c.modalAnswers;
        QString s = script;
        s.replace("SCRIPT", c.before);
        pump.ActAtEvents = c.atEvents;
        RunWithOperator(
            s,
            [&] {
                TWizardForm* form = TheWizardForm();
                ASSERT_NE(form, nullptr);
                EXPECT_EQ(engine->EventToWaitFor, 0); // computing, not waiting
                c.act(*form);
            },
            -1);
        EXPECT_EQ(Global("a"), "aborted");
        EXPECT_TRUE(engine->m_bAborted);
        EXPECT_EQ(modalUi.Texts.size(), c.modalAnswers.size());
        EXPECT_TRUE(OpenWizardForms().isEmpty());
    }
}

TEST_F(WizardFormTest, TextEntryAnswersItsDefaultAndTheTypedText) {
    WriteFile("data/a.dat", "1");
    WriteFile("data/b.dat", "2");
    WriteFile("data/c.txt", "3");
    QString promptText, browseFilter;
    RunWithOperator(R"(t = ""
f = ""
Function main(cmd){
  Global t, f
  WaitForString("Name?", "def", "data/*.dat")
  GetTypedText()
  t = Answer
  GetFileNames("data/*.dat")
  f = Answer
}
)",
                    [&] {
                        TWizardForm* form = TheWizardForm();
                        promptText = form->InstructionText->text();
                        browseFilter = form->Logic().BrowseFilter;
                        EXPECT_TRUE(form->TextEntry->isVisible());
                        EXPECT_EQ(form->TextEntry->text(), "def");
                        EXPECT_TRUE(form->BrowseButton->isVisible());
                        form->TextEntry->setText("typed");
                        form->OKButton->click();
                        EXPECT_FALSE(form->TextEntry->isVisible());
                    });
    EXPECT_EQ(promptText, "Name?");
    EXPECT_EQ(browseFilter, ".dat files |*.dat|All files |*.*");
    EXPECT_EQ(Global("t"), "typed");
    EXPECT_EQ(Global("f"), "data/a.dat,data/b.dat");
}

TEST_F(WizardFormTest, BeepsWhileWaitingForAButtonOnTheMonotonicClock) {
    auto hw = std::make_unique<TBeepingHardware>();
    TBeepingHardware* beeper = hw.get();
    gasvale::SetTheHe3Hardware(std::move(hw));
    // Just before midnight: the beeps go on past it.
    clock.SetNow(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 58)));
    RunWithOperator(R"(Function main(cmd){
  SetBeepInterval(2)
  SetWaitTimeOut(10)
  WaitForButton()
  SoundAlarm()
  WaitForTimer(5)
  WaitForButton()
}
)",
                    [&] { clock.SetNow(QDateTime(QDate(2026, 1, 6), QTime(0, 0, 1))); }, 4);
    // First wait: 10 s, a beep after every 2 s and a tick.
    QList<QPair<double, int>> expected(4, qMakePair(0.5, 500));
    // The alarm beeps at once; a timer wait does not beep; in the last wait
    // (10 s again) the alarm's beep repeats.
    expected << qMakePair(2.0, 1000);
    expected << QList<QPair<double, int>>(4, qMakePair(2.0, 1000));
    EXPECT_EQ(beeper->Beeps, expected);
}

TEST_F(WizardFormTest, MessagesShowLineBreaksAndAreSavedAndLogged) {
    QStringList logged;
    gasvale::SetMainWindowLog([&](const QString& t) { logged << t; });
    QString shown;
    RunWithOperator(R"(Function main(cmd){
  SetTitle("Fill the pot")
  ShowMessage("a\nb")
  AddMessage(" and\rc")
  AddMessage("\rd")
  AddMessage(" and e\r")
  AddMessage("f")
  SaveMessages("m.txt")
  LogMessage("step one")
  SetWaitTimeOut(1)
  WaitForButton()
}
)",
                    [&] {
                        TWizardForm* form = TheWizardForm();
                        shown = form->MessageMemo->toPlainText();
                        EXPECT_EQ(form->WizardTitle->text(), "Fill the pot");
                        EXPECT_EQ(form->MessageMemo->document()->blockCount(), 5);
                    });
    EXPECT_EQ(shown, "a\nb and\nc\nd and e\nf");
    EXPECT_EQ(ReadFile("m.txt"), "a\r\nb and\r\nc\r\nd and e\r\nf\r\n");
    EXPECT_EQ(logged, QStringList{"step one"});
}

// The dialog takes an added text on to what it shows: after each step it
// shows what a dialog given the whole text at once shows.
TEST(WizardFormDialog, AddedTextShowsAsTheWholeTextSetAtOnce) {
    struct Step {
        bool set;
        const char* text;
    };
    const Step steps[] = {
        {false, "a"},  {false, "\\rb"},       {false, " c\r"},      {false, "\nd"},   {false, "e\r\n"},
        {false, "\r"}, {false, "f\xc2\xa0g"}, {true, "new\\rtext"}, {false, " more"}, {true, "new\\rtext"},
        {true, ""},    {false, "x\\r"},       {false, ""},          {false, "y"},
    };
    TWizardFormLogic logic;
    TWizardForm form(logic);
    QPlainTextEdit reference;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        if (step.set)
            logic.SetMessage(QString::fromUtf8(step.text));
        else
            logic.AddToMessage(QString::fromUtf8(step.text));
        reference.setPlainText(logic.Message);
        EXPECT_EQ(form.MessageMemo->toPlainText(), reference.toPlainText());
        EXPECT_EQ(form.MessageMemo->document()->blockCount(), reference.document()->blockCount());
        EXPECT_TRUE(form.MessageMemo->textCursor().atEnd());
    }
}

TEST_F(WizardFormTest, ClosedDialogAnswersAbortAndTheExtensionClosesItsDialog) {
    // A dialog the operator closed: instructions do nothing, every poll answers 2.
    auto extension = std::make_shared<TWizardFormExtension>(nullptr);
    ASSERT_NE(TheWizardForm(), nullptr);
    EXPECT_EQ(extension->QueryEvent(weOK).AsInteger(), 0);
    TheWizardForm()->close(); // idle: no question
    EXPECT_TRUE(OpenWizardForms().isEmpty());
    EXPECT_EQ(extension->Form(), nullptr);
    EXPECT_EQ(extension->QueryEvent(weOK).AsInteger(), weAborted);
    EXPECT_TRUE(modalUi.Texts.isEmpty());

    // An engine released without the end of its run takes its dialog along.
    Compile("WizardForm", "Function main(cmd){\n}\n");
    EXPECT_EQ(OpenWizardForms().size(), 1);
    engine.reset();
    EXPECT_TRUE(OpenWizardForms().isEmpty());
}

// The display goes away while the script waits for the operator: the run is
// finished from there without windows. The abort code's dialog instructions
// reach the dialog's decisions but not the dialog, which stays as it stood
// (no close at the run's end either), its timer still takes its time on the
// clock, and nothing lets the thread's events run.
TEST_F(WizardFormTest, WithoutWindowsTheDialogStaysAsItStoodAndItsTimerStillWaits) {
    struct TLeft {}; // past the callers the program never returns to
    QStringList logged;
    gasvale::SetMainWindowLog([&](const QString& t) { logged << t; });
    QString shownAtTheEnd, decidedAtTheEnd;
    bool visibleAtTheEnd = false, eventLoopRan = false;
    qint64 abortCodeMs = -1;
    const auto lose = [&] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&eventLoopRan] { eventLoopRan = true; }, Qt::QueuedConnection);
        const qint64 lostAtMs = clock.MonotonicMs();
        TScriptEventPumpWithoutEventLoop withoutLoop([] {});
        engine->FinishRunWithoutWindows(withoutLoop);
        abortCodeMs = clock.MonotonicMs() - lostAtMs;
        TWizardForm* form = TheWizardForm();
        visibleAtTheEnd = form && form->isVisible();
        shownAtTheEnd = form ? form->MessageMemo->toPlainText() : QString();
        decidedAtTheEnd = form ? form->Logic().Message : QString();
        throw TLeft{};
    };
    EXPECT_THROW(RunWithOperator(R"(Function main(cmd){
  ShowMessage("Valve open.")
  WaitForButton()
  LogMessage("main goes on")
}
OnAbort:
ShowMessage("Closing the valve.")
LogMessage("abort code")
WaitForTimer(2)
LogMessage("waited")
)",
                                 lose),
                 TLeft);
    EXPECT_EQ(logged, (QStringList{"abort code", "waited"}));
    EXPECT_GE(abortCodeMs, 2000);
    EXPECT_TRUE(engine->m_bAborted);
    EXPECT_TRUE(visibleAtTheEnd);
    EXPECT_EQ(shownAtTheEnd, "Valve open.");
    EXPECT_EQ(decidedAtTheEnd, "Closing the valve.");
    EXPECT_FALSE(eventLoopRan);
    QCoreApplication::processEvents();
}

// The runner program has no display: the dialog runs on the offscreen platform.
TEST_F(WizardFormTest, HeadlessRunnerRunsTheDialogOffscreen) {
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=WizardForm\r\n");
    WriteFile("w.wsc", R"(Function main(cmd){
  ShowMessage("Headless")
  LogMessage(cmd)
  SetWaitTimeOut(0)
  WaitForButton()
  LogMessage(Answer)
}
)");
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    // A session's own runtime folder, as a desktop gives one: Qt says nothing of its absence then.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    p.setProcessEnvironment(env);
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"w.wsc", "now"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(p.readAllStandardOutput(), "now\n6\n");
    EXPECT_EQ(err, QByteArray()) << "nothing but the run's own errors on standard error";
}

// SIGTERM, SIGINT or SIGHUP to the runner aborts the run, waiting or computing: the
// abort code runs and the error log ends the run. A signal that comes with the
// first (a closed terminal's second hang-up, SIGTERM sent twice) leaves the
// abort code to run; a person pressing Ctrl+C again ends abort code that never
// ends.
TEST_F(WizardFormTest, HeadlessRunnerAbortsTheRunOnASignal) {
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=WizardForm\r\n");
    const QString script = R"(Function main(cmd){
  LogMessage("started")
  BODY
}
OnAbort:
LogMessage("cleanup")
ABORT
)";
    enum class Then { Nothing, SameSignal50MsLater, SignalUntilItEnds };
    struct Case {
        const char* name;
        int signal;
        const char* body;
        const char* abortCode;
        Then then;
    } cases[] = {
        {"computing, SIGTERM", SIGTERM, "While (1) {\n}", "", Then::Nothing},
        {"waiting, SIGINT", SIGINT, "WaitForButton()", "", Then::Nothing},
        {"waiting, SIGHUP", SIGHUP, "WaitForButton()", "", Then::Nothing},
        {"waiting, SIGTERM twice 50 ms apart", SIGTERM, "WaitForButton()", "", Then::SameSignal50MsLater},
        {"waiting, SIGHUP twice 50 ms apart", SIGHUP, "WaitForButton()", "", Then::SameSignal50MsLater},
        {"abort code computes, Ctrl+C until it ends", SIGINT, "While (1) {\n}", "While (1) {\n}",
         Then::SignalUntilItEnds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path("ErrorLog.txt"));
        QString text = script;
        text.replace("BODY", c.body).replace("ABORT", c.abortCode);
        WriteFile("endless.wsc", text.toUtf8());
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"endless.wsc"});
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray out;
        auto awaitLine = [&](const QByteArray& line) {
            QDeadlineTimer deadline(30000);
            while (!out.contains(line) && !deadline.hasExpired() && p.state() == QProcess::Running) {
                p.waitForReadyRead(200);
                out += p.readAllStandardOutput();
            }
            return out.contains(line);
        };
        ASSERT_TRUE(awaitLine("started\n")) << out.constData();
        const pid_t pid = pid_t(p.processId());
        ::kill(pid, c.signal);
        if (c.then == Then::SameSignal50MsLater) {
            // As a terminal's kernel and shell send theirs, while the run
            // waits for the abort to take effect.
            QThread::msleep(50);
            ::kill(pid, c.signal);
        } else if (c.then == Then::SignalUntilItEnds) {
            ASSERT_TRUE(awaitLine("cleanup\n")) << out.constData();
            QDeadlineTimer deadline(30000);
            while (p.state() == QProcess::Running && !deadline.hasExpired()) {
                ::kill(pid, c.signal);
                p.waitForFinished(100);
            }
        }
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();
        EXPECT_EQ(out, "started\ncleanup\n");
        const QStringList log = QString::fromUtf8(ReadFile("ErrorLog.txt")).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(log.size(), 2) << log.join('|').toStdString();
        EXPECT_TRUE(log[0].endsWith(" : *** Started running script ***")) << log[0].toStdString();
        EXPECT_TRUE(log[1].endsWith(" : *** Script Aborted ***")) << log[1].toStdString();
    }
}

// The runner on the example wizard that holds the supply valve open, copied
// beside it with its extensions; a variant changes the abort code's wait and
// what follows it.
class HoldSupplyValveRunTest : public WizardFormTest {
protected:
    static constexpr const char* kWaitThenStop = "WaitForTimer(1)\nStopTurboPump()";
    const QByteArray open = "Supply valve open for 60 s.\n";
    const QByteArray aborting = "Aborting: supply valve closed, the pump stops in a second.\n";
    const QByteArray stopped = "Aborted: pump stopped.\n";

    void SetUp() override {
        WizardFormTest::SetUp();
        for (const char* name : {"HoldSupplyValve.wsc", "ZVScripting.ini"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUELVO_EXAMPLES_DIR "/wizard/") + name, Path(name)));
    }
    void WriteVariant(const char* name, const char* waitAndAfter) {
        QString text = QString::fromUtf8(ReadFile("HoldSupplyValve.wsc"));
        ASSERT_TRUE(text.contains(kWaitThenStop));
        WriteFile(name, text.replace(kWaitThenStop, waitAndAfter).toUtf8());
    }
    // The runner ended aborted, once, having written what out holds (its
    // standard error is left in err).
    void ExpectEndedAborted(QProcess& p, bool ended, QByteArray& out, const QByteArray& expected) {
        out += p.readAllStandardOutput();
        err = p.readAllStandardError();
        ASSERT_TRUE(ended) << "still running: " << out.constData();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(out, expected);
        log = QString::fromUtf8(ReadFile("ErrorLog.txt")).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.filter(" : *** Script Aborted ***").size(), 1) << log.join('|').toStdString();
        EXPECT_TRUE(log.last().endsWith(" : *** Script Aborted ***")) << log.join('|').toStdString();
    }
    QStringList log;
    QByteArray err;
};

// The example wizard whose abort code waits a second before it stops the
// pump, aborted as labs abort it: a logout's SIGTERM, a closed terminal's
// two hang-ups, a run-time error in its main code (a command line that is no
// number, answered Abort), and with an abort code that fails after its wait.
// The abort code runs once, the runner ends aborted within seconds (a run
// that does not end fails at the deadline), and the main code never goes on.
// Each run-time error, the abort code's included, is in "ErrorLog.txt" and
// on standard error.
TEST_F(HoldSupplyValveRunTest, HeadlessRunnerRunsTheExampleAbortCodeOnce) {
    WriteVariant("FailingAbortCode.wsc", "WaitForTimer(1)\nDeleteButton(99)\nStopTurboPump()");
    const QString notANumber = "'abc' is not a valid floating point value";
    const QString noButton = "Unable to delete button: invalid handle 99";
    const struct {
        const char* name;
        QStringList args;
        std::vector<int> sent; // signals sent 50 ms apart once the valve is open
        QByteArray out;
        QStringList errors; // in order
    } cases[] = {
        {"SIGTERM", {"HoldSupplyValve.wsc"}, {SIGTERM}, open + aborting + stopped, {}},
        {"two hang-ups", {"HoldSupplyValve.wsc"}, {SIGHUP, SIGHUP}, open + aborting + stopped, {}},
        {"run-time error",
         {"HoldSupplyValve.wsc", "abc"},
         {},
         "Supply valve open for abc s.\n" + aborting + stopped,
         {notANumber}},
        {"abort code fails", {"FailingAbortCode.wsc"}, {SIGTERM}, open + aborting, {noButton}},
        {"run-time error, then the abort code fails",
         {"FailingAbortCode.wsc", "abc"},
         {},
         "Supply valve open for abc s.\n" + aborting,
         {notANumber, noButton}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path("ErrorLog.txt"));
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", c.args);
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray out;
        if (!c.sent.empty()) {
            ASSERT_TRUE(testing_support::AwaitProgramOutput(p, QProcess::StandardOutput, open, out)) << out.constData();
        }
        const bool ended = SignalApartAndAwaitEnd(p, c.sent);
        ExpectEndedAborted(p, ended, out, c.out);
        if (HasFatalFailure())
            return;
        QStringList logged, printed;
        for (const QString& line : log) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" : \\d+:(.*)$")).match(line);
            if (m.hasMatch())
                logged << m.captured(1);
        }
        for (const QString& line : QString::fromUtf8(err).split('\n')) {
            if (line.startsWith("Runtime script error : "))
                printed << line.mid(23);
        }
        EXPECT_EQ(logged, c.errors) << log.join('|').toStdString();
        EXPECT_EQ(printed, c.errors) << err.toStdString();
        EXPECT_TRUE(log.filter("Retrying").isEmpty()) << log.join('|').toStdString();
    }
}

// Signals while the abort code waits: SIGTERM and hang-ups come from systems
// (a service manager that sends SIGTERM again, a logout's SIGTERM after its
// terminal's hang-ups) and leave the abort code to reach its last line, however
// long after the first they come; only Ctrl+C again, a second or more after
// the first, ends it where it stands.
TEST_F(HoldSupplyValveRunTest, HeadlessRunnerLetsOnlyCtrlCAgainCutTheAbortCodeShort) {
    // Long enough for a second signal 1.5 s after the first to find it waiting.
    WriteVariant("SlowAbortCode.wsc", "WaitForTimer(4)\nStopTurboPump()");
    const struct {
        const char* name;
        std::vector<int> first; // 50 ms apart, as a terminal sends its hang-ups
        int again;              // 1.5 s after the first
        QByteArray out;
    } cases[] = {
        {"SIGTERM again", {SIGTERM}, SIGTERM, open + aborting + stopped},
        {"hang-ups, then a logout's SIGTERM", {SIGHUP, SIGHUP}, SIGTERM, open + aborting + stopped},
        {"Ctrl+C again", {SIGINT}, SIGINT, open + aborting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path("ErrorLog.txt"));
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"SlowAbortCode.wsc"});
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray out;
        ASSERT_TRUE(testing_support::AwaitProgramOutput(p, QProcess::StandardOutput, open, out)) << out.constData();
        const pid_t pid = pid_t(p.processId());
        QDeadlineTimer again(1500);
        for (size_t i = 0; i < c.first.size(); ++i) {
            if (i > 0)
                QThread::msleep(50);
            ::kill(pid, c.first[i]);
        }
        ASSERT_TRUE(testing_support::AwaitProgramOutput(p, QProcess::StandardOutput, aborting, out)) << out.constData();
        QThread::msleep(quint64(again.remainingTime()));
        ASSERT_EQ(p.state(), QProcess::Running) << "the abort code ended before the second signal: " << out.constData();
        ExpectEndedAborted(p, SignalApartAndAwaitEnd(p, {c.again}), out, c.out);
    }
}

// An extension that fails while the script waits for its event ends the
// run where it stands; the runner reports it like a run-time error instead
// of letting it out of the program, which ended there on an abort.
TEST_F(WizardFormTest, HeadlessRunEndsOnAnErrorOfTheAwaitedEventAndTellsIt) {
    class TFailingTemperatureControl : public THe3_Sim {
    public:
        TTempStatusCode GetTemperatureStatus() override { return tsImpCooling; }
    };
    gasvale::SetTheHe3Hardware(std::make_unique<TFailingTemperatureControl>());
    WriteFile("w.wsc", "Function main(cmd){\n  WaitForTempStable()\n}\n");
    TWizardRunOptions options;
    options.Script = Path("w.wsc");
    options.Extensions = QStringLiteral("KYRO");
    QString message;
    TWizardRunResult result = wrCompleted;
    EXPECT_NO_THROW(result = RunWizardHeadless(options, &message));
    EXPECT_EQ(result, wrAborted);
    EXPECT_EQ(message, QStringLiteral("Runtime script error : Temperature control error"));
}

// The runner dates ErrorLog.txt as Gasvale does: in the lab's regional format.
TEST_F(WizardFormTest, HeadlessRunnerDatesTheErrorLogInTheRegionalFormat) {
    const testing_support::ScopedSettings lab(testing_support::Settings::Hostile); // de_DE for the runner
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=WizardForm\r\n");
    WriteFile("w.wsc", "Function main(cmd){\n  LogMessage(cmd)\n}\n");
    QFile::remove(Path("ErrorLog.txt"));
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"w.wsc", "now"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList log = QString::fromUtf8(ReadFile("ErrorLog.txt")).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 2) << log.join('|').toStdString();
    // A new log's first line carries the date only.
    const QRegularExpression first(QStringLiteral("^(\\d\\d\\.\\d\\d\\.\\d\\d) : \\*\\*\\* Started running script"));
    const QRegularExpression later(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d, \\d\\d:\\d\\d:\\d\\d : "));
    const QRegularExpressionMatch m = first.match(log[0]);
    ASSERT_TRUE(m.hasMatch()) << log[0].toStdString();
    EXPECT_TRUE(later.match(log[1]).hasMatch()) << log[1].toStdString();
    const QDate day = QDate::fromString(m.captured(1), QStringLiteral("dd.MM.yy")).addYears(100);
    EXPECT_LE(std::abs(day.daysTo(QDate::currentDate())), 1) << m.captured(1).toStdString();
}

// The README's example wizard, as an operator runs it in a folder of its own,
// in a lab of the pinned settings and in one with a decimal comma
// (LC_ALL=de_DE.UTF-8, TZ=Europe/Berlin for the runner): every data line has
// as many fields as the label line declares.
TEST_F(WizardFormTest, ExampleWizardWritesTheTemperaturesToADataFile) {
    for (const char* name : {"ReadTemperatures.wsc", "ZVScripting.ini"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUELVO_EXAMPLES_DIR "/wizard/") + name, Path(name)));
    for (const auto settings : {testing_support::Settings::Pinned, testing_support::Settings::Hostile}) {
        SCOPED_TRACE(settings == testing_support::Settings::Hostile ? "de_DE" : "C");
        const testing_support::ScopedSettings lab(settings);
        QFile::remove(Path("Temperatures.dat"));
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"ReadTemperatures.wsc"});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.endsWith("Done: three readings in Temperatures.dat\n")) << out.toStdString();
        // The stand-alone simulator at rest: the host at 300 K, the pot 0.01 K below once it has stepped.
        const QList<QByteArray> lines = ReadFile("Temperatures.dat").split('\n');
        ASSERT_EQ(lines.size(), 8) << ReadFile("Temperatures.dat").toStdString();
        EXPECT_EQ(lines[0], "[Header]\r");
        EXPECT_EQ(lines[1], "TITLE, Temperatures read by the example wizard\r");
        EXPECT_EQ(lines[2], "[Data]\r");
        EXPECT_EQ(lines[3], "Time (sec),System Temperature (K),He3 Temperature (K)\r");
        for (int i = 4; i < 7; ++i) {
            const QList<QByteArray> items = lines[i].trimmed().split(',');
            ASSERT_EQ(items.size(), lines[3].split(',').size()) << lines[i].toStdString();
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^ *\\d+\\.\\d\\d$")).match(QString::fromLatin1(items[0])).hasMatch())
                << lines[i].toStdString();
            EXPECT_EQ(items[1], "300");
            EXPECT_TRUE(items[2] == "300" || items[2] == "299.99") << lines[i].toStdString();
        }
        EXPECT_EQ(lines[7], "");
        // The readings the wizard logs carry the same point.
        EXPECT_FALSE(out.contains("299,99")) << out.toStdString();
    }
}

// What the runner tells on standard error is read on a terminal: every line
// of a message on a line of its own, and a wrong argument answered by the
// usage line.
TEST_F(WizardFormTest, HeadlessRunnerReportsOnReadableLines) {
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=WizardForm\r\n");
    WriteFile("bad.wsc", "Function main(cmd){\n  ShowMessage(\"open\n}\n");
    WriteFile("fails.wsc", "s = 0\nv = 0\nFunction main(cmd){\n  Global s, v\n  s = \"abc\"\n  v = s * 2\n}\n");
    struct Case {
        QStringList args;
        int code;
        QByteArray err;
    } cases[] = {
        {{"bad.wsc"}, 4, "While compiling file bad.wsc\nIn line 2: "},
        // A list given on the command line is named as such, not as the file's.
        {{"--extensions", "WizardForm,NoSuchExt", "bad.wsc"},
         3,
         "Unsupported Wizard Script extension \"NoSuchExt\"\nfound in the --extensions option.\n"},
        // A run-time error reaches the terminal, not only "ErrorLog.txt".
        {{"fails.wsc"}, 1, "Runtime script error : 'abc' is not a valid floating point value\n"},
        {{"--error-answer", "maybe", "bad.wsc"}, 64, "usage: gasvale_wizard_runner"},
        {{"--verbose", "x", "bad.wsc"}, 64, "usage: gasvale_wizard_runner"},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QByteArray err = p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        EXPECT_FALSE(err.contains('\r')) << err.toStdString();
    }
    // A folder without the extension list: the extensions' words are
    // unknown, and the runner says where the list was looked for.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("bare"));
    WriteFile("bare/w.wsc", "Function main(cmd){\n  ShowMessage(\"x\")\n}\n");
    QProcess p;
    p.setWorkingDirectory(Path("bare"));
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"w.wsc"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 4);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("No script extension is linked: \"ZVScripting.ini\" in " + Path("bare").toUtf8()))
        << err.toStdString();
    // A script of basic instructions alone compiles there, and is not run: said so.
    WriteFile("bare/basic.wsc", "x = 0\nFunction main(cmd){\n  Global x\n  x = 1\n}\n");
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"basic.wsc"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
    const QByteArray notRun = p.readAllStandardError();
    EXPECT_TRUE(notRun.contains("The script did not run: a wizard runs only with a script extension linked.\nNo "
                                "script extension is linked: \"ZVScripting.ini\" in " +
                                Path("bare").toUtf8()))
        << notRun.toStdString();
    // A script file that is not there is reported alone: no extension list
    // would have made it run.
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"missing.wsc"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 4);
    const QByteArray missing = p.readAllStandardError();
    EXPECT_TRUE(missing.contains("Unable to open script file: missing.wsc\n")) << missing.toStdString();
    EXPECT_FALSE(missing.contains("extension")) << missing.toStdString();
}

// A database that cannot be reached stops the run, and the operator of the
// runner reads why on the terminal, not only in "ErrorLog.txt".
TEST_F(WizardFormTest, HeadlessRunnerPrintsADatabaseErrorOnStandardError) {
    const QString options = WriteFile("db.cnf", "[client]\nhost=127.0.0.1\nport=1\n"); // nothing listens there
    QFile::setPermissions(options, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kCalibrationDBKey), true));
    reg.WriteString(QString::fromLatin1(kCalibrationDBOptionFileValue), options);
    WriteFile("find.wsc", "v = 0\nFunction main(cmd){\n  Global v\n  v = DBFindSN(\"x\")\n}\n");
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"--extensions", "CalTableDB", "find.wsc"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("Runtime script error : Unable to connect to server ThermCalibrator@127.0.0.1:1: Can't "
                             "connect to server on '127.0.0.1'"))
        << err.toStdString();
    EXPECT_TRUE(ReadFile("ErrorLog.txt").contains("Unable to connect to server ThermCalibrator@127.0.0.1:1"));
}

} // namespace
