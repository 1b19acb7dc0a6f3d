// A wizard run from the main window, end to end, on the stand-alone
// simulator with the extensions a maintenance wizard links.

#include "gasmonitor/gasvale_form.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "gasmonitor/wizard_form.h"
#include "he3hardware/he3_sim.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/termination_signal.h"
#include "platform/testing/hostile_settings.h"
#include "platform/window_messages.h"
#include "widgets/testing/virtual_display.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>
#include <vector>

namespace {

const char* const kWizard = R"(Function main(cmd){
  OpenSupplyValve()
  ShowMessage("Supply valve open.\nPress OK to close it.")
  WaitForButton()
  CloseSupplyValve()
  WriteToConfigFile("wizard.ini", "Run", "Result", "done")
}
OnAbort:
CloseSupplyValve()
WriteToConfigFile("wizard.ini", "Run", "Result", "aborted")
)";

TWizardForm* OpenWizardForm() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* f = qobject_cast<TWizardForm*>(w); f && f->isVisible())
            return f;
    }
    return nullptr;
}

class GasvaleWizardRunTest : public GasmonitorFixture {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        WriteFile("opt.ini", "[System]\r\nHardwareType=SIM\r\n");
        WriteFile("ZVScripting.ini",
                  "[Command Line Arguments]\r\nExtensions=KYRO,He3Script,WizardForm,CfgFileScript\r\n");
        WriteFile("options/Wizards/Supply.wsc", kWizard);
        WriteFile("options/Wizards/Broken.wsc", "Function main(cmd){\n  NoSuchWord(1)\n}\n");
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.DeleteKey("SOFTWARE\\Veltrane\\He3\\Running"); // the console is not running
        EXPECT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
        reg.WriteString("OptionDir", Path("options"));
        reg.WriteString("ConfigurationFile", Path("opt.ini"));
        auto owned = std::make_unique<THe3_Sim>();
        sim = owned.get();
        gasvale::SetTheHe3Hardware(std::move(owned));
    }

    // Plays the operator: once the wizard's dialog waits for a button, looks
    // at the window and the valves, then acts on the dialog.
    void OperateWhenWaiting(std::function<void(TWizardForm&)> act) {
        operatorTimer.setInterval(0);
        QObject::connect(&operatorTimer, &QTimer::timeout, [this, act] {
            TWizardForm* dialog = OpenWizardForm();
            if (!dialog || dialog->Logic().m_State != wsWaitingForButton)
                return;
            operatorTimer.stop();
            supplyOpenWhileWaiting = sim->GetHe3SupplyValveOpen();
            messageWhileWaiting = dialog->MessageMemo->toPlainText();
            act(*dialog);
        });
        operatorTimer.start();
    }

    QStringList ErrorLogLines() const {
        return QString::fromUtf8(ReadFile("ErrorLog.txt")).split("\r\n", Qt::SkipEmptyParts);
    }

    // The example wizard HoldSupplyValve.wsc ended aborted: its abort code ran
    // once (to its last line when the pump stopped), the main code never went
    // on, and both logs close the run as an abort. Answers Gasvale's report.
    QString ExpectTheExampleEndedAbortedOnce(bool pumpStopped) const {
        const QStringList log = ErrorLogLines();
        EXPECT_EQ(log.filter(" : *** Script Aborted ***").size(), 1) << log.join('|').toStdString();
        EXPECT_TRUE(!log.isEmpty() && log.last().endsWith(" : *** Script Aborted ***")) << log.join('|').toStdString();
        EXPECT_TRUE(log.filter("Retrying").isEmpty()) << log.join('|').toStdString();
        const QString report = QString::fromUtf8(ReadFile("GasvaleWizards.log"));
        EXPECT_EQ(report.count("Aborting: supply valve closed, the pump stops in a second."), 1)
            << report.toStdString();
        EXPECT_EQ(report.contains("Aborted: pump stopped."), pumpStopped) << report.toStdString();
        EXPECT_FALSE(report.contains("Supply valve closed.")) << report.toStdString();
        EXPECT_TRUE(report.contains("Wizard Aborted.")) << report.toStdString();
        return report;
    }

    THe3_Sim* sim = nullptr;
    QTimer operatorTimer;
    bool supplyOpenWhileWaiting = false;
    QString messageWhileWaiting;
};

