/*
 * Tests for the Gasvale main window, in process and as a separate program. The fixture points the
 * registry's option folder and configuration file into the test folder, with simulator hardware
 * and two wizard scripts beside a text file. The in-process tests drive acquisition by calling
 * Timer1Timer by hand, twenty ticks per refresh cycle, instead of waiting on the timer. They hand
 * the window hardware through the model's HardwareFactory or gasvale::SetTheHe3Hardware, and the
 * fixture's modal UI answers its dialogs. The process tests start the gasvale binary in the test
 * folder, find its window by caption and then query it or signal it.
 */
#include "gasmonitor/gasvale_form.h"
#include "gasmonitor/gasvale_pictures.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "he3hardware/he3_sim.h"
#include "platform/registry.h"
#include "platform/testing/file_size_limit.h"
#include "platform/window_messages.h"

#include "widgets/popup_edit_box.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <csignal>

namespace {

// The process tests find the running program's window by this exact caption.
const QString kCaption = QStringLiteral("Quelvo Maintenance Utility");

class GasvaleFormTest : public GasmonitorFixture {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        WriteFile("opt.ini", "[System]\r\nHardwareType=SIM\r\n");
        WriteFile("options/Wizards/Fill & Pump.wsc", "Function main(cmd){\n}\n");
        WriteFile("options/Wizards/Other.WSC", "Function main(cmd){\n}\n");
        WriteFile("options/Wizards/notes.txt", "");
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        EXPECT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
        reg.WriteString("OptionDir", Path("options"));
        reg.WriteString("ConfigurationFile", Path("opt.ini"));
    }
    // The program's window once it is on the bus (a loaded machine may take
    // long to start it or to answer; only a hang fails).
    static platform::WindowHandle AwaitProgramWindow() {
        platform::WindowHandle window;
        // Each lookup may wait kPeerDeadlineMs, and WaitUntil keeps polling until a window with
        // the caption turns up.
        testing_support::WaitUntil([&] {
            window = platform::FindWindowByCaption(kCaption, testing_support::kPeerDeadlineMs);
            return !window.IsNull();
        });
        return window;
    }
};

