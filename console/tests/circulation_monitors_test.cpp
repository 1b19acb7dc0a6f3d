/*
 * Unit tests of the circulation monitors, each driving one monitor against the fixture's simulated
 * hardware and configuration, on a clock the test moves on with Seconds. A test sets readings and
 * configuration, calls initialtest once for the entry actions and test once per poll, then checks
 * the returned event with the valves, pump, PID and set points the monitor left. Every test starts
 * with the helium-3 cooling temperature at 1.5 and the pump running normally at 75. The 1.5 direct
 * set points checked below match that temperature. Sections follow the state numbers the monitors
 * serve.
 */
#include "console/monitors/circulation_monitors.h"

#include "monitor_fixture.h"

namespace {

class CirculationMonitors : public MonitorTest {
protected:
    CirculationMonitors() {
        config().KYROTempForHe3Cooling = 1.5;
        hw->SetPump(PumpNormalOperation, 75);
    }
    // Monitors added to the shared list by a test would otherwise stay listed after that test has
    // ended.
    ~CirculationMonitors() override { ResetTheMonitorList(); }
};

// ---- Pump speed ---------------------------------------------------------------------------

TEST_F(CirculationMonitors, SpeedStepFollowsTheSetPoint) {
    // Limits 0.8, 1.3, 1.6, 2.1; a set point on a limit keeps the faster step.
    struct {
        float sp;
        int speed;
    } cases[] = {{0.3f, 75}, {0.8f, 75}, {0.81f, 65}, {1.3f, 65}, {1.5f, 45}, {2.0f, 35}, {2.1f, 35}, {2.2f, 20}};
    for (const auto& c : cases) {
        user().SetSetPoint(c.sp);
        TCPumpSpeedMonitor m;
        EXPECT_EQ(m.initialtest(), TCNoEvent);
        EXPECT_EQ(hw->GetPumpSpeedSetting(), c.speed) << c.sp;
        user().ResetHaveSetPointFlag();
    }
}

TEST_F(CirculationMonitors, SpeedMonitorAnnouncesEachNewStepOnce) {
    user().SetSetPoint(0.3f);
    TCPumpSpeedMonitor m;
    // Made and not yet set: nothing to announce.
    EXPECT_EQ(m.test(), TCNoEvent);
    m.initialtest();
    // The step set by initialtest is announced on the next poll only. The poll after it has
    // nothing to say.
    EXPECT_EQ(m.test(), TCSetPumpSpeedEvent);
    EXPECT_EQ(m.test(), TCNoEvent);
    // Setting the speed again counts as a new step to announce, though the set point has not
    // changed.
    m.SetSpeed();
    EXPECT_EQ(m.test(), TCSetPumpSpeedEvent);
    EXPECT_EQ(m.test(), TCNoEvent);
}

TEST_F(CirculationMonitors, SpeedMonitorReportsAPumpOffItsStep) {
    user().SetSetPoint(0.3f);
    TCPumpSpeedMonitor m;
    m.initialtest();
    EXPECT_EQ(m.test(), TCSetPumpSpeedEvent);
    hw->SetPump(PumpNormalOperation, 60); // 15 below the step's 75
    EXPECT_EQ(m.test(), TCPumpSpeedUnstableEvent);
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetPump(PumpNormalOperation, 75);
    // Back on its step, the pump is reported stable once.
    EXPECT_EQ(m.test(), TCPumpSpeedStableEvent);
    EXPECT_EQ(m.test(), TCNoEvent);
    // Within the margin is on the step.
    config().PumpSpeedMargin = 2;
    // 74 is 1 below 75, inside the margin of 2, so no unstable event comes.
    hw->SetPump(PumpNormalOperation, 74);
    EXPECT_EQ(m.test(), TCNoEvent);
}

TEST_F(CirculationMonitors, SpeedStepChangesOnlyWhenQuietAfterTheTimeOutAndEnoughPolls) {
    config().StepSpeedTimeOut = 300;
    // The step may change only after the 300 s time-out and after InfinityIs polls, 20 here, have
    // both passed.
    config().InfinityIs = 20;
    user().SetSetPoint(1.0f); // step 2 (65)
    hw->SetPump(PumpNormalOperation, 65);
    hw->SetHeaterCurrentReading(400.0); // a busy heater: slower steps
    hw->SetStatus(tsChasing);
    TCPumpSpeedMonitor m;
    m.initialtest();
    EXPECT_EQ(m.test(), TCSetPumpSpeedEvent);
    // 25 polls pass the poll count, but without the time-out nothing changes.
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(m.test(), TCNoEvent) << i; // the timer has not run out
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 65);

