/*
 * Checks the high-temperature monitors against the simulated hardware `hw`, the configuration and
 * the stepped clock supplied by the `MonitorTest` fixture. Each case builds a monitor, calls
 * `initialtest` once and then alters the hardware state between `test` polls. It checks the
 * returned events, the messages and the writes that `hw` records. The cases cover the He3 cleaning
 * warning, response types chosen by chamber state, pump speed and pulse control, and the
 * high-to-low sequence.
 */
#include "console/monitors/hightemp_monitors.h"

#include "monitor_fixture.h"

namespace {

using HighTempMonitors = MonitorTest;

TEST_F(HighTempMonitors, HighRangeEntryAndTheCleaningWarningOnce) {
    config().TimeWithinRailsForStabilityHighTemp = 120;
    hw->SetHe3PIDEnabled(true);
    TCTopLevel_HiMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(theMonitorGlobals().TimeWithinRailsForStability, 120);
    EXPECT_TRUE(hw->GetSystemUsingHe3Thermometer());
    EXPECT_FALSE(hw->GetHe3PIDEnabled());

    // 425 / 0.95 + 25 = 472.37
    hw->SetPressure(472.3);
    // Both pressures sit either side of the computed 472.37 limit, so the warning starts exactly
    // between them.
    EXPECT_EQ(m.test(), TCNoEvent);
    hw->SetPressure(472.5);
    EXPECT_EQ(m.test(), TCHe3CleanningNeededEvent);
    EXPECT_EQ(Message(TCHe3CleanningNeededEvent),
              QStringLiteral("He3 gas pressure is too high. Consider Cryo-Cleanning"));
    // The warning is not repeated by a second poll or by a new monitor, so its once-only state
    // outlives the monitor instance.
    EXPECT_EQ(m.test(), TCNoEvent);
    TCTopLevel_HiMonitor again;
    EXPECT_EQ(again.test(), TCNoEvent);
}

TEST_F(HighTempMonitors, HostResponseSelectionFollowsTheChamber) {
    THe3Configuration& c = config();
    c.HighTempFastRespType = 1;
    c.HighTempSlowRespType = 2;
    c.SlowPIDSetUpString = QStringLiteral("gain 10 4 2 3.5; other 10 4 7 1");
    // Parsing must succeed before the slow monitor reads `SlowPIDTPFs`; the string holds two
    // entries of four numbers each.
    ASSERT_TRUE(ParseTPFList(c.SlowPIDSetUpString, c.SlowPIDTPFs));
    user().SetSetPoint(100.0f);

    TCControlSystemHtr_FastMonitor fast;
    EXPECT_EQ(fast.initialtest(), TCNoEvent);
    EXPECT_TRUE(hw->TPFWrites.empty()); // no fast list configured
    EXPECT_TRUE(hw->HTPIDSettings.empty());
    // Chamber state 6 keeps the fast monitor quiet, while state 7 makes it report the high-vacuum
    // event.
    hw->SetChamber(6);
    EXPECT_EQ(fast.test(), TCNoEvent);
    hw->SetChamber(7);
    EXPECT_EQ(fast.test(), TCHighVacuumChamberEvent);
    TCState* left = nullptr;
    fast.finaltest(left);

    TCControlSystemHtr_SlowMonitor slow;
    EXPECT_EQ(slow.initialtest(), TCNoEvent);
    // Both parsed entries are written in list order; the saved moving gain 3.5 and section 4 match
    // the first entry.
    EXPECT_EQ(hw->TPFWrites, (decltype(hw->TPFWrites){{10, 4, 2, 3.5}, {10, 4, 7, 1.0}}));
    EXPECT_EQ(theMonitorGlobals().SavedMovingGain, 3.5);
    EXPECT_EQ(theMonitorGlobals().SavedMovingGainSection, 4);
    // The slow response type 2 is paired with the user set point of 100.
    EXPECT_EQ(hw->HTPIDSettings, (decltype(hw->HTPIDSettings){{2, 100.0}}));
    EXPECT_EQ(slow.test(), TCNoEvent);
    hw->SetChamber(1);
    EXPECT_EQ(slow.test(), TCVentedChamberEvent);
    slow.finaltest(left);
    // Here 1 and 2 are the configured fast and slow types, and each is followed by a 0 in the
    // recorded sequence.
    EXPECT_EQ(hw->ResponseTypes, (std::vector<int>{1, 0, 2, 0}));
}

class HiTempPump : public MonitorTest {
protected:
    // The pump stops as soon as it is told to, and chamber state 7 is the one the fast monitor
    // treats as high vacuum.
    HiTempPump() {
        hw->PumpStopsAtOnce = true;
        hw->SetChamber(7);
    }
};

TEST_F(HiTempPump, CoolingRunsThePumpAtTheSlowestStepThroughTheBypass) {
    hw->SetHe3Temp(270.0);
    hw->SetHe3SupplyValveOpen(true);
    TCHiTempPumpMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(hw->PumpCurrentSetting, config().CurrentLimit);
    EXPECT_EQ(m.test(), TCStartPumpEvent);
    EXPECT_EQ(hw->PumpStarts, 1);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 20);
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    EXPECT_FALSE(hw->GetHe3SupplyValveOpen());
    // Reporting the pump as running at 20 keeps the next poll from starting it again; `PumpStarts`
    // stays at 1.
    hw->SetPump(PumpNormalOperation, 20);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(hw->PumpStarts, 1);