TEST_F(GasvaleFormTest, StartsOnTheSimulatorAndWritesTheReportOnClose) {
    TGasvaleForm form;
    EXPECT_EQ(form.windowTitle(), kCaption);
    EXPECT_EQ(form.WizardFiles(), QStringList({"Fill & Pump.wsc", "Other.WSC"}));
    ASSERT_EQ(form.WizardsMenu()->actions().size(), 2);
    EXPECT_EQ(form.WizardsMenu()->actions()[0]->text(), "Fill && Pump");
    form.Model().HardwareFactory = [](int type, int) -> std::unique_ptr<THe3_Base> {
        EXPECT_EQ(type, 0);
        return std::make_unique<THe3_Sim>();
    };
    form.show();
    ASSERT_TRUE(form.Timer1()->isActive());
    EXPECT_EQ(form.Timer1()->interval(), 1000);
    // The first tick makes the hardware and reads step 0; 19 more end the cycle.
    for (int i = 0; i < 20; ++i) {
        // The refresh stays off for all twenty ticks; only after the twentieth does it run and the
        // interval fall from 1000 to 50 ms.
        EXPECT_FALSE(form.Model().m_bRefreshRunning) << i;
        form.Timer1Timer();
    }
    ASSERT_TRUE(form.Model().m_bRefreshRunning);
    EXPECT_EQ(form.Timer1()->interval(), 50);
    const QStringList log = form.Model().LogLines();
    ASSERT_GE(log.size(), 3);
    EXPECT_TRUE(log[0].endsWith(" --- Gasvale starting ---"));
    EXPECT_TRUE(log[1].endsWith(" Please wait while initializing hardware ..."));
    EXPECT_TRUE(log[2].endsWith(" Done initializing"));
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith(" Done initializing"));

    // Refused while a wizard runs: nothing written.
    form.Model().WizardRunning = true;
    // Close is refused while a wizard runs, and the refusal goes through the modal UI, so its text
    // is recorded.
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(QFile::exists(Path("GasvaleWizards.log")));
    EXPECT_EQ(modalUi.Texts.value(0), "A Wizard is running. Please stop it before closing the application");
    form.Model().WizardRunning = false;
    EXPECT_TRUE(form.close());
    const QString report = QString::fromUtf8(ReadFile("GasvaleWizards.log"));
    // The report opens with a line of 50 dashes and "Written on", and uses CRLF line ends.
    EXPECT_TRUE(report.startsWith(QString(50, '-') + "\r\nWritten on ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith(" Done initializing\r\n"));
}

TEST_F(GasvaleFormTest, AReportThatMeetsAFullDiskLeavesNoTornOrEmptyLog) {
    TGasvaleForm form;
    WriteFile("GasvaleWizards.log", "earlier report\r\n");
    {
        // Writes past 40 bytes fail here. The 16-byte earlier report plus at least the 52 bytes of
        // the dash line cannot fit, and neither can a new file of 52 bytes or more. So both
        // appends return false, the old file keeps its text and no new file is left.
        testing_support::ScopedFileSizeLimit full(40);
        EXPECT_FALSE(form.AppendReport(Path("GasvaleWizards.log")));
        EXPECT_FALSE(form.AppendReport(Path("new.log")));
    }
    // The limit has ended with its scope, so these reads and the next append see an unrestricted
    // disk.
    EXPECT_EQ(ReadFile("GasvaleWizards.log"), "earlier report\r\n");
    EXPECT_FALSE(QFile::exists(Path("new.log")));
    // Room again: the whole report follows the earlier one.
    EXPECT_TRUE(form.AppendReport(Path("GasvaleWizards.log")));
    EXPECT_TRUE(
        ReadFile("GasvaleWizards.log").startsWith("earlier report\r\n" + QByteArray(50, '-') + "\r\nWritten on "));
}

// Hardware whose probe and pump the test moves.
class TPumpHardware : public THe3_Base {
public:
    bool GetHe3ProbeInserted() override { return Probe; }
    int GetPumpSpeed() override { return Speed; }
    TPumpState GetPumpState() override { return State; }
    // StartPump and StopPump set speed and state together, so the window's next cycle reads a
    // turning or stopped pump.
    void StartPump() override { State = PumpNormalOperation, Speed = 30; }
    void StopPump() override { State = PumpStopped, Speed = 0; }
    bool Probe = true;
    int Speed = 0;
    TPumpState State = PumpStopped;
};

// Pixmaps are compared as images, since QImage has equality.
QImage Shown(const QLabel* label) { return label->pixmap().toImage(); }
QImage Picture(const char* name) { return GasvalePicture(QString::fromLatin1(name)).toImage(); }

// The operator starts the pump, the probe comes out: the window stops the
// pump and its button offers to start it again.
TEST_F(GasvaleFormTest, PumpButtonOffersStartAgainAfterTheAutomaticStop) {
    TGasvaleForm form;
    TPumpHardware* hw = nullptr;
    // The form owns the hardware; hw is a plain pointer that stays valid while the form lives.
    form.Model().HardwareFactory = [&hw](int, int) {
        auto p = std::make_unique<TPumpHardware>();
        hw = p.get();
        return p;
    };
    form.show();
    const auto cycle = [&] {
        for (int i = 0; i < 20; ++i)
            form.Timer1Timer();
    };
    cycle();
    // Pump control needs its permission before a click on the button does anything.
    form.PermissionItem(TGasvaleModel::pmPump)->trigger();
    auto* button = form.findChild<QLabel*>("Image3");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(&form));
    // With the pump stopped the button offers to start it (the ON picture); after the press it
    // shows OFF, and a further cycle keeps it so.
    EXPECT_EQ(Shown(button), Picture("ON_PUMP_BUTTON"));
    // The press is sent straight to the label at (5,5), so no real mouse or focus is needed.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    EXPECT_EQ(hw->State, PumpNormalOperation);
    EXPECT_EQ(Shown(button), Picture("OFF_PUMP_BUTTON"));
    cycle();
    EXPECT_EQ(Shown(button), Picture("OFF_PUMP_BUTTON"));

    // With the probe out, the next cycle stops the pump, logs it, turns the button back to ON and
    // shows the tank valve closed.
    hw->Probe = false;
    cycle();
    EXPECT_EQ(hw->State, PumpStopped);
    EXPECT_TRUE(form.Model().LogLines().last().endsWith(" --- Probe OUT - Shutting down Pump ---"));
    EXPECT_EQ(Shown(button), Picture("ON_PUMP_BUTTON"));
    EXPECT_EQ(Shown(form.findChild<QLabel*>("TankValveImage")), Picture("HOR_CLOSED_VALVE"));
}

