// Spinbench's window, offscreen, over the real pump drivers and serial
// library against the pump controller stand-in.

#include "he3hardware/turbex_binding.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "pumppanel/pie_gauge.h"
#include "pumppanel/pump_front_panel.h"
#include "pumppanel/pump_password.h"
#include "standins/pumps/testing/pump_standin_process.h"
#include "widgets/application.h"
#include "widgets/popup_edit_box.h"
#include "widgets/testing/fake_modal_ui.h"
#include "widgets/window_caption.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testing_support::TPumpStandin;
using testing_support::TPumpTestInstall;

// The password accepted while no hash is stored; the prompts type it unless a test assigns
// password otherwise.
const char* const kDefaultPassword = "spinbench";

// Builds the expected frame as spaced hex: the bytes 02 80, each byte of text, a 03 byte, then the
// check characters; Navigator("00011", "B3") gives "02 80 30 30 30 31 31 03 42 33". b holds a
// space, two digits and the terminating NUL.
std::string Navigator(const std::string& text, const std::string& check) {
    std::string hex = "02 80";
    char b[4];
    for (unsigned char c : text + "\x03" + check) {
        std::snprintf(b, sizeof b, " %02X", unsigned(c));
        hex += b;
    }
    return hex;
}

class FrontPanelTest : public ::testing::Test {
protected:
    FrontPanelTest() {
        // Resets the once-per-run password acceptance and the termination flag, so no test
        // inherits another's.
        ResetPumpPasswordAccepted();
        ui::ResetApplicationTerminated();
        // Every modal dialog is taken to be the password box: the script counts the prompt, types
        // the current password and presses Button1, so a test changes the answer by assigning
        // password before the click.
        modal.Script = [this](QDialog& dialog) {
            ++prompts;
            auto& box = static_cast<TPopUpEditBox&>(dialog);
            box.Edit1->setText(password);
            box.Button1->click();
        };
    }
    ~FrontPanelTest() override {
        // The panel is destroyed before the library is unloaded, so the pump it holds is released
        // while the library is still loaded.
        panel.reset();
        UnloadPumpLibrary();
    }
    // Must run before Open: the panel reads the controller type, installation key and serial
    // settings when built, and a test that opens without them takes the missing-installation path.
    void Start(const std::string& protocol, const QString& controllerType,
               int answerWaitMs = TPumpTestInstall::kAnswerWaitMs) {
        standin = std::make_unique<TPumpStandin>(protocol);
        ASSERT_TRUE(standin->Ok());
        install.WriteControllerType(controllerType);
        install.WriteInstallationKey();
        install.WriteTurbexIni(standin->SlavePath(), false, answerWaitMs);
    }
    void Open() { panel = std::make_unique<TPumpFrontPanel>(); }
    // One timer tick and the status message it posts.
    void Tick() {
        // Moves the manual clock 10.5 s on before the tick.
        clock.Advance(10500);
        panel->Timer1Timer();
        // Delivers the posted status message now, so the readings are in the widgets when Tick
        // returns.
        QCoreApplication::sendPostedEvents();
    }
    // Frames other than the reads the library's polling threads repeat.
    std::vector<std::string> Commands() {
        // An empty result means the panel itself wrote nothing since the last ClearFrames.
        std::vector<std::string> out;
        for (const std::string& f : standin->Frames())
            if (f != "47 B9" && f != "4A B6" && f != "4B B5")
                out.push_back(f);
        return out;
    }
    bool Sent(const std::string& frame) {
        const auto frames = standin->Frames();
        // True when the frame was sent at any point since the standin started or was last cleared.
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    }

    TPumpTestInstall install;
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    FakeModalUi modal;
    QString password = kDefaultPassword;
    int prompts = 0;
    std::unique_ptr<TPumpStandin> standin;
    std::unique_ptr<TPumpFrontPanel> panel;
};