TEST_F(GasvaleWizardRunTest, WizardRunsToItsEndWhenTheOperatorPressesOK) {
    TGasvaleForm form;
    ASSERT_EQ(form.WizardFiles(), QStringList({"Broken.wsc", "Supply.wsc"}));
    bool menuDisabledWhileRunning = false;
    OperateWhenWaiting([&](TWizardForm& dialog) {
        menuDisabledWhileRunning = !form.WizardsMenu()->isEnabled() && form.Model().WizardRunning;
        dialog.OKButton->click();
    });
    form.RunWizard(1);

    EXPECT_TRUE(supplyOpenWhileWaiting);
    EXPECT_FALSE(sim->GetHe3SupplyValveOpen());
    EXPECT_EQ(messageWhileWaiting, "Supply valve open.\nPress OK to close it.");
    EXPECT_TRUE(menuDisabledWhileRunning);
    EXPECT_EQ(platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", ""), "done");
    const QStringList errorLog = ErrorLogLines();
    ASSERT_GE(errorLog.size(), 2);
    EXPECT_TRUE(errorLog.first().contains("*** Started running script ***")) << errorLog.first().toStdString();
    EXPECT_TRUE(errorLog.last().contains("*** Finish running script ***")) << errorLog.last().toStdString();
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith("Wizard Completed."))
        << form.LogViewer()->toPlainText().toStdString();
    EXPECT_TRUE(form.WizardsMenu()->isEnabled());
    EXPECT_FALSE(form.Model().WizardRunning);
    EXPECT_EQ(OpenWizardForm(), nullptr);
}

TEST_F(GasvaleWizardRunTest, AbortAnsweredYesRunsTheAbortCode) {
    TGasvaleForm form;
    modalUi.Answers = {ui::mrYes};
    OperateWhenWaiting([](TWizardForm& dialog) { dialog.AbortButton->click(); });
    form.RunWizard(1);

    EXPECT_EQ(modalUi.Texts, QStringList{"This will abort the current operation. Really Abort?"});
    EXPECT_TRUE(supplyOpenWhileWaiting);
    EXPECT_FALSE(sim->GetHe3SupplyValveOpen());
    EXPECT_EQ(platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", ""), "aborted");
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith("Wizard Aborted."))
        << form.LogViewer()->toPlainText().toStdString();
    EXPECT_EQ(OpenWizardForm(), nullptr);
}

TEST_F(GasvaleWizardRunTest, AnEndlessLoopIsAbortedByItsAbortButton) {
    WriteFile("options/Wizards/Spin.wsc", R"(Function main(cmd){
  OpenSupplyValve()
  ShowMessage("Computing ...")
  While (1) {
  }
}
OnAbort:
CloseSupplyValve()
WriteToConfigFile("wizard.ini", "Run", "Result", "aborted")
)");
    TGasvaleForm form;
    ASSERT_EQ(form.WizardFiles(), QStringList({"Broken.wsc", "Spin.wsc", "Supply.wsc"}));
    // The operator clicks Abort whenever the window's events run during the
    // run: the first question (at the message) is answered No and the loop
    // goes on; the second click can only come while the loop computes.
    modalUi.Answers = {ui::mrNo, ui::mrYes};
    int clicks = 0;
    operatorTimer.setInterval(0);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        TWizardForm* dialog = OpenWizardForm();
        if (!dialog || !form.Model().WizardRunning || clicks == 2)
            return;
        ++clicks;
        dialog->AbortButton->click();
    });
    operatorTimer.start();
    form.RunWizard(1);

    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(modalUi.Texts, QStringList(2, "This will abort the current operation. Really Abort?"));
    EXPECT_FALSE(sim->GetHe3SupplyValveOpen());
    EXPECT_EQ(platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", ""), "aborted");
    EXPECT_TRUE(ErrorLogLines().last().contains("*** Script Aborted ***")) << ErrorLogLines().last().toStdString();
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith("Wizard Aborted."))
        << form.LogViewer()->toPlainText().toStdString();
    EXPECT_TRUE(form.WizardsMenu()->isEnabled());
    EXPECT_FALSE(form.Model().WizardRunning);
    EXPECT_EQ(OpenWizardForm(), nullptr);
}

