// The first-generation CAN back-end: the module on the CAN library stand-in,
// the host controller on the host library stand-in.

#include "he3hardware/can_driver.h"
#include "he3hardware/he3_can.h"
#include "he3hardware/he3_console_flags.h"

#include "he3hardware/tests/can_simulation.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/clock.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace he3can;

namespace {

// Records every WriteLogComment text in comments and makes LoadThermometerTables callable from the
// tests.
class LoggedCAN : public THe3_CAN {
public:
    QStringList comments;
    void WriteLogComment(const QString& sText) override { comments << sText; }
    using THe3_CAN::LoadThermometerTables;
};

class CANTest : public testing_support::HostileSettingsTest {
protected:
    // Each test gets a fresh CAN simulation. The KyroStandIn member is the host the back-end talks
    // to, and HostCommands returns and clears its command list so each check sees only the new
    // commands.
    void SetUp() override { can_testing::StartFreshSimulation(sim); }
    void TearDown() override {
        // Clears the simulation's clock before the fixture's manual clock is destroyed.
        sim->SetClock(nullptr);
        testing_support::ResetProcessWide();
    }
    QString CanLog() {
        const QString log = QString::fromStdString(sim->Log());
        sim->ClearLog();
        return log;
    }
    QStringList HostCommands() {
        const QStringList commands = host.Commands();
        host.ClearCommands();
        return commands;
    }