// A fixed border, centred on the desktop; "View Log" shortens it by the log.
TEST_F(GasvaleFormTest, FixedSizeCentredOnTheDesktop) {
    TGasvaleForm form;
    form.show();
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.size(), form.minimumSize());
    // The central widget has a fixed 404 by 429 size, and the window's minimum and maximum are
    // equal.
    EXPECT_EQ(form.centralWidget()->size(), QSize(404, 429));
    const QRect desktop = form.screen()->availableGeometry();
    // A one-pixel slack allows for rounding when the frame is centred on odd sizes.
    EXPECT_LE((form.frameGeometry().center() - desktop.center()).manhattanLength(), 1);
    const int withLog = form.height();
    QAction* viewLog = nullptr;
    for (QAction* a : form.findChildren<QAction*>())
        if (a->text() == "View Log")
            viewLog = a;
    ASSERT_NE(viewLog, nullptr);
    // "View Log" starts checked; triggering it unchecks it and takes exactly the log viewer's
    // height off the window, which stays fixed in size.
    viewLog->trigger();
    EXPECT_FALSE(viewLog->isChecked());
    EXPECT_EQ(form.height(), withLog - form.LogViewer()->height());
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
}

// The printed report: the log view's font at 14 points, a bold title and
// every blank kept.
TEST_F(GasvaleFormTest, PrintedReportInTheLogViewsFont) {
    TGasvaleForm form;
    // The viewer is at 9 points, while the report must use the same family at 14 points.
    form.LogViewer()->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 9));
    // Two spaces and angle brackets check that the printed line keeps every blank and shows "<b>"
    // as text rather than markup.
    form.Model().LogMessage(QStringLiteral("a  <b>"), true);
    const std::unique_ptr<QTextDocument> doc = form.ReportDocument();
    const QStringList lines = doc->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6 + form.Model().LogLines().size());
    EXPECT_EQ(lines[4], "       Veltrane Gasvale Log");
    EXPECT_EQ(lines.last(), "         a  <b>");
    // Only the title (block 4) and the last log line are checked: both have the family at 14
    // points, and only the title is bold.
    for (int block : {4, int(lines.size()) - 1}) {
        const QTextCharFormat format = doc->findBlockByNumber(block).begin().fragment().charFormat();
        EXPECT_EQ(format.font().family(), form.LogViewer()->font().family()) << block;
        EXPECT_EQ(format.font().pointSize(), 14) << block;
        EXPECT_EQ(format.font().bold(), block == 4) << block;
    }
}

// Answers the window's value pop-up with an entry and a button.
class TPopUpAnswers : public TAnsweringModalUi {
public:
    int ExecDialog(QDialog& dialog) override {
        // A dialog of any other type makes the reference cast throw std::bad_cast, failing the
        // test.
        auto& box = dynamic_cast<TPopUpEditBox&>(dialog);
        Titles << box.windowTitle();
        Values << box.Edit1->text();
        // An empty Entry closes the box with Button2; otherwise the entry is typed and Button1
        // pressed, and the box's own result is returned.
        if (Entry.isEmpty()) {
            box.Button2->click();
        } else {
            box.Edit1->setText(Entry);
            box.Button1->click();
        }
        return box.result();
    }
    QStringList Titles, Values;
    QString Entry;
};

