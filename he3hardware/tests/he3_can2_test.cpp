/*
 * Exercises the THe3_CAN2 back-end against a simulated CAN module and a host bound through
 * hostlink. SetUp starts a fresh simulation, rebinds the host and clears its call log, so each
 * test starts with no recorded traffic. Tests observe three things: the host's call log through
 * TakeLog, the CAN library's SDO, NMT and PDO log through CanLog, and module parameters through
 * sim->Get. Both log helpers clear what they return, so each check sees only the calls made since
 * the previous one. A ManualClock drives the process clock, so stable times and timestamps move
 * only when a test calls Advance or SetNow.
 */
#include "he3hardware/can_driver.h"
#include "he3hardware/he3_can2.h"
#include "he3hardware/he3_console_flags.h"

#include "he3hardware/tests/can_simulation.h"
#include "hostlink/tessaro_interface.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/ini_file.h"
#include "platform/number_text.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace he3can;
using testing_support::TessaroStandin;

namespace {

// Records every WriteLogComment text in comments, so tests can compare exact messages; the
// using-declaration makes ReadThermometerSettings callable from the tests.
class LoggedCAN2 : public THe3_CAN2 {
public:
    QStringList comments;
    void WriteLogComment(const QString& sText) override { comments << sText; }
    void SetPhase(int iPhase) { m_iSetpointPhase = iPhase; }
    using THe3_CAN2::ReadThermometerSettings;
};

// Formats with 15 significant digits, the way the host log prints doubles. A float argument shows
// its widened value: Num(0.3f) gives 0.300000011920929, which matches a float limit passed on as a
// double.
QString Num(double v) { return QString::number(v, 'g', 15); }

class CAN2Test : public testing_support::HostileSettingsTest {
protected:
    // The order matters. FreeTessaro drops any binding an earlier test left, and the host must be
    // started before ConnectNivoraHost binds to it. Handle 7 is the one that later appears in
    // RegisterTempSetpointRedir(7) and in the RegisterRedirect calls. ClearLog comes last so the
    // connection's own calls stay out of every test's log.
    void SetUp() override {
        can_testing::StartFreshSimulation(sim);
        hostlink::FreeTessaro();
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(hostlink::ConnectNivoraHost());
        theHe3ConsoleFlags().HostOptionHandle = 7;
        host.Control(QStringLiteral("ClearLog"));
    }
    // Frees the host binding and clears the simulation's clock before the fixture's members, the
    // manual clock among them, are destroyed; then resets process-wide state for the next test.
    void TearDown() override {
        hostlink::FreeTessaro();
        sim->SetClock(nullptr);
        testing_support::ResetProcessWide();
    }
    QStringList TakeLog() {
        const QStringList log = host.CallLog();
        host.Control(QStringLiteral("ClearLog"));
        return log;
    }
    // A failing ASSERT here ends only this helper, not the calling test, but the message names the
    // key; node defaults to kModuleNode.
    void Set(const char* key, const char* value, std::uint8_t node = kModuleNode) {
        ASSERT_EQ(sim->SetParameter(node, key, value), 0) << key;
    }
    QString CanLog() {
        const QString log = QString::fromStdString(sim->Log());
        sim->ClearLog();
        return log;
    }

    // The clock is declared before clockGuard, so the guard is built with an initialized clock,
    // and platform::Now follows it from then on.
    platform::ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0))};
    platform::ScopedClock clockGuard{clock};
    std::unique_ptr<nodara_testing::SimControl> sim;
    TessaroStandin host{QStringLiteral("Nivora.exe")};
};