TEST_F(FrontPanelTest, V70StartAndStopBehindThePassword) {
    Start("v70", "V70");
    Open();
    EXPECT_EQ(panel->windowTitle(), "Spinbench 2.0");
    EXPECT_EQ(panel->SetSpeedEditBox->text(), "75");
    EXPECT_TRUE(panel->StartButton->isEnabled());
    EXPECT_TRUE(panel->StartButton->isDefault());
    EXPECT_FALSE(panel->StopButton->isEnabled());

    // A wrong entry: the prompt appears but no start frame goes out and no acceptance is kept, so
    // the next click asks again.
    password = "wrong-one";
    panel->StartButton->click();
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(Sent("41 BF"));
    password = kDefaultPassword;
    panel->StartButton->click();
    EXPECT_EQ(prompts, 2);
    // Accepted: the start frame is sent and Stop is enabled.
    EXPECT_TRUE(Sent("41 BF"));
    EXPECT_TRUE(panel->StopButton->isEnabled());

    panel->StopButton->click();
    EXPECT_EQ(prompts, 2); // asked once per run
    EXPECT_TRUE(Sent("42 BE"));
}

TEST_F(FrontPanelTest, V81StartAndStopFrames) {
    Start("v81", "V81");
    Open();
    panel->StartButton->click();
    panel->StopButton->click();
    // Both frames are checked by presence only, not by order.
    EXPECT_TRUE(Sent(Navigator("00011", "B3")));
    EXPECT_TRUE(Sent(Navigator("00010", "B2")));
}

TEST_F(FrontPanelTest, ReadingsFollowThePump) {
    Start("v81", "V81");
    // Readings are set before the panel opens, so the first tick already returns them.
    standin->Control("speed 45");
    standin->Control("temp 31");
    standin->Control("current 700");
    standin->Control("voltage 24");
    Open();
    // Stopped: the reported speed is not shown.
    Tick();
    EXPECT_EQ(panel->SpeedLabel->text(), "0 kRPM");
    EXPECT_EQ(panel->FreqGauge->Progress(), 0);
    // Temperature is shown even while the pump is stopped.
    EXPECT_EQ(panel->TempEditBox->text(), "31");
    EXPECT_EQ(panel->Label5->text(), "Stopped");

    // Narrow: the main controls and the whole caption, nothing of the details.
    const auto narrow = [this] {
        // The narrow window still covers GroupBox5 with a 12-pixel margin and fits the whole
        // caption, while the detail groups stay hidden.
        EXPECT_GE(panel->width(), panel->GroupBox5->x() + panel->GroupBox5->width() + 12);
        EXPECT_GE(panel->width(), ui::CaptionFitWidth(QStringLiteral("Spinbench 2.0")));
        EXPECT_TRUE(panel->GroupBox1->isHidden());
        EXPECT_TRUE(panel->GroupBox3->isHidden());
    };
    narrow();

    // run makes the controller report a running pump, so the next tick shows Normal.
    standin->Control("run");
    panel->Details->click();
    // Details widens the window to exactly the right edge of GroupBox1 plus the same 12-pixel
    // margin.
    EXPECT_EQ(panel->width(), panel->GroupBox1->x() + panel->GroupBox1->width() + 12);
    EXPECT_FALSE(panel->GroupBox1->isHidden());
    EXPECT_FALSE(panel->GroupBox3->isHidden());
    Tick();
    EXPECT_EQ(panel->Label5->text(), "Normal");
    EXPECT_EQ(panel->SpeedLabel->text(), "45 kRPM");
    EXPECT_EQ(panel->FreqGauge->Progress(), 45);
    EXPECT_EQ(panel->CurrentEditBox->text(), "700");
    // 700 and 24 give 16.8, which equals 700 × 24 / 1000.
    EXPECT_EQ(panel->PowerEditBox->text(), "16.8");
    panel->Details->click();
    narrow();
}