// Closing the wizard's dialog aborts the run. The abort code that starts
// may still wait for the host: the closed dialog answers its abort once, not
// at every poll, which would cut each wait short or start the code again.
TEST_F(GasvaleWizardRunTest, ClosingTheDialogAbortsAndTheAbortCodeStillWaitsForTheHost) {
    WriteFile("options/Wizards/Settle.wsc", R"(aborts = 0
event = 0
Function main(cmd){
  OpenSupplyValve()
  WaitForButton()
}
OnAbort:
aborts = aborts + 1
If (aborts > 1) {
  WriteToConfigFile("wizard.ini", "Run", "Result", "started again")
  End
}
CloseSupplyValve()
WaitForTempStable(2)
event = Answer
WriteToConfigFile("wizard.ini", "Run", "Result", event)
)");
    TGasvaleForm form;
    modalUi.Answers = {ui::mrYes};
    OperateWhenWaiting([](TWizardForm& dialog) { dialog.close(); });
    form.RunWizard(int(form.WizardFiles().indexOf("Settle.wsc")));

    EXPECT_EQ(modalUi.Texts, QStringList{"This will abort the current operation. Really Abort?"});
    EXPECT_TRUE(supplyOpenWhileWaiting);
    EXPECT_FALSE(sim->GetHe3SupplyValveOpen());
    // The host's answer (stable, or the wait's time-out), not the abort.
    const QString result = platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", "");
    EXPECT_TRUE(result == "102" || result == "6") << result.toStdString();
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith("Wizard Aborted."))
        << form.LogViewer()->toPlainText().toStdString();
}