    // Switched off by a transition point of 0.
    config().OnTurboPumpHiTransPoint = 0;
    hw->SetPump(PumpStopped, 0);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(hw->PumpStarts, 1);
}

TEST_F(HiTempPump, WarmPumpIsSlowedAndStoppedInTheOnPartOfThePulseTrain) {
    // 290 < 350: a pulse train of 8 s off, 3 s on, 4 s offset; on from 4 s to 7 s after a restart.
    hw->SetHe3Temp(295.0);
    hw->SetPump(PumpNormalOperation, 40);
    TCHiTempPumpMonitor m;
    m.initialtest();
    EXPECT_EQ(m.test(), TCNoEvent);
    // At 295 K, a pump running at 40 is slowed to 15.
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 15);

    // Loaded below the slowest step: every such poll restarts the timer.
    hw->SetPump(PumpNormalOperation, 10);
    hw->PumpCurrent = 151;
    for (int i = 0; i < 6; ++i) {
        // Six 2 s polls add up to 12 s, longer than one 11 s cycle, yet the pump is not stopped
        // because each loaded poll restarts the timer.
        Seconds(2);
        EXPECT_EQ(m.test(), TCNoEvent);
    }
    EXPECT_EQ(hw->PumpStops, 0);
    hw->PumpCurrent = 100;
    // 3 s after the restart falls before the 4 s offset, so the train is still off.
    Seconds(3);
    EXPECT_EQ(m.test(), TCNoEvent); // 3 s after the restart: off part
    // At 4.5 s the train is inside its 4 s to 7 s on part, so the next poll stops the pump.
    Seconds(1.5);
    const qint64 before = clock.MonotonicMs();
    EXPECT_EQ(m.test(), TCStopPumpEvent);
    // The stop waits `DelayBeforeOpenValves` on the clock before both valves are opened.
    EXPECT_EQ(clock.MonotonicMs() - before, config().DelayBeforeOpenValves);
    EXPECT_EQ(hw->PumpStops, 1);
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    Seconds(11);
    EXPECT_EQ(m.test(), TCNoEvent);
}