TEST_P(CAN2Test, ConstructionAndSetUpBringTheModuleOnItsOwnPdo) {
    {
        Set("name", "Other Controller");
        // The first instance must fail on the module name alone, with a critical error that still
        // allows a retry. Its scope ends before the correct name is set and a good instance is
        // built.
        LoggedCAN2 wrong;
        EXPECT_TRUE(wrong.m_bCriticalError);
        EXPECT_TRUE(wrong.m_bRetryOK);
        EXPECT_EQ(wrong.m_sErrorMessage, QStringLiteral("He3 CAN-module not found"));
    }
    Set("name", "KYRO He3 Controller");
    LoggedCAN2 can;
    ASSERT_FALSE(can.m_bCriticalError) << can.m_sErrorMessage.toStdString();
    // Discards the construction's CAN traffic, so the log checked below holds only
    // InitializeHardware's writes to node 15.
    CanLog();
    can.InitializeHardware();
    EXPECT_FALSE(can.m_bCriticalError);
    const QString log = CanLog();
    for (const char* line : {"SDO W 15 1801:1 len=4 data=8f020000 rslt=0", "SDO W 15 1801:2 len=1 data=ff rslt=0",
                             "SDO W 15 1400:1 len=4 data=86010000 rslt=0", "SDO W 15 6001:6 len=1 data=00 rslt=0",
                             "NMT start 15 rslt=0", "SDO W 15 6101:2 len=1 data=04 rslt=0"})
        EXPECT_NE(log.indexOf(QLatin1String(line)), -1) << line;
    EXPECT_EQ(log.indexOf(QLatin1String("NMT start 1 ")), -1); // no field PDO on this host
    EXPECT_EQ(sim->Get(kModuleNode, "operational"), "1");
    EXPECT_FALSE(can.GetResetHaveNewSetPoint());
    // No host controller: nothing of the set-up goes to the host application.
    EXPECT_TRUE(TakeLog().isEmpty());
}

TEST_P(CAN2Test, RedirectionsHandTheControlOverAndBack) {
    LoggedCAN2 can;
    hostlink::theTessaro()->SetTemperature(0.0, 0.0, 0);
    TakeLog();
    // Enabling reads the host's set points and limits, sets the host to 300 at rate 10, and
    // registers handle 7 for set-point redirection. It then sets the option limits to 0.3 and 350,
    // passed as floats.
    can.SetRedirectionsEnabled(true);
    EXPECT_EQ(TakeLog(), (QStringList{
                             QStringLiteral("GetTemperatureSetpoints()"),
                             QStringLiteral("SetTemperature(300,10,0)"),
                             QStringLiteral("GetTemperature()"),
                             QStringLiteral("GetTempLimits()"),
                             QStringLiteral("RegisterTempSetpointRedir(7)"),
                             QStringLiteral("SetOptionTempLimits(2,%1,350,%2,20)").arg(Num(0.3f), Num(0.01f)),
                         }));
    EXPECT_DOUBLE_EQ(can.GetBaseTemperature(), 1.8);

    hostlink::theTessaro()->SetTemperature(0.1, 0.5, 0);
    TakeLog();
    can.m_bReadNow = true;
    // On disabling, the lower limit becomes the base temperature 1.8. The final SetTemperature
    // keeps the rate 0.5 the host was given just before, so the host returns to 1.8 at 0.5; the
    // two middle calls are not checked.
    can.SetRedirectionsEnabled(false);
    const QStringList log = TakeLog();
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[0], QStringLiteral("RegisterTempSetpointRedir(0)"));
    EXPECT_EQ(log[1], QStringLiteral("SetOptionTempLimits(0,%1,400,%2,20)").arg(Num(1.8f), Num(0.01f)));
    EXPECT_EQ(log[4], QStringLiteral("SetTemperature(%1,0.5,0)").arg(Num(1.8f)));
    EXPECT_FALSE(can.GetRedirectionsEnabled());
}