// The README's example wizard chosen from the Wizards menu, in a lab of the
// pinned settings and in one with a decimal comma (de_DE, Europe/Berlin):
// every data line has as many fields as the label line declares.
TEST_F(GasvaleWizardRunTest, ExampleWizardFromTheMenuWritesOneFieldPerLabel) {
    const auto example = [](const char* name) {
        QFile f(QStringLiteral(QUELVO_EXAMPLES_DIR "/wizard/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll();
    };
    WriteFile("options/Wizards/ReadTemperatures.wsc", example("ReadTemperatures.wsc"));
    WriteFile("ZVScripting.ini", example("ZVScripting.ini"));
    for (const auto settings : {testing_support::Settings::Pinned, testing_support::Settings::Hostile}) {
        SCOPED_TRACE(settings == testing_support::Settings::Hostile ? "de_DE" : "C");
        const testing_support::ScopedSettings lab(settings);
        platform::ManualClock clock;
        const platform::ScopedClock useClock(clock); // the wizard's timer waits pass at once
        QFile::remove(Path("Temperatures.dat"));
        auto owned = std::make_unique<THe3_Sim>();
        sim = owned.get();
        sim->CalcValues(); // the pot 0.01 K below the host: a reading with decimals
        gasvale::SetTheHe3Hardware(std::move(owned));
        TGasvaleForm form;
        const int index = int(form.WizardFiles().indexOf(QStringLiteral("ReadTemperatures.wsc")));
        ASSERT_GE(index, 0);
        form.WizardsMenu()->actions()[index]->trigger();

        const QString log = form.LogViewer()->toPlainText();
        EXPECT_TRUE(log.endsWith("Wizard Completed.")) << log.toStdString();
        EXPECT_TRUE(log.contains("System 300 K, helium-3 299.99 K")) << log.toStdString();
        const QList<QByteArray> lines = ReadFile("Temperatures.dat").split('\n');
        ASSERT_EQ(lines.size(), 8) << ReadFile("Temperatures.dat").toStdString();
        EXPECT_EQ(lines[3], "Time (sec),System Temperature (K),He3 Temperature (K)\r");
        for (int i = 4; i < 7; ++i) {
            const QList<QByteArray> items = lines[i].trimmed().split(',');
            ASSERT_EQ(items.size(), lines[3].split(',').size()) << lines[i].toStdString();
            EXPECT_EQ(items[1], "300");
            EXPECT_EQ(items[2], "299.99");
        }
        EXPECT_EQ(modalUi.Texts, QStringList());
    }
}

// Refused while the console's published state is above stand-by. Unless the
// console that the record names runs, that state is a crashed console's
// record: the message then says so and how to get out of it, which for the
// record of a shut-down cut short is to start the console. Another
// console program running (of another registry, or the one before a crash)
// does not count; a record of an earlier release names no process, and then
// any console program does.
TEST_F(GasvaleWizardRunTest, RefusedWhileTheConsoleControls) {
    const QString sentence = "The Quelvo is controlling. Wizards can only be run when the Quelvo is in "
                             "\"Helium3 Standby\" or de-activated.";
    const QString hint = sentence + "\n\nNo console is running: this is the crash record of a console that ended "
                                    "while its engine controlled the insert (a crash or a kill). "
                                    "Start the console: it recovers from the crash (at the set point it had, when "
                                    "started within 302.4 s of the crash). To run wizards instead, start the "
                                    "console, press \"Shut Down He3 Engine\" and, once it shows \"Helium3 "
                                    "StandBy\", press Close.";
    const QString finishing = sentence + "\n\nNo console is running: this is the crash record of a console that was "
                                         "cut short in the middle of a shut-down (a kill, or a second Ctrl+C). Start "
                                         "the console: it finishes the shut-down and waits in \"Helium3 StandBy\", "
                                         "where wizards can be run.";
    // Processes the lookups take for a console (a program started under its
    // name) and for another program, and the id of one that has ended.
    ASSERT_TRUE(QFile::link("/bin/sleep", Path("cryostan")));
    QProcess console, other, ended;
    console.start(Path("cryostan"), {"600"});
    other.start("/bin/sleep", {"600"});
    ended.start("/bin/true", QStringList());
    ASSERT_TRUE(console.waitForStarted(30000) && other.waitForStarted(30000) && ended.waitForFinished(30000));
    const QVariant none;
    const struct {
        const char* name;
        QVariant processId; // none: the record of an earlier release has no such value
        bool consoleRuns;
        int shutDownAsked = -1; // -1: no note
    } cases[] = {
        {"the record's console runs", console.processId(), true},
        {"the record's console has ended, another runs", ended.processId(), false},
        {"the record names another program", other.processId(), false},
        {"the record names no process", 0, false},
        {"a process id that is no number", QStringLiteral("cryostan"), false},
        {"a record of an earlier release, a console runs", none, true},
        {"the record of a shut-down cut short", ended.processId(), false, 1},
        {"the record of a console that was not shutting down", ended.processId(), false, 0},
        {"the record of a shut-down whose console runs", console.processId(), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.DeleteKey("SOFTWARE\\Veltrane\\He3\\Running");
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Running", true));
        reg.WriteInteger("State", 107);
        if (c.processId.typeId() == QMetaType::QString)
            reg.WriteString("ProcessId", c.processId.toString());
        else if (c.processId.isValid())
            reg.WriteInteger("ProcessId", c.processId.toInt());
        if (c.shutDownAsked >= 0)
            reg.WriteInteger("ShutDownAsked", c.shutDownAsked);
        reg.CloseKey();
        ASSERT_EQ(gasvale::ConsoleProcessRuns(), c.consoleRuns);
        modalUi.Texts.clear();
        TGasvaleForm form;
        const int logLines = form.Model().LogLines().size();
        form.RunWizard(1);

        ASSERT_EQ(modalUi.Texts.size(), 1);
        EXPECT_EQ(modalUi.Texts[0], c.consoleRuns ? sentence : c.shutDownAsked == 1 ? finishing : hint);
        EXPECT_EQ(form.Model().LogLines().size(), logLines);
        EXPECT_EQ(OpenWizardForm(), nullptr);
        EXPECT_FALSE(QFile::exists(Path("ErrorLog.txt")));
    }
    console.kill();
    ASSERT_TRUE(console.waitForFinished(30000));
    EXPECT_FALSE(gasvale::ConsoleProcessRuns()) << "an earlier release's record, and no console runs";
    other.kill();
    other.waitForFinished(30000);
}

// The headless runner keeps the same interlock, beside a real console: while
// the console controls the insert the runner refuses before it touches the
// hardware, with Gasvale's sentence and an exit code of its own; once the
// console has ended, the same wizard runs.
TEST_F(GasvaleWizardRunTest, HeadlessRunnerRefusedBesideAControllingConsole) {
    WriteFile("w.wsc", "Function main(cmd){\n  WriteToConfigFile(\"wizard.ini\", \"Run\", \"Result\", \"done\")\n}\n");
    auto runWizard = [this](QByteArray& err) {
        QProcess runner;
        runner.setWorkingDirectory(m_dir.path());
        runner.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner",
                     {"--extensions", "CfgFileScript", "w.wsc"});
        EXPECT_TRUE(runner.waitForFinished(60000));
        err = runner.readAllStandardError();
        return runner.exitCode();
    };

    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.setWorkingDirectory(m_dir.path());
    console.setProcessChannelMode(QProcess::ForwardedChannels);
    console.start(testing_support::ProgramBinDir() + "/cryostan", {});
    ASSERT_TRUE(console.waitForStarted(60000));
    // On the stand-alone simulator at room temperature the console soon controls (400).
    QDeadlineTimer deadline(120000);
    while (gasvale::ReadRunningState() <= 106 && !deadline.hasExpired() && console.state() == QProcess::Running)
        console.waitForFinished(200);
    ASSERT_GT(gasvale::ReadRunningState(), 106);

    QByteArray err;
    EXPECT_EQ(runWizard(err), 5);
    EXPECT_TRUE(err.endsWith("The Quelvo is controlling. Wizards can only be run when the Quelvo is in \"Helium3 "
                             "Standby\" or de-activated.\n"))
        << err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("wizard.ini")));
    EXPECT_FALSE(QFile::exists(Path("ErrorLog.txt"))) << "no run started";

    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(console, SIGTERM));
    EXPECT_EQ(gasvale::ReadRunningState(), -1);
    EXPECT_EQ(runWizard(err), 0) << err.toStdString();
    EXPECT_EQ(platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", ""), "done");
}

