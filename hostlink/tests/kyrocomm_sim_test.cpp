/*
 * Runs the in-process simulator behind kyrocomm's entry point table and talks to it through
 * GpibSend, as the host link does. SetUp rebinds the default library, switches the link to the
 * simulator and points its folder at a temporary directory. There the simulator reads kyrocomm.ini
 * and writes kyrocomm.log, and TearDown destroys it and frees the library. A ManualClock installed
 * for the fixture's lifetime drives the simulated temperature, pump, chamber and magnet. Tests
 * advance it explicitly and read the results through GETDAT? and other queries.
 */
#include "hostlink/kyrocomm.h"
#include "hostlink/kyrocomm_sim.h"
#include "platform/clock.h"
#include "platform/testing/hostile_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class HostLibrarySimulator : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        // Freeing first starts from an unbound table. The lock cell is saved from the real library
        // before the simulator takes the other cells.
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
        const int bus = kyrocomm::HostEntryPoints().GpibSend(device, command, int(strlen(command)), reply, sizeof reply,
                                                             &length, &host, error, sizeof error, 0, 1000);
        // Both status outputs must be 0, and the reply is taken as exactly length bytes.
        EXPECT_EQ(bus, 0);
        EXPECT_EQ(host, 0);
        return QString::fromLatin1(reply, length);
    }

    platform::ManualClock m_clock;
    // m_clock is declared first, so it outlives the ScopedClock that installs it for the fixture.
    platform::ScopedClock m_scoped{m_clock};
    QTemporaryDir m_dir;
    kyrocomm::TGetCommunicationMutex m_lockCell = nullptr;
};

TEST_P(HostLibrarySimulator, TakesEightCellsAndLeavesTheLockCells) {
    const auto& cells = kyrocomm::HostEntryPoints();
    EXPECT_EQ(cells.GpibSend, &kyrocomm_sim::SimGpibSend);
    EXPECT_EQ(cells.RegisterForRedirects, &kyrocomm_sim::SimRegisterForRedirects);
    // The lock cells still point into the loaded library, not at the simulator.
    EXPECT_EQ(cells.GetCommunicationMutex, m_lockCell);
    EXPECT_NE(cells.GetCommunicationMutex, nullptr);

    // Freeing the library empties what pointed into it; the simulator stays.
    kyrocomm::FreeHostLibrary();
    EXPECT_EQ(cells.GpibSend, &kyrocomm_sim::SimGpibSend);
    EXPECT_EQ(cells.UnregisterFromRedirects, &kyrocomm_sim::SimUnregisterFromRedirects);
    EXPECT_EQ(cells.GetCommunicationMutex, nullptr);
    EXPECT_EQ(cells.ReleaseCommunicationMutex, nullptr);
}