TEST_F(FrontPanelTest, OKWritesAChangedSpeedOnly) {
    Start("v70", "V70");
    Open();
    // Only frames after this point count: OK with no edits leaves Commands empty.
    standin->ClearFrames();
    panel->OK->click();
    EXPECT_TRUE(Commands().empty());

    panel->Details->click();
    panel->SetSpeedEditBox->setText("100");
    // setText alone does not emit textEdited; the emit plays the operator's typing, which marks
    // the box modified.
    emit panel->SetSpeedEditBox->textEdited("100");
    EXPECT_TRUE(panel->OK->isDefault());
    panel->OK->click();
    EXPECT_NE(standin->Control("state").find("setspeed 75"), std::string::npos);
    EXPECT_TRUE(Sent("47 B9")); // read-modify-write of the settings
    EXPECT_EQ(panel->SetSpeedEditBox->text(), "100");

    // No integer: the conversion error, and nothing is written.
    standin->ClearFrames();
    // Text holding no integer: OK shows the conversion error's message through the modal UI and
    // writes nothing.
    panel->SetSpeedEditBox->setText("fast");
    emit panel->SetSpeedEditBox->textEdited("fast");
    panel->OK->click();
    EXPECT_TRUE(Commands().empty());
    ASSERT_FALSE(modal.Messages.isEmpty());
    EXPECT_EQ(modal.Messages.back(), "'fast' is not a valid integer value.");
}

TEST_F(FrontPanelTest, PumpFailureShowsTheErrorLabelAndOffersBothButtons) {
    Start("v81", "V81", TPumpTestInstall::kSilentPumpWaitMs);
    // fail on makes the controller report a failure before the first tick.
    standin->Control("fail on");
    Open();
    Tick();
    EXPECT_FALSE(panel->ErrorLabel->isHidden());
    EXPECT_TRUE(panel->Label5->isHidden());
    EXPECT_EQ(panel->ErrorLabel->text(), "Pump Failure");
    EXPECT_TRUE(panel->StartButton->isEnabled());
    EXPECT_TRUE(panel->StopButton->isEnabled());
    EXPECT_TRUE(panel->StopButton->isDefault());

    standin->Control("fail off");
    // Failure cleared and the controller silenced: the next tick shows No Response instead.
    standin->Control("mode silent");
    Tick();
    EXPECT_EQ(panel->ErrorLabel->text(), "No Response");
}

TEST_F(FrontPanelTest, WithoutTheLibraryThePanelRunsOnComFailure) {
    // The installation key points at a folder without the library: one message, no termination,
    // and the ticks report Com Failure.
    install.WriteInstallationKey(install.Path()); // a folder without the library
    Open();
    EXPECT_EQ(modal.Messages, QStringList{"Turbex.dll could not be loaded."});
    EXPECT_FALSE(ui::ApplicationTerminated());
    Tick();
    EXPECT_FALSE(panel->ErrorLabel->isHidden());
    EXPECT_EQ(panel->ErrorLabel->text(), "Com Failure");
}

TEST_F(FrontPanelTest, WithoutTheInstallationKeyTheProgramEnds) {
    // Without Start there is no installation key: creation fails, the program is marked terminated
    // and all three pump buttons are off.
    Open();
    EXPECT_EQ(modal.Messages, QStringList{"Quelvo not properly installed. He3 Registry section missing."});
    EXPECT_TRUE(ui::ApplicationTerminated());
    EXPECT_FALSE(panel->OK->isEnabled());
    EXPECT_FALSE(panel->StartButton->isEnabled());
    EXPECT_FALSE(panel->StopButton->isEnabled());
}

// A logout, Ctrl+C or a closed terminal closes the panel: the program ends
// normally, releasing its pump and the serial library on the way out, where
// the signal's default would kill it in the middle of an exchange.
class FrontPanelSignalTest : public FrontPanelTest, public ::testing::WithParamInterface<int> {};

TEST_P(FrontPanelSignalTest, ASignalClosesTheProgram) {
    Start("v70", "V70");
    // The program runs as its own process with the test installation's environment, so the signal
    // reaches it and not the test.
    QProcess spinbench;
    spinbench.setProcessEnvironment(install.Environment());
    spinbench.setProcessChannelMode(QProcess::ForwardedChannels);
    spinbench.start(testing_support::ProgramBinDir() + "/spinbench", {});
    ASSERT_TRUE(spinbench.waitForStarted(10000));
    // The panel runs once its library polls the pump.
    QDeadlineTimer deadline(60000);
    // Waits up to 60 s for the first frame in 100 ms steps, stopping early if the process ends.
    while (standin->Frames().empty() && !deadline.hasExpired() && spinbench.state() == QProcess::Running)
        spinbench.waitForFinished(100);
    ASSERT_FALSE(standin->Frames().empty());
    // Sends the parameter's signal and waits for the end; a normal exit with code 0 shows an
    // orderly shutdown.
    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(spinbench, GetParam()));
    EXPECT_EQ(spinbench.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(spinbench.exitCode(), 0);
}

