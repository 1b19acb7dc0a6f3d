/*
 * Drives the low-temperature monitors one poll at a time on the fixture's settable simulator. The
 * tests check the events the monitors answer, the request-box message for each event, and what the
 * monitors command on the hardware. Each test builds a monitor, calls initialtest for its entry
 * checks, then calls test once per poll, and in one case finaltest on leaving. Table-driven tests
 * call NewHardware for each row, so pump counters and valve states start fresh. Configuration
 * values go through config() before the monitor is built or polled.
 */
#include "console/monitors/lowtemp_monitors.h"

#include "monitor_fixture.h"

namespace {

using LowTempMonitors = MonitorTest;

// The top-level monitor is expected to copy TimeWithinRailsForStabilityLowTemp into the shared
// monitor globals on entry: 45 set here must appear there, and a later poll answers no event.
TEST_F(LowTempMonitors, LowRangeSetsItsStabilityTime) {
    config().TimeWithinRailsForStabilityLowTemp = 45;
    TCTopLevel_LoMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(theMonitorGlobals().TimeWithinRailsForStability, 45);
    EXPECT_EQ(m.test(), TCNoEvent);
}

// Each row sets the pump state, both helium-3 valves, the pressure and the set point. It then
// expects one event, the message held for that event, and a number of pump stops. The rows fix the
// priority. With both valves open and set point 295, the pump is still stopped once, but the
// inconsistent-valve event is the answer. Pressure 29 counts as leaked out in PumpNormalOperation
// but not in PumpStarting.
TEST_F(LowTempMonitors, PumpMonitorPollFindsTheFirstProblem) {
    struct Case {
        const char* name;
        TPumpState state;
        bool supply, bypass;
        double pressure;
        float setPoint;
        TCEvent expected;
        QString message;
        int stops;
    } cases[] = {
        {"running well", PumpNormalOperation, true, false, 100, 1.0f, TCNoEvent, {}, 0},
        {"set point above the pump's range", PumpNormalOperation, false, true, 100, 295.0f, TCStopPumpEvent, {}, 1},
        {"both valves open", PumpNormalOperation, true, true, 100, 1.0f, TCInconsistentStateEvent,
         QStringLiteral("Valves in inconsistent state!"), 0},
        {"both valves open, just stopped", PumpNormalOperation, true, true, 100, 295.0f, TCInconsistentStateEvent,
         QStringLiteral("Valves in inconsistent state!"), 1},
        {"failed", PumpFailure, true, false, 100, 1.0f, TCPumpFailureEvent,
         QStringLiteral("Pump failed\\rPump Failure"), 0},
        {"leaked out", PumpNormalOperation, true, false, 29, 1.0f, TCHe3LeakedOutEvent,
         QStringLiteral("Helium3 pressure too low. Leaked out?"), 0},
        {"low pressure while starting", PumpStarting, true, false, 29, 1.0f, TCNoEvent, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulator per row, so PumpStops counts only this row's stops and no valve state
        // carries over from the previous row.
        NewHardware();
        hw->SetPump(c.state, 40);
        hw->SetHe3SupplyValveOpen(c.supply);
        hw->SetHe3ByPassValveOpen(c.bypass);
        hw->SetPressure(c.pressure);
        hw->SetDirectTemperatureSetPoint(c.setPoint);
        TCPumpMonitor m;
        EXPECT_EQ(m.test(), c.expected);
        // For rows answering TCNoEvent the expected message is an empty QString, so these rows
        // also check that no message is held.
        EXPECT_EQ(Message(c.expected), c.message);
        EXPECT_EQ(hw->PumpStops, c.stops);
    }
}

// Entry is expected to set the pump current to the configured CurrentLimit. A second entry after
// RS232Failure answers the pump-failure event with a message ending in Com Failure, not the Pump
// Failure seen for PumpFailure in the poll test.
TEST_F(LowTempMonitors, PumpMonitorEntryLimitsTheCurrentAndReportsAFailedPump) {
    TCPumpMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(hw->PumpCurrentSetting, config().CurrentLimit);
    hw->SetPump(RS232Failure, 0);
    EXPECT_EQ(m.initialtest(), TCPumpFailureEvent);
    EXPECT_EQ(Message(TCPumpFailureEvent), QStringLiteral("Pump failed\\rCom Failure"));
}

// Each row gives a chamber status, the bypass setting, and the events expected from entry and from
// one following poll. Status 14 fails entry and is lost on the poll. Status 1 passes entry but is
// lost on the poll. Statuses 6 and 7 pass both. ByPassHighVacuum silences both checks for 14.
TEST_F(LowTempMonitors, HighVacuumAtEntryAndWhileLow) {
    const QString lost = QStringLiteral("Hi-Vac Failure at low temperature. Raising temperature to restart Hi-Vac.");
    struct Case {
        int chamber;
        bool bypass;
        TCEvent entry;
        TCEvent poll;
    } cases[] = {
        {7, false, TCNoEvent, TCNoEvent},
        {6, false, TCNoEvent, TCNoEvent},
        {1, false, TCNoEvent, TCHighVacuumLostEvent},
        {14, false, TCHighVacuumFailureEvent, TCHighVacuumLostEvent},
        {14, true, TCNoEvent, TCNoEvent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chamber);
        // ByPassHighVacuum is written in every row, so the last row's true cannot be mistaken for
        // a default and no earlier row depends on leftovers.
        config().ByPassHighVacuum = c.bypass;
        hw->SetChamber(c.chamber);
        TCHighVacuumMonitor m;
        EXPECT_EQ(m.initialtest(), c.entry);
        if (c.entry != TCNoEvent) {
            EXPECT_EQ(Message(c.entry), QStringLiteral("High Vacuum Failure"));
        }
        EXPECT_EQ(m.test(), c.poll);
        if (c.poll != TCNoEvent) {
            EXPECT_EQ(Message(c.poll), lost);
        }
    }
}

// With set point 10, the helium-3 PID enabled and the supply valve open, entry is expected to do
// the following. It starts the pump once at speed setting 20, equal to the fixture's
// LastPumpSpeedStep. It opens the bypass valve and closes the supply valve. It moves the system
// onto the helium-3 thermometer and disables the helium-3 PID. It sends LowTempRespType 5 and one
// HT PID pair of type 5 with set point 10. It keeps 6.5, the last field of the set-up string, as
// SavedMovingGain.
TEST_F(LowTempMonitors, SystemHeaterEntrySetsPumpValvesAndHostResponse) {
    THe3Configuration& c = config();
    c.LowTempRespType = 5;
    c.HighTempSlowRespType = 2;
    c.LTPIDSetUpString = QStringLiteral("g 10 4 2 6.5");
    // ASSERT stops the test if parsing fails, because the gain and the section written on exit
    // both come from LTPIDTPFs.
    ASSERT_TRUE(ParseTPFList(c.LTPIDSetUpString, c.LTPIDTPFs));
    hw->SetHe3PIDEnabled(true);
    hw->SetHe3SupplyValveOpen(true);
    user().SetSetPoint(10.0f);

    TCSysHtrCtrlMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(hw->PumpStarts, 1);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 20);
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(hw->GetSystemUsingHe3Thermometer());
    EXPECT_FALSE(hw->GetHe3PIDEnabled());
    EXPECT_EQ(hw->ResponseTypes, std::vector<int>{5});
    EXPECT_EQ(theMonitorGlobals().SavedMovingGain, 6.5);
    EXPECT_EQ(hw->HTPIDSettings, (decltype(hw->HTPIDSettings){{5, 10.0}}));

    // Leaving restores the saved gain into its own section, then response type 0.
    hw->TPFWrites.clear();
    TCState* left = nullptr;
    m.finaltest(left);
    // The written triple 10, 4, 2 and the value 6.5 are the last four fields of LTPIDSetUpString.
    // TPFWrites was cleared just before, so only the exit's write is compared.
    EXPECT_EQ(hw->TPFWrites, (decltype(hw->TPFWrites){{10, 4, 2, 6.5}}));
    EXPECT_EQ(hw->ResponseTypes, (std::vector<int>{5, 0}));

    // A pump already at a step at least as slow stays; condensing for circulation leaves the valves.
    NewHardware();
    hw->SetPump(PumpNormalOperation, 35);
    hw->SetPumpSpeed(35);
    hw->WriteMainTemperatureSetpoint(2.0f);
    hw->SetSystemTemp(1.9);
    hw->SetHe3SupplyValveOpen(true);
    user().SetSetPoint(3.8f);
    TCSysHtrCtrlMonitor cold;
    // User set point 3.8, against a main set point of 2.0 and a system reading of 1.9, is expected
    // to make entry answer TCSetPointTooLowEvent.
    EXPECT_EQ(cold.initialtest(), TCSetPointTooLowEvent);
    EXPECT_EQ(hw->PumpStarts, 0);
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    EXPECT_FALSE(hw->GetHe3ByPassValveOpen());
}

// The valves open only after five polls in a row see the pump stopped. Four stopped polls, one
// PumpStarting poll, then four more stopped polls leave the supply valve shut. Only the fifth
// stopped poll after the restart opens both valves.
TEST_F(LowTempMonitors, SystemHeaterOpensBothValvesAfterFivePollsWithThePumpStopped) {
    TCSysHtrCtrlMonitor m;
    hw->SetPump(PumpStopped, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
    hw->SetPump(PumpStarting, 5); // a running poll starts the count again
    m.test();
    hw->SetPump(PumpStopped, 0);
    for (int i = 0; i < 4; ++i)
        m.test();
    EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
    m.test();
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
}

TEST_F(LowTempMonitors, He3HeaterEntryAndHeaterCheck) {
    THe3Configuration& c = config();
    c.ExpansionCardPIDSetUpString = QStringLiteral("PIDSETUP 1");
    c.NoCoolingPIDParam = {9, 8, 7, 6, 5, 4};
    TCHe3HtrCtrlMonitor m;
    user().SetSetPoint(3.9f);
    EXPECT_EQ(m.initialtest(), TCSetPointTooHighEvent);
    EXPECT_TRUE(hw->PIDSets.empty());
    // Clears the flag left by the refused 3.9 before the next set point is given.
    user().ResetHaveSetPointFlag();

    hw->SetSystemUsingHe3Thermometer(true);
    user().SetSetPoint(3.8f);
    // Set point 3.8 is accepted. Entry then takes the system off the helium-3 thermometer, enables
    // the helium-3 PID, sends ExpansionCardPIDSetUpString as one command, sends NoCoolingPIDParam,
    // and logs one comment naming it.
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_FALSE(hw->GetSystemUsingHe3Thermometer());
    EXPECT_TRUE(hw->GetHe3PIDEnabled());
    EXPECT_EQ(hw->Commands, QStringList{QStringLiteral("PIDSETUP 1")});
    EXPECT_EQ(hw->PIDSets, std::vector<TPIDParms>{c.NoCoolingPIDParam});
    EXPECT_EQ(CommentTexts(), QStringList{QStringLiteral("PID Parameters set to NoCoolingPIDParam")});

    EXPECT_EQ(m.test(), TCNoEvent);
    hw->HeaterOhms = 200;
    hw->SetHe3HeaterCurrent(3.0f);
    // A 200 ohm heater carrying current 3.0 is expected to be reported as open. The poll answers
    // TCHeaterOpenEvent, and the monitor sets the heater current to 0.
    EXPECT_EQ(m.test(), TCHeaterOpenEvent);
    EXPECT_EQ(Message(TCHeaterOpenEvent), QStringLiteral("Sample heater open?"));
    EXPECT_EQ(hw->GetHe3HeaterCurrent(), 0.0f);
}

// Entry takes the system off the helium-3 thermometer. Polls then raise the direct set point from
// 1.5 to 4.0 and bring the helium-3 set point to 4.0. TCDoneEvent returns the system to the
// helium-3 thermometer with the helium-3 PID off. For type 1 with helium-3 at 3.0, the first poll
// moves it to 3.2. Type 3 finishes on the first poll. A helium-3 set point of 4.5 is left alone by
// the first poll.
TEST_F(LowTempMonitors, HandOverToTheSystemHeater) {
    config().KYROTempForHe3Cooling = 1.5;
    struct Case {
        int type;
        double he3SetPoint;
        int polls; // polls answering TCNoEvent before TCDoneEvent
        double he3AfterFirstPoll;
    } cases[] = {
        {1, 3.0, 4, 3.2}, // direct: 1.5, 2.0, 2.5, 3.0, 3.5, then 4.0
        {3, 3.0, 0, 3.0}, // one step
        {1, 4.5, 4, 4.5}, // already above: the helium-3 set point does not move
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        NewHardware();
        SetHe3HardwareType(c.type);
        hw->SetDirectTemperatureSetPoint(1.5);
        hw->SetHe3TempSetPoint(c.he3SetPoint);
        hw->SetHe3PIDEnabled(true);
        hw->SetSystemUsingHe3Thermometer(true);
        TCHe3ToSysHtrCtrlMonitor m;
        EXPECT_EQ(m.initialtest(), TCNoEvent);
        EXPECT_FALSE(hw->GetSystemUsingHe3Thermometer());
        for (int i = 0; i < c.polls; ++i) {
            EXPECT_EQ(m.test(), TCNoEvent) << i;
            if (i == 0) {
                EXPECT_NEAR(hw->GetHe3TempSetPoint(), c.he3AfterFirstPoll, 1e-6);
            }
        }
        EXPECT_EQ(m.test(), TCDoneEvent);
        // In every row both set points read 4.0 after TCDoneEvent, including the row that started
        // the helium-3 set point at 4.5.
        EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 4.0);
        EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 4.0);
        EXPECT_TRUE(hw->GetSystemUsingHe3Thermometer());
        EXPECT_FALSE(hw->GetHe3PIDEnabled());
    }
}

