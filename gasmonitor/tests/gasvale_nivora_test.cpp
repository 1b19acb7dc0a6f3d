#include "gasmonitor/gasvale_model.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "he3hardware/he3_can2.h"
#include "he3hardware/he3_nivora_sim.h"
#include "hostlink/tessaro_interface.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/errors.h"
#include "platform/program_path.h"
#include "platform/registry.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace {

using testing_support::TessaroStandin;

// Hardware whose heartbeat and system temperature the test sets.
class THostedHardware : public THe3_Base {
public:
    void StrobeHeartbeat() override {
        if (FailHeartbeat)
            throw EOleSysError(QStringLiteral("host gone"));
    }
    double SystemTemperature() override { return Kelvin; }
    bool FailHeartbeat = false;
    double Kelvin = 4.2;
};

class GasvaleNivoraTest : public GasmonitorFixture {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        hostlink::gasmonitor::ReleaseHost();
        model.HardwareFactory = [this](int, int) {
            auto hw = std::make_unique<THostedHardware>();
            fake = hw.get();
            return hw;
        };
    }
    void TearDown() override {
        hostlink::gasmonitor::ReleaseHost();
        platform::SetProgramFilePathForTests(QString());
        GasmonitorFixture::TearDown();
    }
    void RunFromNivoraInstall() {
        platform::SetProgramFilePathForTests(QDir::homePath() + QStringLiteral("/ZVNIVORA/quelvo/GASVALE"));
    }
    void Cycles(int n) {
        for (int i = 0; i < 20 * n; ++i)
            model.Tick();
    }

    TGasvaleModel model;
    THostedHardware* fake = nullptr;
};

TEST_F(GasvaleNivoraTest, TheProgramsPathDecidesTheHostModel) {
    WriteFile("opt.ini", "[System]\r\nHardwareType=SIM\r\n");
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
    reg.WriteString("ConfigurationFile", Path("opt.ini"));

    platform::SetProgramFilePathForTests(QDir::homePath() + QStringLiteral("/ZvNivora/Quelvo/cryostan"));
    model.Activate();
    EXPECT_EQ(model.m_iTessaroType, 1);
    EXPECT_EQ(model.m_iHardwareType, 0);
    EXPECT_FALSE(model.FatalError);

    // The Nivora installation (any case) needs the host application.
    RunFromNivoraInstall();
    model.Activate();
    EXPECT_EQ(model.m_iTessaroType, 2);
    EXPECT_TRUE(model.FatalError);
    EXPECT_EQ(model.FatalMessage, "Gasvale.exe requires Nivora Tessaro to be running.");

    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    TGasvaleModel connected;
    connected.Activate();
    EXPECT_EQ(connected.m_iTessaroType, 2);
    EXPECT_FALSE(connected.FatalError);
    EXPECT_FALSE(hostlink::HostAutomation().IsEmpty());
}

// The program itself, installed where the Nivora installation keeps it and
// started without the host application: the message before anything else.
TEST_F(GasvaleNivoraTest, ProgramInTheNivoraInstallationNeedsTheHost) {
    const QString home = Path("home");
    const QString program = home + "/ZvNivora/Quelvo/gasvale";
    ASSERT_TRUE(QDir().mkpath(home + "/ZvNivora/Quelvo"));
    ASSERT_TRUE(QFile::copy(testing_support::ProgramBinDir() + "/gasvale", program));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_LOGGING_RULES", "quelvo.messagebox.info=true");
    QProcess gasvale;
    gasvale.setProcessEnvironment(env);
    gasvale.setWorkingDirectory(m_dir.path());
    gasvale.start(program, {});
    ASSERT_TRUE(gasvale.waitForStarted(10000));
    const QByteArray message = "Gasvale.exe requires Nivora Tessaro to be running.";
    QByteArray err;
    QDeadlineTimer deadline(30000);
    while (!err.contains(message) && !deadline.hasExpired() && gasvale.state() == QProcess::Running) {
        gasvale.waitForReadyRead(200);
        err += gasvale.readAllStandardError();
    }
    EXPECT_TRUE(err.contains(message)) << err.toStdString();
    gasvale.kill();
    gasvale.waitForFinished(10000);
}

TEST_F(GasvaleNivoraTest, BackEndByHardwareTypeAndHostModel) {
    EXPECT_TRUE(dynamic_cast<THe3_Sim*>(gasvale::CreateHe3Hardware(0, 1).get()));
    EXPECT_FALSE(dynamic_cast<THe3_NivoraSim*>(gasvale::CreateHe3Hardware(0, 1).get()));
    EXPECT_EQ(gasvale::CreateHe3Hardware(3, 1), nullptr);
    EXPECT_TRUE(dynamic_cast<THe3_NivoraSim*>(gasvale::CreateHe3Hardware(0, 2).get()));
    for (int type : {1, 2, 3})
        EXPECT_TRUE(dynamic_cast<THe3_CAN2*>(gasvale::CreateHe3Hardware(type, 2).get())) << type;
}

TEST_F(GasvaleNivoraTest, RepeatedHeartbeatFailuresReconnectTheHost) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(hostlink::gasmonitor::ConnectNivoraHost());
    model.m_iTessaroType = 2;
    Cycles(2); // the first heartbeat comes before the first temperature: one count, then none
    EXPECT_EQ(model.m_iTessaroError, 0);

    // The host goes away: failures count per cycle, the label says so, nothing is logged.
    host.Stop();
    fake->FailHeartbeat = true;
    const int logged = int(model.LogLines().size());
    Cycles(2);
    EXPECT_EQ(model.m_iTessaroError, 2);
    EXPECT_EQ(model.HardwareErrorText(), "Tessaro OLE Interface Error");
    const qint64 before = clock.MonotonicMs();
    Cycles(3); // the fifth failure: release, 2 s, connect again (which fails here)
    EXPECT_EQ(clock.MonotonicMs() - before, 2000);
    EXPECT_EQ(model.m_iTessaroError, 0);
    EXPECT_TRUE(hostlink::HostAutomation().IsEmpty());
    EXPECT_EQ(model.LogLines().size(), logged);

    // Back again: the next reconnection finds it.
    TessaroStandin again(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(again.Started());
    Cycles(5);
    EXPECT_FALSE(hostlink::HostAutomation().IsEmpty());

    // A system temperature of exactly 0 K counts as a failure too; a reading resets the count.
    fake->FailHeartbeat = false;
    fake->Kelvin = 0;
    Cycles(3); // step 0 sees the temperature of the cycle before
    EXPECT_EQ(model.m_iTessaroError, 2);
    fake->Kelvin = 4.2;
    Cycles(2);
    EXPECT_EQ(model.m_iTessaroError, 0);
}

// The KYRO model neither counts nor reconnects; it logs each failed reading.
TEST_F(GasvaleNivoraTest, KyroModelLogsInsteadOfCounting) {
    model.Tick();
    fake->FailHeartbeat = true;
    Cycles(6);
    EXPECT_EQ(model.m_iTessaroError, 0);
    EXPECT_EQ(clock.MonotonicMs(), 0);
    EXPECT_EQ(model.LogLines().filter(" Hardware Interface Error").size(), 6);
}

} // namespace