    // Near the set point: the time-out changes nothing, and is not settled either.
    hw->SetStatus(tsNear);
    // 301 s passes the 300 s time-out.
    Seconds(301);
    EXPECT_EQ(m.test(), TCStepSpeedTimeOutEvent);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 65);

    // Quiet again: the next poll steps down once, then waits for the next time-out.
    hw->SetStatus(tsChasing);
    // With the status chasing again, this single poll moves from 65 to 45, the slower step a busy
    // heater gets.
    EXPECT_EQ(m.test(), TCSetPumpSpeedEvent);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 45);
    hw->SetPump(PumpNormalOperation, 45);
    // With the pump at its new step and the time-out begun again, the monitor stays quiet.
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 45);

    // An idle heater steps up again.
    hw->SetHeaterCurrentReading(0.0);
    // 30 polls and another 301 s meet both conditions again, so the idle heater can step back up.
    for (int i = 0; i < 30; ++i)
        m.test();
    Seconds(301);
    EXPECT_EQ(m.test(), TCSetPumpSpeedEvent);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 65);
}

TEST_F(CirculationMonitors, SpeedMonitorEndsTheForcingItCausedWhenTheLevelIsLeft) {
    TCMonitorList& list = EnsureTheMonitorList();
    TCStabilityMonitor stability;
    list.Add(&stability);
    hw->SetDirectTemperatureSetPoint(0.3);
    hw->SetHe3Temp(0.3);
    hw->SetStableSeconds(100);
    hw->SetStatus(tsStable);

    user().SetSetPoint(0.3f);
    TCPumpSpeedMonitor m;
    m.initialtest();
    m.test();
    hw->SetPump(PumpNormalOperation, 60);
    ASSERT_EQ(m.test(), TCPumpSpeedUnstableEvent);
    // The stability monitor is forced unstable here, so a later GotStable shows that finaltest
    // ended the forcing.
    stability.SetForcedEvent(TCWentUnstableEvent); // as the owning state does
    ASSERT_EQ(stability.test(), TCWentUnstableEvent);

    // Leaving for a state outside the controlling level leaves the forcing alone.
    NumberedState standBy(QStringLiteral("0.103.106"));
    TCState* left = &standBy;
    m.finaltest(left);
    EXPECT_EQ(stability.test(), TCNoEvent);

    // The stability readings are stable (0.3 at a set point of 0.3, 100 stable seconds, tsStable).
    // Ended forcing therefore shows up as GotStable.
    NumberedState circulating(QStringLiteral("0.102.200.303.405.500.600"));
    left = &circulating;
    m.finaltest(left);
    EXPECT_EQ(stability.test(), TCGotStableEvent);
    // stability is a local, so it must leave the shared list before the test returns.
    list.Remove(&stability);
}

// ---- Circulating (600) --------------------------------------------------------------------

TEST_F(CirculationMonitors, CirculatingEntryOpensTheCircuit) {
    // Six distinct values let the recorded PID set be matched to the circulating parameters alone.
    config().CirculatingPIDParam = {1, 2, 3, 4, 5, 6};
    hw->SetHe3ByPassValveOpen(true);
    hw->SetHe3TempSetPoint(3.0);
    hw->SetSystemUsingHe3Thermometer(true);
    hw->SetPump(PumpStopped, 0);
    TCCirculatingMonitor m;
    const qint64 before = clock.MonotonicMs();
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    // The entry waits 1000 ms of the test clock.
    EXPECT_EQ(clock.MonotonicMs() - before, 1000);
    EXPECT_FALSE(hw->GetHe3ByPassValveOpen());
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    EXPECT_EQ(hw->PumpStarts, 1);
    EXPECT_TRUE(hw->GetHe3PIDEnabled());
    EXPECT_FALSE(hw->GetSystemUsingHe3Thermometer());
    EXPECT_EQ(hw->PIDSets, std::vector<TPIDParms>{config().CirculatingPIDParam});
    EXPECT_EQ(CommentTexts(), QStringList{QStringLiteral("PID Parameters set to CirculatingPIDParm")});
    // The entry replaces the 3.0 set point with 2.5.
    EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 2.5);

    hw->SetPump(BadResponse, 0);
    // A pump answering badly makes the entry report a pump failure. The message joins the state's
    // text and the pump status with a literal backslash-r.
    EXPECT_EQ(m.initialtest(), TCPumpFailureEvent);
    EXPECT_EQ(Message(TCPumpFailureEvent), QStringLiteral("Pump failed while circulating\\rBad Response"));
}