TEST_P(CAN2Test, RedirectedSetPointChasesUntilTheConsoleHasSeenIt) {
    LoggedCAN2 can;
    can.m_bReadNow = true;
    // The host's base-system set point 4.5 becomes the user set point, while the logged comment
    // carries the console's RedirectSetPoint value, 0.
    hostlink::theTessaro()->BaseSys_SetTemperature(4.5, 1.0, 0);
    theHe3ConsoleFlags().RedirectSetPoint = 0.0;
    can.HandleRedirects(0);
    EXPECT_EQ(can.comments, QStringList{QStringLiteral("Redirected setpoint received: 0")});
    EXPECT_FLOAT_EQ(can.GetUserSetPoint(), 4.5f);
    EXPECT_DOUBLE_EQ(can.LastTempRedirection(), 4.5);
    EXPECT_EQ(can.GetTemperatureStatus(), tsChasing);
    can.SetTemperatureStatus(tsStable); // still chasing in phases 1 and 2
    EXPECT_EQ(can.GetTemperatureStatus(), tsChasing);
    can.SetSetpointPhase(2);
    can.SetSetpointPhase(2); // phase 3: the status the console set counts again
    can.SetTemperatureStatus(tsStable);
    EXPECT_EQ(can.GetTemperatureStatus(), tsStable);
    // GetResetHaveNewSetPoint reads and clears the flag: it gives true once, then false until
    // another redirect arrives.
    EXPECT_TRUE(can.GetResetHaveNewSetPoint());
    EXPECT_FALSE(can.GetResetHaveNewSetPoint());

    // HandleRedirects(2) raises the abort flag, which clears on its first read in the same way;
    // with the engine flag off, no new set point is raised.
    can.HandleRedirects(2);
    EXPECT_TRUE(can.GetResetAbortTempStatus());
    EXPECT_FALSE(can.GetResetAbortTempStatus());
    theHe3ConsoleFlags().He3EngineOff = true;
    can.HandleRedirects(0);
    EXPECT_FALSE(can.GetResetHaveNewSetPoint());
}

TEST_P(CAN2Test, DisplayAndControlRegistrations) {
    LoggedCAN2 can;
    // Repeating true, switching off, then switching the display on and off must give exactly the
    // five host calls below, in this order, all on handle 7.
    can.SetSystemUsingHe3Thermometer(true);
    can.SetSystemUsingHe3Thermometer(true);
    can.SetSystemUsingHe3Thermometer(false);
    can.WriteDisplayHe3Temperature(true);
    can.WriteDisplayHe3Temperature(false);
    EXPECT_EQ(TakeLog(), (QStringList{
                             QStringLiteral("RegisterRedirectEx(7,0,655,655,3)"),
                             QStringLiteral("UnregisterRedirect(7,0)"),
                             QStringLiteral("RegisterRedirect(7,0,0,655)"),
                             QStringLiteral("RegisterRedirect(7,0,0,655)"),
                             QStringLiteral("UnregisterRedirect(7,0)"),
                         }));
}

TEST_P(CAN2Test, SystemFailureStatusIsBelievedOnTheSixthReadAndStableTimeCounts) {
    LoggedCAN2 can;
    can.m_bReadNow = true;
    EXPECT_EQ(can.SystemTemperatureStatus(), tsStable);
    // With the status stable, 12500 ms of clock time reads back as 12 seconds.
    clock.Advance(12500);
    EXPECT_EQ(can.TimeTempHe3Stable(), 12);

    // From here on the host reports chamber status 15 on every read. The back-end keeps returning
    // stable for five reads and believes the failure only on the sixth, when it also sets the
    // error flag and message and zeroes the stable time.
    host.Control(QStringLiteral("PinChamberStatus"), {15});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(can.SystemTemperatureStatus(), tsStable) << i;
    EXPECT_FALSE(can.m_bSystemTempStatusError);
    EXPECT_EQ(can.SystemTemperatureStatus(), tsGenFailure);
    EXPECT_TRUE(can.m_bSystemTempStatusError);
    EXPECT_EQ(can.m_sErrorMessage, QStringLiteral("System PID status failure"));
    EXPECT_EQ(can.TimeTempHe3Stable(), 0);

    host.Control(QStringLiteral("PinChamberStatus"), {5}); // near counts as stable time
    // Leaving the failure takes a single read: status 5 reads as near at once and clears both the
    // error flag and the message.
    EXPECT_EQ(can.SystemTemperatureStatus(), tsNear);
    EXPECT_FALSE(can.m_bSystemTempStatusError);
    EXPECT_TRUE(can.m_sErrorMessage.isEmpty());
    clock.Advance(3000);
    EXPECT_EQ(can.TimeTempHe3Stable(), 3);
    can.ResetMonitorCounter(-1);
    EXPECT_EQ(can.TimeTempHe3Stable(), 0);
}

