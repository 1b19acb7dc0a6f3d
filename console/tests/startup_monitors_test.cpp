/*
 * Drives the start-up monitors (hardware check, thermometer initialisation and root) and the
 * StateIsOf helper against the fixture's simulated hardware, configuration and error logger. Each
 * test arranges hw and config(), builds a monitor, calls initialtest() once as the entry and
 * test() as polls, and moves the fixture clock with Seconds() between them. It then checks the
 * event, the text Message(event) returns and the hardware settings left behind. Table-driven tests
 * build fresh hardware, and for the hardware check fresh configuration, between rows, so that one
 * row's arrangement does not reach the next.
 */
#include "console/monitors/startup_monitors.h"

#include "console/monitors/monitor_support.h"
#include "monitor_fixture.h"

#include <cmath>
#include <limits>

namespace {

using StartupMonitors = MonitorTest;

// ---- Hardware check (state 100) -------------------------------------------------------

struct HardwareCheckCase {
    const char* name;
    std::function<void(TTestHe3Sim&, THe3Configuration&)> arrange;
    // entryAnswer is what initialtest() returns and firstPoll is what the first test() returns;
    // messageEvent names the event whose message is checked, with TCNoEvent meaning none is
    // checked.
    TCEvent entryAnswer;
    TCEvent firstPoll;
    TCEvent messageEvent;
    QString message;
    // Whether the entry left the heater test current on, judged as a current above 0.5.
    bool testCurrentOn;
};

TEST_F(StartupMonitors, HardwareCheckEntryReportsTheFirstFailureAtTheFirstPoll) {
    const QString noBoard =
        QStringLiteral("Enhanced Bridge Board not present. Base temperature and noise level might be affected");
    const std::vector<HardwareCheckCase> cases = {
        {"all well", [](TTestHe3Sim&, THe3Configuration&) {}, TCNoEvent, TCNoEvent, TCNoEvent, {}, true},
        {"no host controller", [](TTestHe3Sim& h, THe3Configuration&) { h.KYROOk = false; }, TCNoEvent,
         TCInitHardwareErrorEvent, TCInitHardwareErrorEvent,
         QStringLiteral("Incorrect ROM version or no connection to KYRO"), false},
        {"helium-3 hardware", [](TTestHe3Sim& h, THe3Configuration&) { h.He3Ok = false; }, TCNoEvent,
         TCInitHardwareErrorEvent, TCInitHardwareErrorEvent, QStringLiteral("He3 module not answering"), false},
        {"probe out", [](TTestHe3Sim& h, THe3Configuration&) { h.ProbeIn = false; }, TCNoEvent, TCProbeOutEvent,
         TCProbeOutEvent, QStringLiteral("Probe out during hardware check"), false},
        {"pump failed", [](TTestHe3Sim& h, THe3Configuration&) { h.SetPump(NoResponse, 0); }, TCNoEvent,
         TCPumpFailureEvent, TCPumpFailureEvent, QStringLiteral("Pump failure\\rNo Response"), false},
        {"chamber missing", [](TTestHe3Sim& h, THe3Configuration&) { h.ChamberOk = false; }, TCNoEvent,
         TCHighVacuumFailureEvent, TCHighVacuumFailureEvent,
         QStringLiteral("The high vacuum system seems to be disabled or missing"), false},
        {"bypass with board",
         [](TTestHe3Sim& h, THe3Configuration& c) {
             // A bypassed high vacuum turns the missing chamber into a user message, and the check
             // goes on with the test current.
             c.ByPassHighVacuum = true;
             h.ChamberOk = false;
         },
         TCNoEvent, TCNoEvent, TCUserMessageEvent, QStringLiteral("The High vacuum system is being bypassed"), true},
        {"bypass without board",
         [](TTestHe3Sim& h, THe3Configuration& c) {
             c.ByPassHighVacuum = true;
             // The bypass alone raises nothing; the missing board is reported at the entry with
             // the noBoard text.
             h.EnhancedBoard = false;
         },
         TCUserMessageEvent, TCNoEvent, TCUserMessageEvent, noBoard, true},
        {"failed pump without board",
         [](TTestHe3Sim& h, THe3Configuration&) {
             // The missing board answers at the entry, yet the first poll reports the failed pump,
             // and no test current is switched on.
             h.SetPump(PumpFailure, 0);
             h.EnhancedBoard = false;
         },
         TCUserMessageEvent, TCPumpFailureEvent, TCPumpFailureEvent, QStringLiteral("Pump failure\\rPump Failure"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed so that the current check sees only what this entry switched on.
        hw->SetHe3HeaterCurrent(0.0f);
        c.arrange(*hw, config());
        TCWaitingForHardwareMonitor m;
        EXPECT_EQ(m.initialtest(), c.entryAnswer);
        if (c.messageEvent != TCNoEvent) {
            EXPECT_EQ(Message(c.messageEvent), c.message);
        }
        EXPECT_EQ(hw->GetHe3HeaterCurrent() > 0.5f, c.testCurrentOn);
        EXPECT_EQ(m.test(), c.firstPoll);
        NewHardware();
        ResetHe3Configuration();
    }
}

TEST_F(StartupMonitors, HardwareCheckPollsTheHeaterAndIsDoneAfterFiveSeconds) {
    TCWaitingForHardwareMonitor m;
    ASSERT_EQ(m.initialtest(), TCNoEvent);
    // The limits themselves are accepted.
    for (double ohms : {config().HeaterResistanceLo, config().HeaterResistanceHi}) {
        hw->HeaterOhms = ohms;
        EXPECT_EQ(m.test(), TCNoEvent);
    }
    // Throughout the polls the heater carries the configured test level.
    EXPECT_FLOAT_EQ(hw->GetHe3HeaterCurrent(), config().TestHeaterLevel);
    // At 4.9 s after the entry the check still runs; by 5.1 s it is done and the heater goes off.
    Seconds(4.9);
    EXPECT_EQ(m.test(), TCNoEvent);
    Seconds(0.2);
    EXPECT_EQ(m.test(), TCDoneEvent);
    EXPECT_EQ(hw->GetHe3HeaterCurrent(), 0.0f);

    struct {
        const char* name;
        bool open;
        double ohms;
    } faults[] = {
        {"heater reports open", true, 150.0},
        {"below the low limit", false, config().HeaterResistanceLo - 0.1},
        {"above the high limit", false, config().HeaterResistanceHi + 0.1},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        hw->HeaterOpen = f.open;
        hw->HeaterOhms = f.ohms;
        // Switched on so that each row can show the fault turning the heater off.
        hw->SetHe3HeaterCurrent(1.0f);
        // Also at the time-out the heater fault wins.
        Seconds(6);
        EXPECT_EQ(m.test(), TCInitHardwareErrorEvent);
        EXPECT_EQ(Message(TCInitHardwareErrorEvent), QStringLiteral("Sample heater open?"));
        EXPECT_EQ(hw->GetHe3HeaterCurrent(), 0.0f);
    }
}

// ---- Thermometer initialisation (state 101) ------------------------------------------------

TEST_F(StartupMonitors, ThermometerReadingsDecideDoneWaitOrError) {
    const double nan = std::nan("");
    const QString unstable = QStringLiteral("Unstable He3 themometer readings, possibly open?");
    const QString bad = QStringLiteral("Bad He3 thermometer reading - Possible wrong temperature table.");
    struct Case {
        const char* name;
        std::deque<double> readings;
        double secondsAfterEntry;
        bool otherChannel;
        TCEvent expected;
        QString message;
    } cases[] = {
        {"steady within ten percent", {1000, 1090, 1100, 1105, 1110}, 0, false, TCDoneEvent, {}},
        {"unstable early waits", {1000, 1200}, 1, false, TCNoEvent, {}},
        {"unstable late", {1000, 1200}, 4.5, false, TCInitHardwareErrorEvent, unstable},
        {"unstable late, other channel", {1000, 1200}, 4.5, true, TCReInitializeEvent, unstable},
        {"zero early waits", {0}, 1, false, TCNoEvent, {}},
        {"zero late", {0}, 4.5, false, TCInitHardwareErrorEvent, bad},
        {"beyond a megohm late", {1000, 1000001}, 4.5, false, TCInitHardwareErrorEvent, bad},
        {"reading raises late", {1000, nan}, 4.5, false, TCInitHardwareErrorEvent, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three tries are left; the row expects them zeroed on done or error, and untouched while
        // waiting or asking to reinitialise.
        hw->BridgeTries = 3;
        hw->OtherBridgeChannel = c.otherChannel;
        // Thermometer unused and PID on: the reverse of what a successful initialisation leaves.
        hw->SetSystemUsingHe3Thermometer(false);
        hw->SetHe3PIDEnabled(true);
        TCInitializeHardwareMonitor m;
        Seconds(10); // the timer starts at the entry test, not at construction
        ASSERT_EQ(m.initialtest(), TCNoEvent);
        EXPECT_EQ(hw->ThermometerSetups, 1);
        // Readings are fed in after the entry; in the steady row no step exceeds 9% (1000 to
        // 1090), while the unstable rows jump 20% (1000 to 1200).
        hw->Thermometer = c.readings;
        // One second after the entry, an unstable or zero reading still waits; at 4.5 s it is an
        // error, or TCReInitializeEvent when the other channel is set.
        Seconds(c.secondsAfterEntry);
        EXPECT_EQ(m.test(), c.expected);
        // The message is read under TCInitHardwareErrorEvent even for the reinitialise row, which
        // expects the unstable text there too.
        EXPECT_EQ(Message(TCInitHardwareErrorEvent), c.message);
        // On success the thermometer is in use, the PID is off and the tolerance comes from
        // PercentualStability.
        const bool done = c.expected == TCDoneEvent;
        EXPECT_EQ(hw->GetSystemUsingHe3Thermometer(), done);
        EXPECT_EQ(hw->GetHe3PIDEnabled(), !done);
        EXPECT_EQ(hw->BridgeTries, done || c.expected == TCInitHardwareErrorEvent ? 0 : 3);
        if (done) {
            EXPECT_FLOAT_EQ(hw->GetHe3TempTol(), static_cast<float>(config().PercentualStability));
        }
        NewHardware();
    }
}

TEST_F(StartupMonitors, ThermometerThatAnswersNoNumberIsABadReading) {
    // With raising turned off, the NaN comes back as a value, and the monitor is still expected to
    // call it a bad reading, as in the raising case.
    hw->NoNumberRaises = false;
    TCInitializeHardwareMonitor m;
    ASSERT_EQ(m.initialtest(), TCNoEvent);
    hw->Thermometer = {1000.0, std::nan("")};
    Seconds(4.5);
    EXPECT_EQ(m.test(), TCInitHardwareErrorEvent);
    EXPECT_EQ(Message(TCInitHardwareErrorEvent),
              QStringLiteral("Bad He3 thermometer reading - Possible wrong temperature table."));
    EXPECT_FALSE(hw->GetSystemUsingHe3Thermometer());
}

// ---- Root monitor ---------------------------------------------------------------------------

TEST_F(StartupMonitors, RootEntryFillsTheCoolingTemperatureAndChecksTheProbe) {
    TCRootMonitor m;
    // -1 is the start value, which the entry replaces with the base temperature; a value already
    // set (1.5) is kept.
    ASSERT_EQ(config().KYROTempForHe3Cooling, -1);
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_DOUBLE_EQ(config().KYROTempForHe3Cooling, hw->GetBaseTemperature());
    config().KYROTempForHe3Cooling = 1.5;
    hw->ProbeIn = false;
    EXPECT_EQ(m.initialtest(), TCProbeOutEvent);
    EXPECT_DOUBLE_EQ(config().KYROTempForHe3Cooling, 1.5);
    EXPECT_EQ(Message(TCProbeOutEvent), QStringLiteral("He3 Probe out"));
}

TEST_F(StartupMonitors, RootPollReportsProbeShutDownAndHostFailure) {
    TCRootMonitor m;
    EXPECT_EQ(m.test(), TCNoEvent);

    hw->ProbeIn = false;
    EXPECT_EQ(m.test(), TCProbeOutEvent);
    EXPECT_EQ(Message(TCProbeOutEvent), QStringLiteral("He3 Probe out"));

    // A wanted shut-down wins over the removed probe.
    user().SetWantsToShutDown(true);
    EXPECT_EQ(m.test(), TCHe3ShutDownEvent);
    EXPECT_EQ(Message(TCHe3ShutDownEvent), QStringLiteral("Shutting Down He3 System"));

    hw->ProbeIn = true;
    user().He3EngineHasShutDown();
    // An asleep or failed host is no event here: its error text is stored for TCRetryEvent and
    // logged once as a user message.
    for (TTempStatusCode status : {tsAsleep, tsGenFailure}) {
        hw->SetSystemStatus(status);
        hw->m_sErrorMessage = QStringLiteral("Host temperature control failed");
        Comments.clear();
        EXPECT_EQ(m.test(), TCNoEvent);
        EXPECT_EQ(Message(TCRetryEvent), hw->m_sErrorMessage);
        ASSERT_EQ(Comments.size(), 1u);
        EXPECT_EQ(Comments[0].Text, hw->m_sErrorMessage);
        EXPECT_EQ(Comments[0].Event, TCUserMessageEvent);
    }
}

TEST_F(StartupMonitors, ChamberCheckWarnsAfterFiveFailuresInARow) {
    theErrorLogger().bDontShow = true; // the warning waits for the operator otherwise
    hw->WriteMainTemperatureSetpoint(1.0f);
    struct Case {
        const char* name;
        int status;
        double pressure;
        QString warning;
    } cases[] = {
        {"chamber failure", 15, 10.0, QStringLiteral("CHAMBER FAILURE - UNSAFE FOR COOL-DOWN.")},
        {"pressure after purge", 1, 20.5, QStringLiteral("CHAMBER PRESSURE 20 TOO HIGH FOR COOL-DOWN.")},
        {"pressure rounds half to even", 1, 21.5, QStringLiteral("CHAMBER PRESSURE 22 TOO HIGH FOR COOL-DOWN.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The logger is reset and bDontShow is set again for each row; the set point goes back to
        // 1.0 because the previous row's warning raised it to 300.
        ResetTheErrorLogger();
        theErrorLogger().bDontShow = true;
        hw->WriteMainTemperatureSetpoint(1.0f);
        // Status 15, and status 1 with the pressure given, both count as failed checks here.
        hw->SetChamber(c.status);
        hw->ChamberPressure = c.pressure;
        TCRootMonitor m;
        m.test(); // the first check is due a minute later
        Seconds(60.5);
        // After the first check's minute, four polls 1.1 s apart count four failures with no
        // warning and the set point untouched; the fifth logs one warning and raises the main set
        // point to 300.
        for (int i = 0; i < 4; ++i) {
            m.test();
            Seconds(1.1);
        }
        EXPECT_EQ(theErrorLogger().Count(), 0);
        EXPECT_FLOAT_EQ(hw->ReadMainTemperatureSetpoint(), 1.0f);
        m.test();
        ASSERT_EQ(theErrorLogger().Count(), 1);
        EXPECT_EQ(theErrorLogger().GetErrorLog(0, 1), c.warning);
        EXPECT_EQ(theErrorLogger().GetSeverity(0), WARNING_MESSAGE);
        EXPECT_FLOAT_EQ(hw->ReadMainTemperatureSetpoint(), 300.0f);
    }
}

TEST_F(StartupMonitors, ChamberCheckRestsAboveRoomTemperatureAndAfterAGoodCheck) {
    theErrorLogger().bDontShow = true;
    hw->SetChamber(15);
    TCRootMonitor m;
    m.test();
    Seconds(61);
    // A requested temperature above 295 K suspends the checks and their count.
    hw->WriteMainTemperatureSetpoint(296.0f);
    for (int i = 0; i < 10; ++i) {
        m.test();
        Seconds(1.1);
    }
    EXPECT_EQ(theErrorLogger().Count(), 0);
    // Four failures, then a good check: the count starts again.
    hw->WriteMainTemperatureSetpoint(1.0f);
    Seconds(61);
    for (int i = 0; i < 4; ++i) {
        m.test();
        Seconds(1.1);
    }
    // A check at status 7 passes and restarts the count, so the four failures before it and the
    // four after it never make five in a row.
    hw->SetChamber(7);
    m.test();
    hw->SetChamber(15);
    Seconds(61);
    for (int i = 0; i < 4; ++i) {
        m.test();
        Seconds(1.1);
    }
    EXPECT_EQ(theErrorLogger().Count(), 0);
}

// State numbers are dotted lists of level IDs from the root; StateIsOf matches a whole ID at any
// level, and is false for a null state.
TEST(MonitorSupport, StateIsOfALevelAndEveryLevelBelowIt) {
    const NumberedState he3StandBy(QStringLiteral("0.103.106"));
    const NumberedState circulating(QStringLiteral("0.102.200.303.405.500.600"));
    const NumberedState root(QStringLiteral("0"));
    EXPECT_TRUE(monitors::StateIsOf(&he3StandBy, 103));
    EXPECT_TRUE(monitors::StateIsOf(&he3StandBy, 106));
    EXPECT_FALSE(monitors::StateIsOf(&he3StandBy, 102));
    EXPECT_TRUE(monitors::StateIsOf(&circulating, 102));
    EXPECT_TRUE(monitors::StateIsOf(&circulating, 600));
    EXPECT_FALSE(monitors::StateIsOf(&circulating, 60)); // a whole ID, not a part of one
    EXPECT_FALSE(monitors::StateIsOf(&root, 103));
    EXPECT_FALSE(monitors::StateIsOf(nullptr, 0));
}

} // namespace