TEST_F(CirculationMonitors, CirculatingGoesToOneShotWhenTheSetPointIsOutOfReach) {
    config().GotoOneShotTimeOut = 600;
    hw->SetHe3TempSetPoint(0.3);
    hw->SetPressure(100.0); // pot full
    struct Case {
        const char* name;
        double heater;
        double he3;
        TCEvent expected;
    } cases[] = {
        {"idle heater, temperature above", 0.0, 0.302, TCTimeOutEvent},
        {"heater working", 0.01, 0.31, TCNoEvent},
        {"temperature within the band", 0.0, 0.3014, TCNoEvent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hw->SetHeaterCurrentReading(c.heater);
        hw->SetHe3Temp(c.he3);
        TCCirculatingMonitor m;
        // 599 s is short of the 600 s time-out, and the 2 s after it make 601.
        Seconds(599);
        EXPECT_EQ(m.test(), TCNoEvent);
        Seconds(2);
        EXPECT_EQ(m.test(), c.expected);
    }
}

TEST_F(CirculationMonitors, CirculatingWithThePotNotFullRechecksAndGoesAnyway) {
    config().GotoOneShotTimeOut = 600;
    config().GotoOneShotAnywayTimeOut = 3600;
    hw->SetHe3TempSetPoint(0.3);
    hw->SetHe3Temp(0.31);
    hw->SetHeaterCurrentReading(0.0);
    // 200 is not a full pot, unlike the 100 used for a full one.
    hw->SetPressure(200.0);
    TCCirculatingMonitor m;
    Seconds(601);
    EXPECT_EQ(m.test(), TCNoEvent); // counter 5
    int polls = 1;
    TCEvent e = TCNoEvent;
    while (e == TCNoEvent && polls < 1000) {
        // The loop bound of 1000 keeps the test finite if no event ever comes.
        Seconds(5.1);
        e = m.test();
        ++polls;
    }
    EXPECT_EQ(e, TCTimeOutEvent);
    // The counter rises by 5 per poll whatever time passed. It reaches 3600 at poll 720 without
    // firing and 3605 at poll 721, which does.
    EXPECT_EQ(polls, 721); // the re-check that brings the counter to 3605
}

// ---- One-shot (605) ------------------------------------------------------------------------

TEST_F(CirculationMonitors, OneShotEntryClosesTheSupply) {
    hw->SetHe3SupplyValveOpen(true);
    hw->SetPump(PumpStopped, 0);
    TCOneShotMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(hw->GetHe3PIDEnabled());
    EXPECT_EQ(hw->PumpStarts, 1);
    EXPECT_EQ(CommentTexts(), QStringList{QStringLiteral("PID Parameters set to OneShotPIDParm")});
}

TEST_F(CirculationMonitors, OneShotEndsWhenThePotRunsEmptyOrDoesNot) {
    config().GotoCircAnywayTimeOut = 900;
    hw->SetPressure(350.0);
    TCOneShotMonitor m;
    m.initialtest();
    hw->SetPressure(425.0);
    EXPECT_EQ(m.test(), TCNoEvent); // exactly PotNearEmptyHe3Pressure
    hw->SetPressure(425.5);
    // 425.5 is just above 425, the pot-near-empty pressure.
    EXPECT_EQ(m.test(), TCPotNearEmptyEvent);

    // At the getting-empty pressure the timer starts again.
    hw->SetPressure(350.0);
    Seconds(800);
    // Dropping to 300 starts the period again, so the next 800 s count from here.
    hw->SetPressure(300.0);
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetPressure(350.0);
    Seconds(800);
    EXPECT_EQ(m.test(), TCNoEvent);
    Seconds(101);
    hw->SetPressure(350.5);
    hw->SetStatus(tsChasing);
    // 800 + 101 = 901 s since the restart passes the 900 s time-out. The pressure, 350.5, has not
    // risen past 425 and the status is chasing, so the pot did not go empty.
    EXPECT_EQ(m.test(), TCPotDidntGoEmptyEvent);
    EXPECT_TRUE(
        Message(TCPotDidntGoEmptyEvent)
            .startsWith(QStringLiteral("The He3 pressure has failed to rise above the PotNearEmptyPressure value.")));

    // Stable, or the pressure moving: no instruction, a new period.
    hw->SetStatus(tsStable);
    // A stable status at the next time-out gives no event and starts a new period.
    Seconds(901);
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetStatus(tsChasing);
    // A rise of 9.5 from 350.5 counts as pressure moving.
    hw->SetPressure(360.0);
    Seconds(901);
    EXPECT_EQ(m.test(), TCNoEvent);
}

TEST_F(CirculationMonitors, EvacSupplyOpensTheBypassAtTheTimeOutOrWhenForced) {
    config().EvacLineTimeOut = 300;
    TCEvacSupplyMonitor m;
    EXPECT_EQ(m.test(), TCNoEvent);
    Seconds(301);
    EXPECT_EQ(m.test(), TCTimeOutEvent);
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    // The time-out is reported once; the poll after it is quiet.
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetHe3ByPassValveOpen(false);
    m.ForceTimeOut();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.test(), TCTimeOutEvent);
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
}