// Runs once for each of SIGTERM, SIGINT and SIGHUP.
INSTANTIATE_TEST_SUITE_P(TerminationSignals, FrontPanelSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// ---- the password setting ------------------------------------------------------

TEST_F(FrontPanelTest, SetPasswordStoresOnlyAHash) {
    QByteArray errors;
    // Runs the program with --set-password, feeds the entry and its confirmation on stdin, closes
    // stdin, waits up to 20 s and returns the exit code, keeping stderr in errors.
    const auto run = [this, &errors](const QByteArray& input) {
        QProcess p;
        p.setProcessEnvironment(install.Environment());
        p.start(testing_support::ProgramBinDir() + "/spinbench", {"--set-password"});
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(20000);
        errors = p.readAllStandardError();
        return p.exitCode();
    };
    // An uninstalled machine stays uninstalled: the next start must still say so.
    EXPECT_NE(run("new-secret\nnew-secret\n"), 0);
    // No installation key yet: the command fails with the installation message and leaves the key
    // uncreated.
    EXPECT_TRUE(errors.contains("Quelvo not properly installed. He3 Registry section missing.")) << errors.data();
    EXPECT_FALSE(
        platform::TRegistry(platform::RegHive::LocalMachine).OpenKeyReadOnly("SOFTWARE\\Veltrane\\He3\\Configuration"));

    install.WriteInstallationKey();
    // Nothing stored: the default is accepted and an entry one character shorter refused.
    EXPECT_EQ(VerifyPumpPassword(kDefaultPassword), TPasswordCheck::Accepted);
    EXPECT_EQ(VerifyPumpPassword("spinbenc"), TPasswordCheck::Refused);

    // Four characters is below the minimum of five, and differing entries fail too; neither
    // stores, so the default still works.
    EXPECT_NE(run("four\nfour\n"), 0);
    EXPECT_NE(run("new-secret\nother-secret\n"), 0);
    EXPECT_EQ(VerifyPumpPassword(kDefaultPassword), TPasswordCheck::Accepted);

    // Success stores only a hash in the $y$ form that does not contain the password text, and the
    // new password replaces the default.
    ASSERT_EQ(run("new-secret\nnew-secret\n"), 0);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\Veltrane\\He3\\Configuration"));
    const QString stored = reg.ReadString("PumpPasswordHash");
    EXPECT_TRUE(stored.startsWith("$y$"));
    EXPECT_FALSE(stored.contains("new-secret"));
    EXPECT_EQ(VerifyPumpPassword("new-secret"), TPasswordCheck::Accepted);
    EXPECT_EQ(VerifyPumpPassword(kDefaultPassword), TPasswordCheck::Refused);
}

TEST_F(FrontPanelTest, PasswordSettingThatIsNoHashRefusesEveryEntry) {
    Start("v70", "V70");
    // A plain string that is no hash, then an integer value: both make every check SettingInvalid
    // instead of falling back to the default.
    for (const auto& value : {platform::RegValue{platform::RegValueType::String, "spinbench", 0, {}},
                              platform::RegValue{platform::RegValueType::Integer, {}, 7, {}}}) {
        platform::RegistryStore(platform::RegHive::LocalMachine)
            .WriteValue("SOFTWARE\\Veltrane\\He3\\Configuration", "PumpPasswordHash", value);
        EXPECT_EQ(VerifyPumpPassword(kDefaultPassword), TPasswordCheck::SettingInvalid);
    }
    Open();
    // At the panel the same setting refuses the gate: no start frame, a message mentioning the
    // password, and no acceptance kept.
    panel->StartButton->click();
    EXPECT_FALSE(Sent("41 BF"));
    ASSERT_FALSE(modal.Messages.isEmpty());
    EXPECT_TRUE(modal.Messages.back().contains("password"));
    EXPECT_FALSE(PumpPasswordAccepted());
}

} // namespace