TEST_F(GasvaleWizardRunTest, CompileErrorAnsweredCancelLeavesTheMenusAsTheyWere) {
    TGasvaleForm form;
    QAction* valves = form.PermissionItem(TGasvaleModel::pmValves);
    ASSERT_NE(valves, nullptr);
    valves->setChecked(true);
    modalUi.Answers = {ui::mrCancel};
    form.RunWizard(0);

    ASSERT_EQ(modalUi.Texts.size(), 1);
    EXPECT_TRUE(modalUi.Texts[0].contains("Unknown instruction: NoSuchWord")) << modalUi.Texts[0].toStdString();
    EXPECT_EQ(modalUi.Captions, QStringList{"MRCalWizard"});
    EXPECT_TRUE(
        form.LogViewer()->toPlainText().endsWith("Failed to compile " + Path("options") + "/Wizards/Broken.wsc"))
        << form.LogViewer()->toPlainText().toStdString();
    EXPECT_TRUE(form.WizardsMenu()->isEnabled());
    EXPECT_TRUE(valves->isEnabled());
    EXPECT_TRUE(valves->isChecked());
    // The dialog opened when the extensions were linked goes with the engine.
    EXPECT_EQ(OpenWizardForm(), nullptr);
}

TEST_F(GasvaleWizardRunTest, ExtensionThatCannotBeLinkedIsShownUnderTheEnginesName) {
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=KYRO,NoSuchExtension\r\n");
    TGasvaleForm form;
    form.RunWizard(1);
    ASSERT_EQ(modalUi.Captions, QStringList{"ZV Scripting Engine"});
    EXPECT_FALSE(modalUi.Texts[0].startsWith("ZV Scripting Engine")) << modalUi.Texts[0].toStdString();
    EXPECT_TRUE(modalUi.Texts[0].contains("NoSuchExtension")) << modalUi.Texts[0].toStdString();
    EXPECT_FALSE(form.Model().WizardRunning);
    EXPECT_TRUE(form.WizardsMenu()->isEnabled());
    EXPECT_FALSE(QFile::exists(Path("wizard.ini")));
}

// A logout, a shutdown or Ctrl+C while a wizard runs: the wizard is aborted
// (its abort code runs), then the window closes as File > Exit does and
// writes its report. A computing wizard is reached as well as a waiting one,
// and a signal that comes with the first (a stopped session's SIGTERM and
// SIGHUP) leaves the abort code to run.
TEST_F(GasvaleWizardRunTest, ASignalAbortsTheRunningWizardThenClosesTheWindow) {
    WriteFile("options/Wizards/Spin.wsc", R"(Function main(cmd){
  OpenSupplyValve()
  While (1) {
  }
}
OnAbort:
CloseSupplyValve()
WriteToConfigFile("wizard.ini", "Run", "Result", "aborted")
)");
    struct Case {
        const char* what;
        const char* wizard;
        std::vector<int> sent;
    };
    for (const Case& c : {Case{"waiting", "Supply.wsc", {SIGTERM}}, Case{"computing", "Spin.wsc", {SIGTERM}},
                          Case{"waiting, SIGTERM and SIGHUP together", "Supply.wsc", {SIGTERM, SIGHUP}}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path("wizard.ini"));
        QFile::remove(Path("GasvaleWizards.log"));
        // The window's close freed the hardware of the case before.
        auto owned = std::make_unique<THe3_Sim>();
        sim = owned.get();
        gasvale::SetTheHe3Hardware(std::move(owned));
        TGasvaleForm form;
        form.CloseOnTerminationSignals();
        const auto raise = [&c] {
            for (const int signal : c.sent)
                std::raise(signal);
        };
        if (QString::fromLatin1(c.wizard) == QLatin1String("Supply.wsc"))
            OperateWhenWaiting([raise](TWizardForm&) { raise(); });
        else
            QTimer::singleShot(0, raise);
        form.RunWizard(int(form.WizardFiles().indexOf(QString::fromLatin1(c.wizard))));

        EXPECT_FALSE(sim->GetHe3SupplyValveOpen());
        EXPECT_EQ(platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", ""), "aborted");
        EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith("Wizard Aborted."));
        EXPECT_TRUE(modalUi.Texts.isEmpty()) << modalUi.Texts.join('|').toStdString(); // no question asked
        // The close waits for the run to return, then writes the report.
        QCoreApplication::processEvents();
        const QString report = QString::fromUtf8(ReadFile("GasvaleWizards.log"));
        EXPECT_TRUE(report.contains("Wizard Aborted.")) << report.toStdString();
        platform::ResetTerminationSignals();
    }
}