// ---- Start circulating (603), stop circulating (602) ------------------------------------------

TEST_F(CirculationMonitors, StartCirculatingWaitsForTheColdSystemAndTheCondensingTime) {
    struct Case {
        const char* name;
        quint32 condensing;
        int pumpStops;
    } cases[] = {{"no condensing time", 0, 0}, {"condensing for 60 s", 60, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh hardware per case keeps the pump-stop count from carrying over.
        NewHardware();
        hw->SetPump(PumpNormalOperation, 75);
        config().CondensingTime = c.condensing;
        hw->SetHe3TempSetPoint(3.0);
        hw->SetSystemTemp(4.0);
        hw->SetPressure(100.0);
        TCStartCirculatingMonitor m;
        EXPECT_EQ(m.initialtest(), TCNoEvent);
        EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 1.5);
        EXPECT_EQ(hw->PumpStops, c.pumpStops);
        // The 3.0 set point is lowered to 2.1.
        EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 2.1);
        EXPECT_TRUE(hw->GetHe3PIDEnabled());

        Seconds(1000);
        EXPECT_EQ(m.test(), TCNoEvent); // the system is still warm: the time starts again
        // 1.9 counts as cold, while 4.0 did not.
        hw->SetSystemTemp(1.9);
        if (c.condensing > 0) {
            // 59 s into the condensing time is still 1 s short of 60.
            Seconds(c.condensing - 1);
            EXPECT_EQ(m.test(), TCNoEvent);
        }
        Seconds(2);
        hw->SetHe3ByPassValveOpen(true);
        // The done step closes the bypass opened just before and opens the supply.
        EXPECT_EQ(m.test(), TCDoneEvent);
        EXPECT_FALSE(hw->GetHe3ByPassValveOpen());
        EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    }
}

TEST_F(CirculationMonitors, StartCirculatingNeedsThePressureNotToRiseTooMuch) {
    hw->SetSystemTemp(1.8);
    hw->SetPressure(100.0);
    TCStartCirculatingMonitor m;
    m.initialtest();
    Seconds(1);
    hw->SetPressure(600.5); // risen by more than 500 since the last reading
    EXPECT_EQ(m.test(), TCStartCircTimeOutEvent);
    // The poll after the time-out ends the start with done.
    EXPECT_EQ(m.test(), TCDoneEvent);
}