TEST_P(CAN2Test, AHostReadingThatIsNoNumberIsAFailedRead) {
    LoggedCAN2 can;
    can.m_bReadNow = true;
    const double system = can.SystemTemperature();
    const double neck = can.NeckTemperature();
    // The pressure must first read as a real value, so the later 999.0 shows the failed read
    // rather than a reading that was 999 all along.
    ASSERT_NE(can.ReadChamberPressure(), 999.0);

    // The host answers its calls, but what it measured is no number: the
    // thermometers keep their last reading, the pressure reads as none.
    host.Control(QStringLiteral("AnswerNoNumber"), {QStringLiteral("GetDiagTemp")});
    host.Control(QStringLiteral("AnswerNoNumber"), {QStringLiteral("GetPressure")});
    EXPECT_EQ(can.SystemTemperature(), system);
    EXPECT_EQ(can.NeckTemperature(), neck);
    EXPECT_EQ(can.ReadChamberPressure(), 999.0);
    can.m_bReadNow = false;
    EXPECT_EQ(can.SystemTemperature(), system);
    EXPECT_EQ(can.NeckTemperature(), neck);
}

TEST_P(CAN2Test, PIDSwitchingWritesTheModuleAndLogs) {
    LoggedCAN2 can;
    can.m_bReadNow = false;
    CanLog();
    can.SetHe3PIDEnabled(true); // the cached set point 0 becomes 0.3
    EXPECT_EQ(can.comments, QStringList{QStringLiteral("He3 PID switched ON, setpoint = 0.3")});
    // Switching the PID on also sets m_bReadNow, and the module's control parameter follows the
    // switch both ways.
    EXPECT_TRUE(can.m_bReadNow);
    EXPECT_TRUE(can.GetHe3PIDEnabled());
    EXPECT_EQ(sim->Get(kModuleNode, "control"), "1");
    can.SetHe3PIDEnabled(true); // no change: nothing
    EXPECT_EQ(can.comments.size(), 1);
    can.SetHe3PIDEnabled(false);
    EXPECT_EQ(can.comments.last(), QStringLiteral("He3 PID switched OFF"));
    EXPECT_EQ(sim->Get(kModuleNode, "control"), "0");
    EXPECT_EQ(sim->Get(kModuleNode, "heatermode"), "3");

    // Setting a set point switches the PID back on: the module receives 0.5 and the active set
    // point follows.
    can.SetHe3TempSetPoint(0.5);
    EXPECT_TRUE(can.GetHe3PIDEnabled());
    EXPECT_EQ(sim->Get(kModuleNode, "setpoint"), "0.5");
    EXPECT_FLOAT_EQ(can.GetActiveTempSetPoint(), 0.5f);
    can.SendHTPIDSettings(3, 0.5); // no PID tables were read
    EXPECT_EQ(can.comments.last(), QStringLiteral("PID Tables missing - PID parameters not changed!"));
    EXPECT_TRUE(TakeLog().isEmpty());

    // An accepted module failure carries this back-end's text.
    ASSERT_EQ(sim->SetParameter(kModuleNode, "status", "8"), 0);
    // Status 8 is believed after six reads, the same count as for the host's chamber status.
    for (int i = 0; i < 6; ++i)
        can.ReadCANHe3Status();
    EXPECT_EQ(can.SystemTemperatureStatus(), tsGenFailure); // the module's, with the PID on
    EXPECT_EQ(can.m_sErrorMessage, QStringLiteral("He3 PID status failure"));
}