TEST_F(GasvaleFormTest, ValuePopUpsFromLabelsAndTheSetPointMenu) {
    TPopUpAnswers answers;
    // These answers take the fixture's place for this test's dialogs.
    ui::ScopedModalUi scoped(answers);
    auto owned = std::make_unique<THe3_Sim>();
    THe3_Sim* sim = owned.get();
    // The hardware is set before the form is built, and sim is kept to read back what the pop-ups
    // wrote; the fixture's TearDown resets it.
    gasvale::SetTheHe3Hardware(std::move(owned));
    TGasvaleForm form;
    form.Timer1()->start(50);

    // The menu's items follow the set-point permission.
    QMenu* menu = form.PopupMenu1();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Set Point");
    EXPECT_EQ(menu->actions()[1]->text(), "Excitation Volts");
    // aboutToShow is emitted by hand so the menu updates its items without opening; without
    // set-point permission "Set Point" is disabled.
    emit menu->aboutToShow();
    EXPECT_FALSE(menu->actions()[0]->isEnabled());

    // A double click without permission is refused.
    auto* heater = form.findChild<QLabel*>("He3HtrCurrentLabel");
    ASSERT_NE(heater, nullptr);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    // Without permission the double click only gives the refusal text; no pop-up is opened, so no
    // title is recorded.
    QApplication::sendEvent(heater, &doubleClick);
    EXPECT_EQ(answers.Texts, QStringList{"Manual control is DISABLED."});
    EXPECT_TRUE(answers.Titles.isEmpty());

    QAction* allow = form.PermissionItem(TGasvaleModel::pmSetPoints);
    allow->trigger();
    EXPECT_TRUE(allow->isChecked());
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions()[0]->isEnabled() && menu->actions()[1]->isEnabled());

    answers.Entry = "0.45";
    menu->actions()[0]->trigger();
    EXPECT_EQ(answers.Titles.last(), "He3 Temperature Set Point");
    // 0.45 lies within 0.3 to 5, so it is written and PID control is enabled.
    EXPECT_DOUBLE_EQ(sim->GetHe3TempSetPoint(), 0.45);
    EXPECT_TRUE(sim->GetHe3PIDEnabled());
    EXPECT_TRUE(form.Timer1()->isActive()) << "acquisition goes on after the pop-up";

    answers.Entry = "2500";
    QApplication::sendEvent(heater, &doubleClick);
    EXPECT_EQ(answers.Titles.last(), "He3 Heater Current (uA)");
    // The entry is in uA: 2500 reaches the hardware as 2.5, and setting a heater current turns PID
    // off.
    EXPECT_FLOAT_EQ(sim->GetHe3HeaterCurrent(), 2.5f);
    EXPECT_FALSE(sim->GetHe3PIDEnabled());

    // Out of limits: the pop-up's own error, nothing written.
    answers.Entry = "7";
    answers.Texts.clear();
    // 7 is above 5, so the pop-up shows its range error through the modal UI and the set point
    // stays at 0.45.
    menu->actions()[0]->trigger();
    EXPECT_EQ(answers.Texts, QStringList{"Please enter a floating point value between 0.3 and 5"});
    EXPECT_DOUBLE_EQ(sim->GetHe3TempSetPoint(), 0.45);

    // Withdrawn: the check mark follows the model.
    allow->trigger();
    EXPECT_FALSE(allow->isChecked());
}

// No registry, then a damaged one: the window starts on its defaults.
TEST(GasvaleFormDefaultsTest, MissingOrDamagedRegistryGivesTheDefaults) {
    // Two passes: no hive file at all, then a file of garbage bytes; the file is removed again at
    // the end so no later test reads it.
    for (const QByteArray& hive : {QByteArray(), QByteArray("\x01\x02 not a hive\n[[[\n")}) {
        QFile::remove(platform::RegistryRoot() + "/HKLM.hive");
        if (!hive.isEmpty()) {
            QDir().mkpath(platform::RegistryRoot());
            QFile f(platform::RegistryRoot() + "/HKLM.hive");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(hive);
        }
        TGasvaleForm form;
        // The defaults are a folder under the home directory, running state -1, hardware type 1
        // and debug off. No tick has run, so the log still ends with the initializing line.
        EXPECT_EQ(form.OptionDir, QDir::homePath() + "/ZvKyro/Quelvo");
        EXPECT_EQ(gasvale::ReadRunningState(), -1);
        EXPECT_EQ(gasvale::ReadHardwareType(), 1);
        EXPECT_FALSE(gasvale::ReadDebugFlag());
        EXPECT_TRUE(form.Model().LogLines().last().endsWith(" Please wait while initializing hardware ..."));
    }
    QFile::remove(platform::RegistryRoot() + "/HKLM.hive");
}