TEST_F(CirculationMonitors, StopCirculatingPumpsThePotEmpty) {
    config().BurnPotTimeOut = 3600;
    config().BurnPotDeltaT = 60;
    config().NoCoolingPIDParam = {7, 7, 7, 7, 7, 7};
    hw->SetDirectTemperatureSetPoint(1.505);
    hw->SetHe3TempSetPoint(0.3);
    hw->SetHe3SupplyValveOpen(true);
    hw->SetPressure(200.0);
    TCStopCirculatingMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 1.505); // within the least change
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
    // The entry pumps at the pump's maximum speed.
    EXPECT_EQ(hw->GetPumpSpeedSetting(), hw->m_iMaxPumpSpeed);
    // The 0.3 set point is raised to 2.5.
    EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 2.5);
    EXPECT_EQ(hw->GetTemperatureStatus(), tsPotFill);
    EXPECT_EQ(hw->PIDSets, std::vector<TPIDParms>{config().NoCoolingPIDParam});
    EXPECT_EQ(CommentTexts(), QStringList{QStringLiteral("PID Parameters set to NoCoolingPIDParam")});

    Seconds(100);
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetPressure(430.0); // nearly empty: compare every 60 s from now
    EXPECT_EQ(m.test(), TCNoEvent);
    Seconds(61);
    hw->SetPressure(440.0);
    EXPECT_EQ(m.test(), TCNoEvent);
    // After this first 60 s comparison the pump runs at 20.
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 20);
    hw->SetPressure(440.5);
    Seconds(61);
    // A rise of only 0.5 over the next 61 s ends the pumping as done.
    EXPECT_EQ(m.test(), TCDoneEvent);
}

TEST_F(CirculationMonitors, StopCirculatingGivesUpAfterTheBurnTime) {
    config().BurnPotTimeOut = 3600;
    hw->SetPressure(200.0);
    TCStopCirculatingMonitor m;
    m.initialtest();
    Seconds(3599);
    EXPECT_EQ(m.test(), TCNoEvent);
    Seconds(2);
    // 3599 s is short of the 3600 s burn time-out; 3601 s passes it.
    EXPECT_EQ(m.test(), TCStopCircTimeOutEvent);
    EXPECT_EQ(Message(TCStopCircTimeOutEvent), QStringLiteral("Burn Pot operation took too long. Proceeding"));
}

// ---- No helium-3 cooling (601), evacuate the pot (604), block temperature -----------------------

TEST_F(CirculationMonitors, NoCoolingHoldsTheSetPointBetweenTheCirculationPoints) {
    struct {
        double before, after;
    } cases[] = {{5.0, 4.0}, {1.0, 2.1}, {3.0, 3.0}};
    for (const auto& c : cases) {
        hw->SetHe3TempSetPoint(c.before);
        hw->SetHe3SupplyValveOpen(true);
        TCNoHe3CoolingMonitor m;
        EXPECT_EQ(m.initialtest(), TCNoEvent);
        EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), c.after);
        EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
        EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
        EXPECT_TRUE(hw->GetHe3PIDEnabled());
        // Once the entry has held the set point, the polls have nothing to report.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.test(), TCNoEvent);
    }
}

TEST_F(CirculationMonitors, EvacPotOpensTheCircuitAndWaitsForTheColdSystem) {
    hw->SetHe3TempSetPoint(3.0);
    hw->SetHe3ByPassValveOpen(true);
    hw->SetSystemTemp(2.0);
    TCEvacPotMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 1.5);
    EXPECT_FALSE(hw->GetHe3ByPassValveOpen());
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    // Entry lowers the 3.0 set point to 2.1 and sets the direct set point to 1.5.
    EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 2.1);
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetSystemTemp(1.9);
    // 2.0 is not yet cold enough; 1.9 ends the evacuation.
    EXPECT_EQ(m.test(), TCDoneEvent);

    hw->SetPump(PumpFailure, 0);
    EXPECT_EQ(m.initialtest(), TCPumpFailureEvent);
    EXPECT_EQ(Message(TCPumpFailureEvent), QStringLiteral("Pump failed while evacuating pot\\rPump Failure"));
    // The PID stays enabled even when the entry reports a pump failure.
    EXPECT_TRUE(hw->GetHe3PIDEnabled());
}

TEST_F(CirculationMonitors, BlockTemperatureIsSampledEvery151stCycle) {
    TCMonitorList& list = EnsureTheMonitorList();
    TCBlockTempMonitor m;
    list.Add(&m);
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    // Just added, the monitor is the list's last entry, which initialtest gives an interval of
    // 150.
    EXPECT_EQ(list.Interval(list.Count() - 1), 150u);
    list.Remove(&m);
}

} // namespace