// Runs hardware types 1 and 2 with the system reading 3.0 and user set point 0.5. For type 1, the
// helium-3 set point moves toward 3.8 and then to the user's 0.5, and TCDoneEvent waits until the
// system reading is down to 1.9. For type 2, the helium-3 set point stays at 4.0, and the fifth
// poll answers TCDoneEvent without waiting.
TEST_F(LowTempMonitors, HandOverToTheHe3HeaterWaitsForTheSystemUnlessHostCoupled) {
    config().KYROTempForHe3Cooling = 1.5;
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        NewHardware();
        SetHe3HardwareType(type);
        hw->SetDirectTemperatureSetPoint(4.0);
        hw->WriteMainTemperatureSetpoint(4.0f);
        hw->SetSystemTemp(3.0);
        user().SetSetPoint(0.5f);
        TCSysToHe3HtrCtrlMonitor m;
        EXPECT_EQ(m.initialtest(), TCNoEvent);
        EXPECT_TRUE(hw->GetHe3PIDEnabled());
        EXPECT_FALSE(hw->GetSystemUsingHe3Thermometer());
        // 4.0 - 0.5 per poll: 3.5, 3.0, 2.5, 2.0, then 1.5 reaches 1.9.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m.test(), TCNoEvent) << i;
        EXPECT_NEAR(hw->GetDirectTemperatureSetPoint(), 2.0, 1e-6);
        if (type == 1) {
            // 4.0 towards 3.8 in fifths: 4.0 - 4 * 0.04
            EXPECT_NEAR(hw->GetHe3TempSetPoint(), 3.84, 1e-5);
            EXPECT_EQ(m.test(), TCNoEvent); // the system is still warm
            EXPECT_FLOAT_EQ(static_cast<float>(hw->GetHe3TempSetPoint()), 0.5f);
            // Lowering the system reading to 1.9 is what lets the next poll answer TCDoneEvent for
            // type 1.
            hw->SetSystemTemp(1.9);
            EXPECT_EQ(m.test(), TCDoneEvent);
        } else {
            EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 4.0);
            EXPECT_EQ(m.test(), TCDoneEvent);
            EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 4.0);
        }
        // Either way the direct set point ends at 1.5, equal to the KYROTempForHe3Cooling set
        // above.
        EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 1.5);
    }
}

} // namespace