TEST_F(GasvaleFormTest, WizardWithoutZVScriptingIniIsNotRunAndLeavesTheMenusUsable) {
    TGasvaleForm form;
    form.PermissionItem(TGasvaleModel::pmValves)->trigger();
    // RunWizard withdraws manual permissions before it checks for ZVScripting.ini. Without that
    // file it logs the reason, runs nothing and leaves the menus enabled.
    form.RunWizard(1);
    EXPECT_TRUE(
        form.Model().LogLines().last().endsWith(" Wizard not run: no script extension listed in ZVScripting.ini"));
    EXPECT_FALSE(form.Model().WizardRunning);
    EXPECT_TRUE(form.WizardsMenu()->isEnabled());
    EXPECT_TRUE(form.PermissionItem(TGasvaleModel::pmValves)->isEnabled());
    EXPECT_FALSE(form.PermissionItem(TGasvaleModel::pmValves)->isChecked()) << "a wizard start withdraws it";
}

// The console asks from its own process over the session bus.
TEST_F(GasvaleFormTest, ProgramAnswersTheWizardQueryFromAnotherProcess) {
    QProcess gasvale;
    gasvale.setWorkingDirectory(m_dir.path());
    gasvale.setProcessChannelMode(QProcess::ForwardedChannels);
    // The real binary starts in the test folder and forwards its output to the test's.
    gasvale.start(testing_support::ProgramBinDir() + "/gasvale", {});
    ASSERT_TRUE(gasvale.waitForStarted());
    const platform::WindowHandle window = AwaitProgramWindow();
    ASSERT_FALSE(window.IsNull());
    // A query with 1 is answered 1 and one with 2 is answered 0, and the program keeps running
    // after both.
    const auto one = platform::SendMessage(window, WM_WIZARD_QUERY, 1, 0, testing_support::kPeerDeadlineMs);
    ASSERT_TRUE(one.Ok) << one.Error.toStdString();
    EXPECT_EQ(one.Result, 1);
    const auto two = platform::SendMessage(window, WM_WIZARD_QUERY, 2, 0, testing_support::kPeerDeadlineMs);
    ASSERT_TRUE(two.Ok);
    EXPECT_EQ(two.Result, 0);
    EXPECT_EQ(gasvale.state(), QProcess::Running);
    // The program is killed and awaited so that it does not outlive the test.
    gasvale.kill();
    gasvale.waitForFinished();
}

// A logout, Ctrl+C or a closed terminal ends the program as File > Exit does:
// its report is written and it exits normally.
TEST_F(GasvaleFormTest, ASignalClosesTheProgramAndWritesItsReport) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The log is removed first, so the report found afterwards was written by this run.
        QFile::remove(Path("GasvaleWizards.log"));
        QProcess gasvale;
        gasvale.setWorkingDirectory(m_dir.path());
        gasvale.setProcessChannelMode(QProcess::ForwardedChannels);
        gasvale.start(testing_support::ProgramBinDir() + "/gasvale", {});
        ASSERT_TRUE(gasvale.waitForStarted());
        ASSERT_FALSE(AwaitProgramWindow().IsNull());
        // The program must end in time on this one signal, with a normal exit and code 0, and must
        // have written its report as File > Exit would.
        ASSERT_TRUE(testing_support::SignalAndAwaitEnd(gasvale, signal));
        EXPECT_EQ(gasvale.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gasvale.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(ReadFile("GasvaleWizards.log")).contains(" --- Gasvale starting ---"));
    }
}

} // namespace
