#include "hostlink/kyrocomm.h"
#include "hostlink/kyrocomm_sim.h"
#include "platform/clock.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class HostLibrarySimulator : public ::testing::Test {
protected:
    void SetUp() override {
        kyrocomm::FreeHostLibrary();
        kyrocomm::BindHostLibrary(QString());
        m_lockCell = kyrocomm::HostEntryPoints().GetCommunicationMutex;
        kyrocomm::SelectHostLink(true);
        kyrocomm_sim::SetSimulatorFolder(m_dir.path());
    }
    void TearDown() override {
        kyrocomm_sim::DestroySimulator();
        kyrocomm::FreeHostLibrary();
    }

    QString Send(const char* command, int device = 15) {
        char reply[512];
        int length = -1, host = -1;
        char error[64];
        const int bus = kyrocomm::HostEntryPoints().GpibSend(device, command, int(strlen(command)), reply,
                                                             sizeof reply, &length, &host, error, sizeof error, 0,
                                                             1000);
        EXPECT_EQ(bus, 0);
        EXPECT_EQ(host, 0);
        return QString::fromLatin1(reply, length);
    }

    platform::ManualClock m_clock;
    platform::ScopedClock m_scoped{m_clock};
    QTemporaryDir m_dir;
    kyrocomm::TGetCommunicationMutex m_lockCell = nullptr;
};

TEST_F(HostLibrarySimulator, TakesEightCellsAndLeavesTheLockCells) {
    const auto& cells = kyrocomm::HostEntryPoints();
    EXPECT_EQ(cells.GpibSend, &kyrocomm_sim::SimGpibSend);
    EXPECT_EQ(cells.RegisterForRedirects, &kyrocomm_sim::SimRegisterForRedirects);
    EXPECT_EQ(cells.GetCommunicationMutex, m_lockCell);
    EXPECT_NE(cells.GetCommunicationMutex, nullptr);
}

TEST_F(HostLibrarySimulator, RemembersSettingsAndAnswersThemBack) {
    EXPECT_EQ(Send("temp 4.2 1 0;"), "");
    EXPECT_EQ(Send("TEMP?"), "4.2 1 0;");
    Send("$EXP_SOL 0,1");
    Send("$EXP_SOL -1,0");
    EXPECT_EQ(Send("$EXP_SOL?"), "0,0;");
    Send("MAPDAT 25,6;");
    Send("MAPDAT 26,8;");
    EXPECT_EQ(Send("MAPDAT? 25"), "25,6;");
    Send("$SYSTPF 3,8,10,2.5;");
    EXPECT_EQ(Send("$SYSTPF? 3,8,10;"), "3,8,10,2.5;");
    EXPECT_EQ(Send("NEVERSET?"), "0;");
    EXPECT_EQ(Send(";"), "");
    QFile log(m_dir.filePath("kyrocomm.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(":TEMP?=>4.2 1 0;"));
}

TEST_F(HostLibrarySimulator, MovesTheSampleTowardItsSetPoint) {
    Send("TEMP 290 1 0;");
    m_clock.Advance(60000);
    const QStringList fields = Send("GETDAT? 2,0").chopped(1).split(',');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "2");
    EXPECT_NEAR(fields[2].toDouble(), 299.0, 0.02);
}

TEST_F(HostLibrarySimulator, DeviceNamesComeFromTheIniFile) {
    QFile ini(m_dir.filePath("kyrocomm.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[other]\r\nBRIDGE=DEV7\r\n");
    ini.close();
    EXPECT_EQ(kyrocomm::HostEntryPoints().GetDevice("BRIDGE"), 7);
    EXPECT_EQ(kyrocomm::HostEntryPoints().GetDevice("OTHER"), 15);
}

} // namespace