TEST_F(HiTempPump, HotPumpSpeedsUpAStepPerTimeOut) {
    config().OffTurboPumpHiTransPoint = 400; // above the speed-up point: an auto-reset timer
    config().SpeedUpPumpTimeOut = 60;
    hw->SetHe3Temp(360.0);
    hw->SetPump(PumpNormalOperation, 20);
    TCHiTempPumpMonitor m;
    m.initialtest();
    std::vector<int> speeds;
    for (int i = 0; i < 6; ++i) {
        // Each 61 s step passes the 60 s time-out, so every poll should raise the speed by one
        // step.
        Seconds(61);
        EXPECT_EQ(m.test(), TCNoEvent);
        speeds.push_back(hw->GetPumpSpeedSetting());
    }
    // The speed climbs 35, 45, 65, 75 and then holds at 75, the highest step reached.
    EXPECT_EQ(speeds, (std::vector<int>{35, 45, 65, 75, 75, 75}));

    // Back below the start point: the slowest step again.
    hw->SetHe3Temp(270.0);
    m.test();
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 20);
}

TEST_F(HiTempPump, FailedPumpIsReportedByThePoll) {
    hw->SetHe3Temp(270.0);
    hw->SetPump(PumpFailure, 0);
    TCHiTempPumpMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    // The poll changes the failure message to name high temperatures.
    EXPECT_EQ(Message(TCPumpFailureEvent), QStringLiteral("Pump failed\\rPump Failure"));
    EXPECT_EQ(m.test(), TCPumpFailureEvent);
    EXPECT_EQ(Message(TCPumpFailureEvent), QStringLiteral("Pump Failure at high temperatures\\rPump Failure"));
}

TEST_F(HighTempMonitors, HighToLowSequence) {
    // Window for high vacuum: below 30 K and above 19 K.
    TCHiToLo_GotoTempFOrHighVacMonitor gotoTemp;
    EXPECT_EQ(gotoTemp.initialtest(), TCNoEvent);
    EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 20.0);
    struct {
        double t;
        TCEvent e;
    } window[] = {{30.0, TCNoEvent}, {29.9, TCDoneEvent}, {19.1, TCDoneEvent}, {19.0, TCNoEvent}, {10.0, TCNoEvent}};
    for (const auto& w : window) {
        hw->SetHe3Temp(w.t);
        EXPECT_EQ(gotoTemp.test(), w.e) << w.t;
    }

    hw->SetChamber(1);
    TCHiToLo_AchieveHiVacMonitor hiVac;
    EXPECT_EQ(hiVac.initialtest(), TCNoEvent);
    // From chamber state 1, `initialtest` sends exactly one pump-high-vacuum command.
    EXPECT_EQ(hw->ChamberCommands, std::vector<TChamberCommand>{ccPumpHighVacuum});
    EXPECT_EQ(hiVac.test(), TCNoEvent); // 6: starting
    hw->SetChamber(14);
    EXPECT_EQ(hiVac.test(), TCHighVacuumLostEvent);
    EXPECT_EQ(Message(TCHighVacuumLostEvent), QStringLiteral("Unable to achieve High Vacuum"));
    hw->SetChamber(7);
    EXPECT_EQ(hiVac.test(), TCDoneEvent);

    // With the bypass set, no chamber command is sent and the first poll already reports done.
    config().ByPassHighVacuum = true;
    hw->SetChamber(1);
    hw->ChamberCommands.clear();
    TCHiToLo_AchieveHiVacMonitor bypassed;
    bypassed.initialtest();
    EXPECT_TRUE(hw->ChamberCommands.empty());
    EXPECT_EQ(bypassed.test(), TCDoneEvent);

    TCWaitForLowTempMonitor wait;
    EXPECT_EQ(wait.initialtest(), TCNoEvent);
    EXPECT_FLOAT_EQ(hw->GetActiveTempSetPoint(), 20.0f);
    hw->SetHe3Temp(21.0);
    EXPECT_EQ(wait.test(), TCNoEvent);
    // Done needs a temperature below 21; 21.0 itself still waits.
    hw->SetHe3Temp(20.9);
    EXPECT_EQ(wait.test(), TCDoneEvent);
    TCTopLevel_HiToLoMonitor level;
    EXPECT_EQ(level.test(), TCNoEvent);
}

} // namespace
