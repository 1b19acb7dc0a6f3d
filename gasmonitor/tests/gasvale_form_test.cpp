#include "gasmonitor/gasvale_form.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "he3hardware/he3_sim.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>

namespace {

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
    // Handles events until the condition holds (the acquisition runs on real timers).
    static bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return condition();
    }
};

TEST_F(GasvaleFormTest, StartsOnTheSimulatorAndWritesTheReportOnClose)
{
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
    ASSERT_TRUE(WaitFor([&] { return form.Model().m_bRefreshRunning; }));
    const QStringList log = form.Model().LogLines();
    ASSERT_GE(log.size(), 3);
    EXPECT_TRUE(log[0].endsWith(" --- Gasvale starting ---"));
    EXPECT_TRUE(log[1].endsWith(" Please wait while initializing hardware ..."));
    EXPECT_TRUE(log[2].endsWith(" Done initializing"));
    EXPECT_TRUE(form.LogViewer()->toPlainText().endsWith(" Done initializing"));

    // Refused while a wizard runs: nothing written.
    form.Model().WizardRunning = true;
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(QFile::exists(Path("GasvaleWizards.log")));
    EXPECT_EQ(modalUi.Texts.value(0), "A Wizard is running. Please stop it before closing the application");
    form.Model().WizardRunning = false;
    EXPECT_TRUE(form.close());
    const QString report = QString::fromUtf8(ReadFile("GasvaleWizards.log"));
    EXPECT_TRUE(report.startsWith(QString(50, '-') + "\r\nWritten on ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith(" Done initializing\r\n"));
}

// The console asks from its own process over the session bus.
TEST_F(GasvaleFormTest, ProgramAnswersTheWizardQueryFromAnotherProcess)
{
    QProcess gasvale;
    gasvale.setWorkingDirectory(m_dir.path());
    gasvale.setProcessChannelMode(QProcess::ForwardedChannels);
    gasvale.start(testing_support::ProgramBinDir() + "/gasvale", {});
    ASSERT_TRUE(gasvale.waitForStarted());
    platform::WindowHandle window;
    ASSERT_TRUE(WaitFor([&] {
        window = platform::FindWindowByCaption(kCaption, 200);
        return !window.IsNull();
    }));
    const auto one = platform::SendMessage(window, WM_WIZARD_QUERY, 1, 0);
    ASSERT_TRUE(one.Ok) << one.Error.toStdString();
    EXPECT_EQ(one.Result, 1);
    const auto two = platform::SendMessage(window, WM_WIZARD_QUERY, 2, 0);
    ASSERT_TRUE(two.Ok);
    EXPECT_EQ(two.Result, 0);
    EXPECT_EQ(gasvale.state(), QProcess::Running);
    gasvale.kill();
    gasvale.waitForFinished();
}

} // namespace