TEST_P(HostLibrarySimulator, RemembersSettingsAndAnswersThemBack) {
    // Lower-case commands are accepted, and setters answer with empty text.
    EXPECT_EQ(Send("temp 4.2 1 0;"), "");
    // Answered as the controller answers: comma-separated fields the host link can split.
    EXPECT_EQ(Send("TEMP?"), "4.2,1,0;");
    Send("DO TEMP 1.3 10 1;");
    EXPECT_EQ(Send("DO TEMP?"), "1.3,10,1;");
    Send("TABLE_ID 25 \"A B\";");
    EXPECT_EQ(Send("TABLE_ID? 25;"), "25,\"A B\";");
    Send("TABLE 25  2 2 #0 100,4.2,200,3.1;");
    EXPECT_EQ(Send("TABLE? 25"), "25  2 2 #0 100,4.2,200,3.1;");
    Send("$EXP_SOL 0,1");
    Send("$EXP_SOL -1,0");
    EXPECT_EQ(Send("$EXP_SOL?"), "0,0;");
    Send("MAPDAT 25,6;");
    Send("MAPDAT 26,8;");
    // MAPDAT? returns only the channel asked for, not the one set after it.
    EXPECT_EQ(Send("MAPDAT? 25"), "25,6;");
    Send("$SYSTPF 3,8,10,2.5;");
    EXPECT_EQ(Send("$SYSTPF? 3,8,10;"), "3,8,10,2.5;");
    // A query that was never set answers 0;, and a bare ; answers nothing.
    EXPECT_EQ(Send("NEVERSET?"), "0;");
    EXPECT_EQ(Send(";"), "");
    QFile log(m_dir.filePath("kyrocomm.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // Each exchange is logged as :command=>answer followed by CR LF.
    EXPECT_TRUE(text.contains(":TEMP?=>4.2,1,0;\r\n"));
    EXPECT_EQ(text.count('\n'), text.count("\r\n")) << "the system's own files end their lines with CR LF";
}

TEST_P(HostLibrarySimulator, MovesTheSampleTowardItsSetPoint) {
    // Set point 290 at rate 1: after one simulated minute the sample reads near 299, one unit on.
    // GETDAT? 2,0 asks bit 1 of page 0, and the answer is mask, time stamp, value.
    Send("TEMP 290 1 0;");
    m_clock.Advance(60000);
    const QStringList fields = Send("GETDAT? 2,0").chopped(1).split(',');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "2");
    EXPECT_NEAR(fields[2].toDouble(), 299.0, 0.02);
}

class HostLibrarySimulatorModel : public HostLibrarySimulator {
protected:
    double Item(int item) {
        // Item 65 becomes GETDAT? 2,0,2;, and item 27 becomes mask 134217728 on page 0. The value
        // is the third field of the answer.
        const QString answer =
            Send(QStringLiteral("GETDAT? %1,0,%2;").arg(1u << (item % 32)).arg(item / 32).toLatin1().constData());
        return answer.chopped(1).section(',', 2, 2).toDouble();
    }
    // Item 0 is the status word: the low nibble holds temperature, bits 4 to 7 the magnet and bits
    // 8 to 11 the chamber.
    int Status() { return int(Item(0)); }
    double Number(const char* query) { return Send(query).chopped(1).toDouble(); }
    // Minutes are turned into milliseconds, so 0.01 minutes advances 600 ms.
    void Minutes(double m) { m_clock.Advance(qint64(m * 60000)); }
};

TEST_P(HostLibrarySimulatorModel, PumpCoolsTheHe3PotAndItsHeaterHoldsTheSetPoint) {
    Send("TEMP 1.7 20 0;");
    Minutes(16);
    // After 16 minutes at rate 20, the system temperature sits at 1.7 with stable status.
    EXPECT_NEAR(Item(65), 1.7, 0.001); // system temperature
    EXPECT_EQ(Status() & 15, 1);       // stable
    const double warmPressure = Number("$EXP_AIN?");
    // Raising the pump speed takes channel 27 to 0.3 and brings $EXP_AIN below its earlier
    // reading.
    Send("$PUMP_SPEED 81;");
    Minutes(5);
    EXPECT_NEAR(Item(27), 0.3, 0.001); // helium-3 temperature on its user map channel
    EXPECT_LT(Number("$EXP_AIN?"), warmPressure);
    Minutes(2);
    // After two more minutes, MONTIME? 27 reports at least 119.
    EXPECT_GE(Number("MONTIME? 27;"), 119);

    // PID on: the heater output holds the helium-3 set point.
    Send("$EXP_PID 1 27;");
    Send("$EXP_SETPT 0.5,10");
    EXPECT_EQ(Number("MONTIME? 27;"), 0); // the target moved
    Minutes(1);
    EXPECT_NEAR(Item(27), 0.5, 0.001);
    // With PID on, the heater output reads 200 and channel 27 settles on the 0.5 set point.
    EXPECT_EQ(Send("$EXP_DAC?"), "200;");

    // PID off: the heater keeps the output the option wrote.
    Send("$EXP_PID 0 27;");
    Send("$EXP_DAC 100");
    Minutes(1);
    // The written 100 holds, and channel 27 settles at 0.4.
    EXPECT_NEAR(Item(27), 0.4, 0.001);
    EXPECT_EQ(Send("$EXP_DAC?"), "100;");

    // The open supply valve brings the tank's pressure.
    Send("$EXP_SOL 1,0");
    Minutes(10);
    // After ten minutes with the valve open, $EXP_AIN reads 3000 within 1.
    EXPECT_NEAR(Number("$EXP_AIN?"), 3000, 1);
}

TEST_P(HostLibrarySimulatorModel, StatusWordFollowsChamberMagnetAndStatusReset) {
    Send("TEMP 300 1 0;");
    Send("CHAMBER 1;");
    Send("FIELD 1000 10 0 1;");
    // 0.01 minutes is enough for the chamber to start purging and the magnet to start charging;
    // two minutes later both have finished.
    Minutes(0.01);
    EXPECT_EQ((Status() >> 8) & 15, 4); // purging
    EXPECT_EQ((Status() >> 4) & 15, 6); // charging
    Minutes(2);
    EXPECT_EQ((Status() >> 8) & 15, 1); // purged
    EXPECT_EQ((Status() >> 4) & 15, 4); // driven stable
    EXPECT_DOUBLE_EQ(Item(2), 1000);
    Send("FIELD 0 10 0 0;");
    Minutes(0.01);
    EXPECT_EQ((Status() >> 4) & 15, 7); // discharging
    Minutes(2);
    EXPECT_EQ((Status() >> 4) & 15, 1); // persistent

    EXPECT_EQ(Status() & 15, 1);
    // $RESTAT forces temperature status 13, and the next TEMP command replaces it with chasing
    // (6).
    Send("$RESTAT 1 13");
    EXPECT_EQ(Status() & 15, 13); // holds until the next set point
    Send("TEMP 200 1 0;");
    EXPECT_EQ(Status() & 15, 6); // chasing

    // While redirected, the option's direct set point rules.
    Send("DO TEMP 250 20 0;");
    // With the redirect in place, TEMP 100 does not move the system temperature, which settles at
    // the DO TEMP value 250.
    Send("$REDIR temp He3 2 0 0;");
    Send("TEMP 100 20 0;");
    Minutes(5);
    EXPECT_NEAR(Item(65), 250, 0.01);
}

TEST_P(HostLibrarySimulator, DeviceNamesComeFromTheIniFile) {
    QFile ini(m_dir.filePath("kyrocomm.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Device numbers are looked up by key in kyrocomm.ini in the simulator folder: BRIDGE=DEV7
    // gives 7, and a name with no key gives 15.
    ini.write("[other]\r\nBRIDGE=DEV7\r\n");
    ini.close();
    EXPECT_EQ(kyrocomm::HostEntryPoints().GetDevice("BRIDGE"), 7);
    EXPECT_EQ(kyrocomm::HostEntryPoints().GetDevice("OTHER"), 15);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(HostLibrarySimulator);
QUELVO_UNDER_BOTH_SETTINGS(HostLibrarySimulatorModel);