TEST_P(CAN2Test, TimesComeFromTheProcessClock) {
    LoggedCAN2 can;
    // 59 days and 10 hours into the year, with the regional separator.
    EXPECT_EQ(can.GPIB_GetTime(), QStringLiteral("5133600.00").replace('.', platform::Regional().DecimalSeparator));
    clock.Advance(1600);
    // GetTimeStamp is platform::Now, counted in days, turned into whole seconds after the 1600 ms
    // advance.
    EXPECT_EQ(can.GetTimeStamp(), std::round(platform::Now() * 86400.0));
    // The local date and time less New Year's midnight: a summer time hour counts as none.
    clock.SetNow(QDateTime(QDate(2026, 7, 1), QTime(12, 0)));
    // The days before it add up to 31+28+31+30+31+30 = 181; adding half a day gives 181.5 × 86400
    // = 15681600 seconds.
    EXPECT_DOUBLE_EQ(platform::ParseDouble(can.GPIB_GetTime()), 181.5 * 86400.0);
}

TEST_P(CAN2Test, StableTimeIsADurationAcrossDaylightSavingChanges) {
    // Each start lies a minute before a clock change. 61 s of elapsed time must read as 61 s of
    // stable time, not 61 s plus or minus an hour.
    for (const QDateTime& start :
         {testing_support::MinuteBeforeClocksGoForward(), testing_support::MinuteBeforeClocksGoBack()}) {
        SCOPED_TRACE(start.toString(Qt::ISODate).toStdString());
        clock.SetNow(start);
        LoggedCAN2 can;
        can.m_bReadNow = true;
        ASSERT_EQ(can.SystemTemperatureStatus(), tsStable);
        clock.Advance(61000);
        EXPECT_EQ(can.TimeTempHe3Stable(), 61);
    }
}

// One number per value: the point the programs write and the comma an
// operator on German settings wrote both read, on any machine.
TEST_P(CAN2Test, ThermometerRangeIsReadWithAPointOrAComma) {
    // The temporary directory holds the ini file and removes it when the test ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("option.cfg"));
    platform::TIniFile ini(file);
    ini.WriteString(QStringLiteral("Therm"), QStringLiteral("MinimumResistance"), QStringLiteral("10.5"));
    ini.WriteString(QStringLiteral("Therm"), QStringLiteral("MaximumResistance"), QStringLiteral("5000,5"));
    LoggedCAN2 can;
    can.ReadThermometerSettings(file, QStringLiteral("Therm"));
    EXPECT_DOUBLE_EQ(can.Module().m_Thermometer.MinimumResistance, 10.5);
    EXPECT_DOUBLE_EQ(can.Module().m_Thermometer.MaximumResistance, 5000.5);
}

TEST_P(CAN2Test, SecondThermometerModuleCheck) {
    LoggedCAN2 can;
    // Each case sets the thermometer module's resistance and whether its node answers. An in-range
    // 1000 on an answering node gives 0; zero, 1000001 or a silent node each give -1.
    const struct {
        const char* resistance;
        bool silent;
        int expected;
    } cases[] = {{"1000", false, 0}, {"0", false, -1}, {"1000001", false, -1}, {"1000", true, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resistance);
        Set("resistance", c.resistance, kThermometerModuleNode);
        ASSERT_EQ(sim->SetSilent(kThermometerModuleNode, c.silent ? 1 : 0), 0);
        CanLog();
        EXPECT_EQ(can.InitTCM(), c.expected);
        // The node leaves the library's list on every path.
        EXPECT_NE(CanLog().indexOf(QLatin1String("NMT delete 2 rslt=0")), -1);
    }
}

} // namespace

// Runs every CAN2Test test under each of the settings the macro supplies.
QUELVO_UNDER_BOTH_SETTINGS(CAN2Test);