// A logout while the wizard's dialog asks "Really Abort?" and nobody is there
// to answer: the question closes, the signal aborts the wizard and its abort
// code runs (the valve closed), instead of the run standing still until
// someone answers.
TEST_F(GasvaleWizardRunTest, ASignalWithdrawsTheDialogsQuestionAndRunsTheAbortCode) {
    TGasvaleForm form;
    form.CloseOnTerminationSignals();
    modalUi.NobodyAnswers = true;
    OperateWhenWaiting([](TWizardForm& dialog) {
        // Delivered while the question waits.
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        dialog.AbortButton->click();
    });
    QDeadlineTimer deadline(20000);
    form.RunWizard(1);

    EXPECT_FALSE(deadline.hasExpired()) << "the run stood still until the question's own time ran out";
    EXPECT_TRUE(modalUi.Withdrawn);
    EXPECT_EQ(modalUi.Texts, QStringList{"This will abort the current operation. Really Abort?"});
    EXPECT_FALSE(sim->GetHe3SupplyValveOpen());
    EXPECT_EQ(platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Result", ""), "aborted");
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith("Wizard Aborted."))
        << form.LogViewer()->toPlainText().toStdString();
    QCoreApplication::processEvents();
    platform::ResetTerminationSignals();
}

// Gasvale itself (offscreen) runs the example wizard whose abort code waits a
// second before it stops the pump, and is ended from outside while the
// wizard runs: a logout's SIGTERM, a closed terminal's two hang-ups, a
// SIGTERM while the dialog of a run-time error in the main code waits for
// an answer nobody gives, and a SIGTERM with an abort code that fails. The
// abort code runs once, the wizard ends aborted within seconds (a run that
// does not end fails at the deadline: the dialog's countdown alone takes 60
// s) and the window closes with its report; the main code never goes on.
TEST_F(GasvaleWizardRunTest, ProgramRunsTheExampleAbortCodeOnceWhenEndedFromOutside) {
    QFile file(QStringLiteral(QUELVO_EXAMPLES_DIR "/wizard/HoldSupplyValve.wsc"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString example = QString::fromUtf8(file.readAll());
    ASSERT_TRUE(example.contains("seconds = 60\n") && example.contains("WaitForTimer(1)\nStopTurboPump()"));
    WriteFile("options/Wizards/HoldSupplyValve.wsc", example.toUtf8());
    WriteFile("options/Wizards/NoNumber.wsc",
              QString(example).replace("seconds = 60\n", "seconds = \"sixty\"\n").toUtf8());
    WriteFile("options/Wizards/FailingAbortCode.wsc",
              QString(example)
                  .replace("WaitForTimer(1)\nStopTurboPump()", "WaitForTimer(1)\nDeleteButton(99)\nStopTurboPump()")
                  .toUtf8());
    const struct {
        const char* wizard;
        std::vector<int> sent; // 50 ms apart
        const char* awaited;   // in ErrorLog.txt before the signals
        bool pumpStopped;      // the abort code reached its last line
    } cases[] = {
        {"HoldSupplyValve", {SIGTERM}, "*** Started running script ***", true},
        {"HoldSupplyValve", {SIGHUP, SIGHUP}, "*** Started running script ***", true},
        {"NoNumber", {SIGTERM}, ":'sixty' is not a valid floating point value", true},
        {"FailingAbortCode", {SIGTERM}, "*** Started running script ***", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wizard) + (c.sent.size() > 1 ? ", two hang-ups" : ", SIGTERM"));
        QFile::remove(Path("ErrorLog.txt"));
        QFile::remove(Path("GasvaleWizards.log"));
        QProcess gasvale;
        gasvale.setWorkingDirectory(m_dir.path());
        gasvale.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUELVO_TEST_WIZARD", QString::fromLatin1(c.wizard));
        gasvale.setProcessEnvironment(env);
        gasvale.start(testing_support::TestBinDir() + "/gasvale_test_wizard", {});
        ASSERT_TRUE(gasvale.waitForStarted());
        const bool running = testing_support::WaitUntil(
            [&] { return ErrorLogLines().join('\n').contains(c.awaited) || gasvale.state() != QProcess::Running; });
        ASSERT_TRUE(running && gasvale.state() == QProcess::Running) << ErrorLogLines().join('|').toStdString();
        ASSERT_TRUE(SignalApartAndAwaitEnd(gasvale, c.sent))
            << "still running: " << ErrorLogLines().join('|').toStdString();
        EXPECT_EQ(gasvale.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gasvale.exitCode(), 0);

        ExpectTheExampleEndedAbortedOnce(c.pumpStopped);
    }
}

// Gasvale itself on an X server of the test's own when the display goes away
// (a logout ends the X server), with the example wizard running: the one
// that aborts waits in its abort code before it stops the pump. Marks added
// to it tell where the main code and the abort code wait.
class GasvaleDisplayProgramTest : public GasvaleWizardRunTest {
protected:
    static constexpr const char* kCaption = "Quelvo Maintenance Utility";

    void SetUp() override {
        GasvaleWizardRunTest::SetUp();
        QFile file(QStringLiteral(QUELVO_EXAMPLES_DIR "/wizard/HoldSupplyValve.wsc"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString marked = QString::fromUtf8(file.readAll());
        // Waits long enough in its abort code to end the display, to ask
        // Gasvale's window and to press Ctrl+C twice a second apart meanwhile.
        const QString mainWait = "WaitForTimer(seconds)\n", abortWait = "WaitForTimer(1)\nStopTurboPump()";
        ASSERT_TRUE(marked.contains(mainWait) && marked.contains(abortWait) && marked.contains("seconds = 60\n"));
        marked.replace(mainWait, Mark("main code waits") + mainWait)
            .replace(abortWait, Mark("abort code waits") + "WaitForTimer(4)\nStopTurboPump()");
        WriteFile("options/Wizards/HoldSupplyValve.wsc", marked.toUtf8());
        WriteFile("options/Wizards/NoNumber.wsc", marked.replace("seconds = 60\n", "seconds = \"sixty\"\n").toUtf8());
        NewDisplay();
    }
    void TearDown() override {
        if (gasvale.state() != QProcess::NotRunning) {
            gasvale.kill();
            gasvale.waitForFinished();
        }
        GasvaleWizardRunTest::TearDown();
    }

    // An X server of its own for each program started.
    void NewDisplay() {
        display = std::make_unique<testing_support::VirtualDisplay>();
        ASSERT_FALSE(display->Name.isEmpty()) << "Xvfb did not start";
    }
    static QString Mark(const char* stage) {
        return QStringLiteral("WriteToConfigFile(\"wizard.ini\", \"Run\", \"Stage\", \"%1\")\n").arg(stage);
    }
    QString Stage() const { return platform::TIniFile(Path("wizard.ini")).ReadString("Run", "Stage", ""); }

    // The program, its windows on the test's display; with a wizard named,
    // the test build that chooses it from its menu.
    void Start(const QString& wizard) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        display->PutProgramOn(env);
        env.insert("QUELVO_TEST_WIZARD", wizard);
        gasvale.setProcessEnvironment(env);
        gasvale.setWorkingDirectory(m_dir.path());
        gasvale.start(wizard.isEmpty() ? testing_support::ProgramBinDir() + "/gasvale"
                                       : testing_support::TestBinDir() + "/gasvale_test_wizard",
                      {});
        ASSERT_TRUE(gasvale.waitForStarted());
    }
    bool Awaits(const std::function<bool()>& condition) {
        return testing_support::WaitUntil([&] { return condition() || gasvale.state() != QProcess::Running; }) &&
               gasvale.state() == QProcess::Running;
    }
    bool Says(const QByteArray& text) {
        return testing_support::AwaitProgramOutput(gasvale, QProcess::StandardError, text, err);
    }
    // Gasvale has ended by itself within a few seconds; its standard error read whole.
    bool Ended() {
        const bool ended = gasvale.waitForFinished(30000);
        err += gasvale.readAllStandardError();
        return ended;
    }
    void Signal(int signal) { ::kill(pid_t(gasvale.processId()), signal); }

    std::unique_ptr<testing_support::VirtualDisplay> display;
    QProcess gasvale;
    QByteArray err;
};

// The display ends while the main code waits, or while the run-time error
// dialog waits for an answer, or after a signal started the abort code: the
// abort code runs once to its last line without windows (its wait kept,
// Gasvale's window still answers the console that a wizard runs), the main
// code never goes on, the run ends aborted in both logs and Gasvale ends,
// saying so. Signals after the display's end leave the abort code to run;
// only Ctrl+C again a second later ends it at once.
TEST_F(GasvaleDisplayProgramTest, ARunningWizardsAbortCodeRunsToItsEndWithoutWindows) {
    const QByteArray aborting = "gasvale: the display is gone: aborting the wizard; its abort code runs to its end "
                                "without windows, and Gasvale closes then.\n";
    const struct {
        const char* name;
        const char* wizard;
        std::vector<int> before; // once the main code waits; the display ends once the abort code waits
        std::vector<int> after;  // once the display has ended and the abort code waits
        int apartMs;
        QByteArray said;
        bool pumpStopped;
    } cases[] = {
        {"the X server ends alone", "HoldSupplyValve", {}, {}, 0, aborting, true},
        {"the X server ends while the error dialog waits", "NoNumber", {}, {}, 0, aborting, true},
        {"SIGTERM, then the X server ends",
         "HoldSupplyValve",
         {SIGTERM},
         {},
         0,
         "gasvale: the display is gone: the wizard's abort code goes on without windows; Gasvale closes once it has "
         "ended.\n",
         true},
        {"the X server ends, then the logout's SIGTERM and SIGHUP",
         "HoldSupplyValve",
         {},
         {SIGTERM, SIGHUP},
         50,
         "gasvale: SIGHUP: the wizard's abort code runs to its end without windows.\n",
         true},
        {"the X server ends, then Ctrl+C twice a second apart",
         "HoldSupplyValve",
         {},
         {SIGINT, SIGINT},
         1200,
         "gasvale: SIGINT: ending the wizard's abort code at once.\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Path("ErrorLog.txt"));
        QFile::remove(Path("GasvaleWizards.log"));
        QFile::remove(Path("wizard.ini"));
        err.clear();
        ASSERT_NO_FATAL_FAILURE(NewDisplay());
        Start(QString::fromLatin1(c.wizard));
        // The main code waits, or the dialog of its run-time error does.
        ASSERT_TRUE(Awaits([&] {
            return Stage() == "main code waits" ||
                   ErrorLogLines().join('|').contains(":'sixty' is not a valid floating point value");
        })) << ErrorLogLines().join('|').toStdString();
        for (const int signal : c.before)
            Signal(signal);
        if (!c.before.empty()) {
            ASSERT_TRUE(Awaits([&] { return Stage() == "abort code waits"; })) << Stage().toStdString();
        }

        ASSERT_TRUE(display->End());
        ASSERT_TRUE(Says("gasvale: the display is gone")) << err.constData();
        ASSERT_TRUE(Awaits([&] { return Stage() == "abort code waits"; })) << err.constData();
        const platform::WindowHandle window = platform::FindWindowByCaption(kCaption, testing_support::kPeerDeadlineMs);
        const platform::SendResult wizardRuns =
            platform::SendMessage(window, WM_WIZARD_QUERY, 1, 0, testing_support::kPeerDeadlineMs);
        EXPECT_TRUE(wizardRuns.Ok && wizardRuns.Result == 2) << wizardRuns.Error.toStdString();
        for (size_t i = 0; i < c.after.size(); ++i) {
            if (i > 0)
                QThread::msleep(quint64(c.apartMs));
            Signal(c.after[i]);
        }

        ASSERT_TRUE(Ended()) << err.constData();
        EXPECT_EQ(gasvale.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gasvale.exitCode(), 0);
        EXPECT_TRUE(err.contains(c.said)) << err.constData();
        EXPECT_TRUE(err.endsWith(c.pumpStopped ? "gasvale: the wizard ended aborted; closed without the display.\n"
                                               : "gasvale: the wizard's abort code was ended at once; closed without "
                                                 "the display.\n"))
            << err.constData();
        const QString report = ExpectTheExampleEndedAbortedOnce(c.pumpStopped);
        EXPECT_TRUE(report.trimmed().endsWith("Wizard Aborted.")) << report.toStdString();
    }
}

// Without a wizard running Gasvale (the program of the README) ends at once
// when its display goes, and says so; its report is written as at a close.
TEST_F(GasvaleDisplayProgramTest, WithoutAWizardGasvaleEndsAtOnce) {
    Start(QString());
    ASSERT_TRUE(Awaits([] { return !platform::FindWindowByCaption(kCaption).IsNull(); }));
    ASSERT_TRUE(display->End());

    ASSERT_TRUE(Ended()) << err.constData();
    EXPECT_EQ(gasvale.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gasvale.exitCode(), 0);
    EXPECT_TRUE(err.endsWith("gasvale: the display is gone; no wizard runs: closing.\n")) << err.constData();
    EXPECT_TRUE(QString::fromUtf8(ReadFile("GasvaleWizards.log")).trimmed().endsWith("Display lost - closing"))
        << ReadFile("GasvaleWizards.log").toStdString();
}

} // namespace