    platform::ManualClock clock;
    platform::ScopedClock clockGuard{clock};
    std::unique_ptr<nodara_testing::SimControl> sim;
    KyroStandIn host;
};

TEST_P(CANTest, ConstructionStopsWithTheReasonAndARetryOnlyWhereItCanHelp) {
    {
        // A module answering with a different name is a critical error that still allows a retry.
        ASSERT_EQ(sim->SetParameter(kModuleNode, "name", "KYRO He3 Controller?"), 0);
        LoggedCAN can;
        EXPECT_TRUE(can.m_bCriticalError);
        EXPECT_TRUE(can.m_bRetryOK);
        EXPECT_EQ(can.m_sErrorMessage, QStringLiteral("He3 CAN-module not found"));
    }
    {
        const QByteArray bin = qgetenv("QUELVO_BIN_DIR");
        QTemporaryDir empty;
        // The host library stays bound; only the CAN library is not found.
        qputenv("QUELVO_BIN_DIR", empty.path().toLocal8Bit());
        LoggedCAN can;
        qputenv("QUELVO_BIN_DIR", bin);
        EXPECT_TRUE(can.m_bCriticalError);
        EXPECT_FALSE(can.m_bRetryOK);
        EXPECT_EQ(can.m_sErrorMessage, QStringLiteral("Nodara.dll could not be loaded"));
    }
}

TEST_P(CANTest, SetUpFeedsTheFieldPdoOnlyWhenTheFieldChanged) {
    LoggedCAN can;
    ASSERT_FALSE(can.m_bCriticalError) << can.m_sErrorMessage.toStdString();
    can.InitializeHardware();
    EXPECT_FALSE(can.m_bCriticalError);
    const QString log = CanLog();
    // Set-up configures node 15's PDO and starts both node 1 and node 15; the data bytes are
    // compared exactly as logged.
    for (const char* line : {"SDO W 15 1400:1 len=4 data=81010000 rslt=0", "SDO W 15 1400:2 len=1 data=ff rslt=0",
                             "NMT start 1 rslt=0", "NMT start 15 rslt=0"})
        EXPECT_NE(log.indexOf(QLatin1String(line)), -1) << line;
    // The calibration stays in the module; the host only gets a fixed table.
    const QStringList commands = HostCommands();
    EXPECT_TRUE(commands.contains(QStringLiteral("TABLE 27 0 0 #0 0.0 0.0 200.0 200.0 400.0 400.0")));
    EXPECT_TRUE(commands.contains(QStringLiteral("TBLMODE 25 1;")));

    host.SetItem(gdField, "1234.5");
    // FieldPDOTick reads the host's field item and writes it to the module only when it differs
    // from the last value sent.
    can.FieldPDOTick();
    EXPECT_EQ(sim->Get(kModuleNode, "field"), "1234.5");
    CanLog();
    can.FieldPDOTick(); // unchanged: not sent again
    EXPECT_EQ(CanLog().indexOf(QLatin1String("PDO W")), -1);
    host.SetItem(gdField, "-20");
    can.FieldPDOTick();
    EXPECT_EQ(sim->Get(kModuleNode, "field"), "-20");

    // A host that fails is asked again at the next tick; nothing escapes the timer.
    for (int i = 0; i < 20; ++i)
        host.QueueOutcome("", "", 0, 2, "No listener");
    // With twenty failures queued, the tick must not throw and must leave a comment starting with
    // 'Field PDO: '.
    EXPECT_NO_THROW(can.FieldPDOTick());
    ASSERT_FALSE(can.comments.isEmpty());
    EXPECT_TRUE(can.comments.last().startsWith(QStringLiteral("Field PDO: "))) << can.comments.last().toStdString();

    // The field PDO is off after construction and follows EnableFieldPDO both ways.
    EXPECT_FALSE(can.FieldPDOEnabled());
    can.EnableFieldPDO(true);
    EXPECT_TRUE(can.FieldPDOEnabled());
    can.EnableFieldPDO(false);
    EXPECT_FALSE(can.FieldPDOEnabled());
}

TEST_P(CANTest, SetPointGoesToTheModuleAndTheHostMonitorsIt) {
    LoggedCAN can;
    ASSERT_FALSE(can.m_bCriticalError) << can.m_sErrorMessage.toStdString();
    host.ClearCommands();
    // 0.1 is raised to 0.3 before it is written, and the PID is switched on with it.
    can.SetHe3TempSetPoint(0.1);
    EXPECT_EQ(sim->Get(kModuleNode, "setpoint"), "0.3");
    EXPECT_EQ(sim->Get(kModuleNode, "control"), "1");
    // The host's stability band lies around the limited set point.
    const double t = can.GetHe3TempTol();
    // band gives the upper and then the lower limit, s × (1 + t) and s × (1 − t), printed with 15
    // digits; both MONITOR lines for 25 carry it.
    auto band = [t](double s) {
        return QString::number(s * (1 + t), 'g', 15) + QLatin1Char(' ') + QString::number(s * (1 - t), 'g', 15) +
               QStringLiteral(" 0;");
    };
    EXPECT_EQ(HostCommands(),
              (QStringList{QStringLiteral("$EXP_PID 1 25;"), QStringLiteral("MONITOR 25 0 ") + band(0.3),
                           QStringLiteral("MONITOR 25 1 ") + band(0.3)}));
    EXPECT_EQ(can.comments, QStringList{QStringLiteral("He3 Setpoint changed to 0.3")});

    // 400 is lowered to 350, and the band follows the limited value.
    can.SetHe3TempSetPoint(400.0);
    EXPECT_EQ(sim->Get(kModuleNode, "setpoint"), "350");
    EXPECT_EQ(HostCommands().value(1), QStringLiteral("MONITOR 25 0 ") + band(350.0));

    // A good temperature reading is shown on the host's map channel.
    ASSERT_EQ(sim->SetParameter(kModuleNode, "temperature", "2.5"), 0);
    can.m_bReadNow = true;
    EXPECT_FLOAT_EQ(can.GetHe3Temperature(), 2.5f);
    // A good reading of 2.5 is passed on to the host in a single MAPDAT command.
    EXPECT_EQ(HostCommands(), QStringList{QStringLiteral("MAPDAT 25,-1,2.5,10000;")});

    // An accepted module failure carries this back-end's text.
    ASSERT_EQ(sim->SetParameter(kModuleNode, "status", "1"), 0);
    // Status 1 is read six times first; the seventh read reports the failure with this back-end's
    // message.
    for (int i = 0; i < 6; ++i)
        can.ReadCANHe3Status();
    EXPECT_EQ(can.ReadCANHe3Status(), tsGenFailure);
    EXPECT_EQ(can.m_sErrorMessage, QStringLiteral("CAN He3 Error - PID Status"));
}

TEST_P(CANTest, EndRestoresTheHostsParametersAndReleasesTheModule) {
    {
        LoggedCAN can;
        ASSERT_FALSE(can.m_bCriticalError) << can.m_sErrorMessage.toStdString();
        can.RegRedirects();
        ASSERT_NE(can.RedirectWindow(), nullptr);
        EXPECT_EQ(can.RedirectWindow()->Caption(), QStringLiteral("He3CAN_RedirectWindow"));
        // GPIB_WriteTPF reads the old value 2.5 before it writes 5.0. The logs are then cleared,
        // so only the destructor's traffic is checked after the scope ends.
        host.SetAnswer("$SYSTPF? 3,8,10;", "2.5;");
        can.GPIB_WriteTPF(3, 8, 10, 5.0);
        host.ClearCommands();
        CanLog();
    }
    // Destruction writes the remembered 2.5 back and deletes node 15 from the CAN library.
    EXPECT_TRUE(HostCommands().contains(QStringLiteral("$SYSTPF 3,8,10,2.5;")));
    const QString log = CanLog();
    EXPECT_NE(log.indexOf(QLatin1String("NMT delete 15 rslt=0")), -1) << log.toStdString();
}

} // namespace

// Runs every CANTest test under each of the settings the macro supplies.
QUELVO_UNDER_BOTH_SETTINGS(CANTest);
