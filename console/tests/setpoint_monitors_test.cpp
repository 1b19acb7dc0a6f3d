/*
 * Tests for the set-point monitors: the change and override monitors that answer a waiting
 * operator's or host's set point, the stability monitor that classes how long the He3 temperature
 * has held, the user-temperature monitor that pumps a section's moving gain up and restores it,
 * and the top-level entry monitor. Each test drives the fixture's fake hardware `hw` and the user,
 * calls `initialtest` once before any `test`, and checks the returned event and what was written
 * back. `Seconds` moves the clock, so a `Seconds(301)` passes the 300-second time-out. The
 * monitors share the globals that hold the saved gain and its section.
 */
#include "console/monitors/setpoint_monitors.h"

#include "console/monitors/hightemp_monitors.h"
#include "console/monitors/lowtemp_monitors.h"
#include "he3hardware/he3_gpib.h"
#include "monitor_fixture.h"

#include <cmath>

namespace {

using SetPointMonitors = MonitorTest;

TEST_F(SetPointMonitors, ChangeAnswersWarmOrCoolWhileASetPointWaits) {
    TCChangeSetPointMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_TRUE(hw->GetRedirectionsEnabled());
    // `initialtest` turns the host's redirections on and resets the monitor counter once.
    EXPECT_EQ(hw->MonitorCounterResets, 1);

    hw->SetDirectTemperatureSetPoint(10.0); // the set point in force (PID off)
    EXPECT_EQ(m.test(), TCNoEvent);
    // Against the 10.0 in force, 10.0 and 12.0 answer warm and only 9.5, strictly below, answers
    // cool.
    struct {
        float sp;
        TCEvent e;
    } cases[] = {{10.0f, TCUserSetWarmEvent}, {12.0f, TCUserSetWarmEvent}, {9.5f, TCUserSetCoolEvent}};
    for (const auto& c : cases) {
        user().SetSetPoint(c.sp);
        // Every poll answers again until the controlling level applies it.
        EXPECT_EQ(m.test(), c.e);
        EXPECT_EQ(m.test(), c.e);
        EXPECT_FLOAT_EQ(m.NewSetPoint(), c.sp);
        // Clearing the flag lets the next case start with no set point waiting.
        user().ResetHaveSetPointFlag();
    }
}

TEST_F(SetPointMonitors, ChangeTakesUpTheHostControllersRedirect) {
    TCChangeSetPointMonitor m;
    hw->SetDirectTemperatureSetPoint(10.0);
    hw->RequestedRampTime = 2.5f;
    hw->RequestedApproachCode = 1;
    // The redirect's value, ramp time and approach code are all copied into the user; 4.0 is below
    // the 10.0 in force, so cool.
    hw->Redirect(4.0f);
    EXPECT_EQ(m.test(), TCUserSetCoolEvent);
    EXPECT_TRUE(user().HaveNewSetPoint());
    EXPECT_FLOAT_EQ(user().GetSetPoint(), 4.0f);
    EXPECT_FLOAT_EQ(user().RampTime, 2.5f);
    EXPECT_EQ(user().ApproachCode, 1);
    EXPECT_TRUE(user().m_bRedirectSetpoint);
    // The waiting set point answers from now on, as for the operator's.
    EXPECT_EQ(m.test(), TCUserSetCoolEvent);

    user().ResetHaveSetPointFlag();
    // A redirect equal to the set point in force answers warm, by the same rule as the operator's
    // 10.0.
    hw->Redirect(10.0f);
    EXPECT_EQ(m.test(), TCUserSetWarmEvent);
}

// The first set point is the one the transition waits on; only a second, or a host redirect,
// aborts it.
TEST_F(SetPointMonitors, OverrideAbortsOnASecondSetPointOrARedirect) {
    TCOverrideSetPointMonitor m;
    user().SetSetPoint(5.0f); // the set point that started the transition
    EXPECT_EQ(m.test(), TCNoEvent);
    user().SetSetPoint(7.0f); // arrives while the first waits
    EXPECT_EQ(m.test(), TCAbortEvent);
    EXPECT_FLOAT_EQ(m.NewSetPoint(), 7.0f);
    EXPECT_FALSE(user().OverrideSetPoint());
    EXPECT_TRUE(user().HaveNewSetPoint());
    // After the abort the new set point waits but is not news again to this monitor.
    EXPECT_EQ(m.test(), TCNoEvent);

    hw->Redirect(3.0f);
    EXPECT_EQ(m.test(), TCAbortEvent);
    EXPECT_FLOAT_EQ(m.NewSetPoint(), 3.0f);
}

// The stability monitor answers only when the class changes. Traced with a lag of 5 and a stable
// time of 60: 0 seconds gives unstable, 3 and 5 stay within the lag, 6 gives within rails, 60 is
// not past 60, 61 gives stable. Against 2.0, a He3 reading of 2.011 counts as zero stable seconds
// and 2.009 does not.
TEST_F(SetPointMonitors, StabilityAnswersOnlyWhenTheClassChanges) {
    config().TimeLagForWithinRails = 5;
    theMonitorGlobals().TimeWithinRailsForStability = 60;
    hw->SetDirectTemperatureSetPoint(2.0);
    hw->SetHe3Temp(2.0);
    TCStabilityMonitor m;

    struct Step {
        const char* name;
        int stable;
        double he3;
        TCEvent expected;
    } steps[] = {
        {"just set", 0, 2.0, TCWentUnstableEvent},
        {"same class", 3, 2.0, TCNoEvent},
        {"within the lag", 5, 2.0, TCNoEvent},
        {"within rails", 6, 2.0, TCWithinRailsEvent},
        {"at the stable time", 60, 2.0, TCNoEvent},
        {"stable", 61, 2.0, TCGotStableEvent},
        {"outside the band counts as zero", 61, 2.011, TCWentUnstableEvent},
        {"inside the band", 61, 2.009, TCGotStableEvent},
        {"a temperature that is no number is outside the band", 61, std::nan(""), TCWentUnstableEvent},
        {"back inside the band", 61, 2.0, TCGotStableEvent},
        {"a negative stable time is none", -1, 2.0, TCWentUnstableEvent},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // The status is set to near at each step because an unknown status forces a reset and a
        // chasing one makes stable news again.
        hw->SetStatus(tsNear);
        hw->SetStableSeconds(s.stable);
        hw->SetHe3Temp(s.he3);
        EXPECT_EQ(m.test(), s.expected);
    }

    // A set point of 0 or below is never stable.
    hw->SetStableSeconds(100);
    // With 100 stable seconds this would be stable; a set point of 0 keeps the class the last step
    // left, so there is no event and the status is chasing.
    hw->SetDirectTemperatureSetPoint(0.0);
    hw->SetHe3Temp(0.0);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(m.TemperatureStatus(), tsChasing);
}

TEST_F(SetPointMonitors, StabilityResetsAnUnknownStatusAndCanBeForced) {
    hw->SetDirectTemperatureSetPoint(2.0);
    hw->SetHe3Temp(2.0);
    hw->SetStableSeconds(100);
    hw->SetStatus(tsUnknown);
    TCStabilityMonitor m;
    // An unknown host status is answered with a reset, and the host is set to chasing.
    EXPECT_EQ(m.test(), TCResetStabilityEvent);
    EXPECT_EQ(hw->GetTemperatureStatus(), tsChasing);
    EXPECT_EQ(m.test(), TCGotStableEvent);
    EXPECT_EQ(m.TemperatureStatus(), tsStable);

    // The host status chasing makes the next stable class news again.
    hw->SetStatus(tsChasing);
    EXPECT_EQ(m.test(), TCGotStableEvent);
    hw->SetStatus(tsStable); // as the controlling level sets it

    const int resets = hw->MonitorCounterResets;
    // A forced event is answered once, and then nothing while forcing lasts; after
    // `StopForcingEvent` the real class answers again. The counter is reset twice along the way.
    m.SetForcedEvent(TCWentUnstableEvent);
    EXPECT_EQ(m.test(), TCWentUnstableEvent);
    EXPECT_EQ(m.test(), TCNoEvent);
    m.StopForcingEvent();
    EXPECT_EQ(m.test(), TCGotStableEvent);
    EXPECT_EQ(hw->MonitorCounterResets, resets + 2);
}

// The slow response type 3 picks section 3, so the gain is key (10, 3, 2).
TEST_F(SetPointMonitors, UserTempPumpsTheGainUpThenRestoresIt) {
    config().UserTempMonitorTimeOut = 300;
    config().HighTempSlowRespType = 3;
    const auto gainKey = std::make_tuple(10, 3, 2);
    hw->TPF[gainKey] = 0.0;
    hw->SetSystemUsingHe3Thermometer(true);
    hw->SetStatus(tsChasing);
    hw->WriteMainTemperatureSetpoint(50.0f); // requested
    hw->SetDirectTemperatureSetPoint(40.0);  // where the host's own set point is

    TCUserTempMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(theMonitorGlobals().SavedMovingGain, 0.0);
    hw->TPF[gainKey] = 4.0;
    theMonitorGlobals().SavedMovingGain = 4.0; // as the slow response saved it
    theMonitorGlobals().SavedMovingGainSection = 3;

    auto timeOut = [&] {
        Seconds(301);
        return m.test();
    };
    EXPECT_EQ(m.test(), TCNoEvent);
    // The first time-out only notes the request.
    EXPECT_EQ(timeOut(), TCNoEvent);
    // The first doubling follows the noting. Eleven doublings take 4.0 to 8192.0, the twelfth
    // time-out restores 4.0, and the next one pumps again at once, with no new noting.
    double expected = 4.0;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(timeOut(), TCMovingGainPumpedUpEvent);
        expected *= 2;
        EXPECT_DOUBLE_EQ(hw->TPF[gainKey], expected);
    }
    EXPECT_EQ(timeOut(), TCUserTempNotMovingEvent);
    EXPECT_DOUBLE_EQ(hw->TPF[gainKey], 4.0);
    EXPECT_EQ(timeOut(), TCMovingGainPumpedUpEvent);

    // Near or stable: no pumping; a new request: noted first.
    hw->SetStatus(tsNear);
    // Near or stable is not pumped; a changed request is noted before any pumping.
    EXPECT_EQ(timeOut(), TCNoEvent);
    hw->SetStatus(tsChasing);
    hw->WriteMainTemperatureSetpoint(60.0f);
    EXPECT_EQ(timeOut(), TCNoEvent);

    // Arrived: the saved gain goes back once.
    hw->SetDirectTemperatureSetPoint(60.0);
    hw->TPFWrites.clear();
    // Once the host's set point reaches the request, the saved gain is written once, however often
    // the monitor polls.
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(m.test(), TCNoEvent);
    ASSERT_EQ(hw->TPFWrites.size(), 1u);
    EXPECT_EQ(hw->TPFWrites[0], std::make_tuple(10, 3, 2, 4.0));
}

TEST_F(SetPointMonitors, UserTempStartsAZeroGainAtOneAndAHalfAndIgnoresTheHostThermometer) {
    config().HighTempSlowRespType = 2;
    const auto gainKey = std::make_tuple(10, 2, 2);
    hw->SetStatus(tsChasing);
    hw->WriteMainTemperatureSetpoint(50.0f);
    hw->SetDirectTemperatureSetPoint(40.0);
    TCUserTempMonitor m;
    m.initialtest();

    // While the host's own thermometer is in use, time-outs neither note nor pump, and nothing is
    // written.
    hw->SetSystemUsingHe3Thermometer(false);
    for (int i = 0; i < 3; ++i) {
        Seconds(301);
        EXPECT_EQ(m.test(), TCNoEvent);
    }
    EXPECT_TRUE(hw->TPFWrites.empty());

    hw->SetSystemUsingHe3Thermometer(true);
    Seconds(301);
    EXPECT_EQ(m.test(), TCNoEvent);
    Seconds(301);
    EXPECT_EQ(m.test(), TCMovingGainPumpedUpEvent);
    // A zero gain cannot be doubled, so the first pump sets it to 1.5 in section 2, the slow
    // response type.
    EXPECT_DOUBLE_EQ(hw->TPF[gainKey], 1.5);
}

TEST_F(SetPointMonitors, GainIsRestoredIntoTheSectionItWasSavedFrom) {
    config().HighTempSlowRespType = 3;
    hw->TPF[{10, 4, 2}] = 7.0;
    // The saved section, 4, is restored even though the slow response type is 3.
    SaveMovingGain(4);
    RestoreMovingGain();
    ASSERT_EQ(hw->TPFWrites.size(), 1u);
    EXPECT_EQ(hw->TPFWrites[0], std::make_tuple(10, 4, 2, 7.0));

    // Nothing saved: nothing written.
    ResetTheMonitorGlobals();
    RestoreMovingGain();
    EXPECT_EQ(hw->TPFWrites.size(), 1u);
}

// The test simulator whose host parameters live in the host controller of the
// host library stand-in, reached through the host-bus back-end.
class TParameterHost : public TTestHe3Sim {
public:
    // Reads and writes both go to the one host object, so a gain written is read back by the
    // monitors under test.
    double GPIB_ReadTPF(int c, int s, int k) override { return m_host.GPIB_ReadTPF(c, s, k); }
    void GPIB_WriteTPF(int c, int s, int k, double v) override { m_host.GPIB_WriteTPF(c, s, k, v); }

private:
    THe3_GPIB m_host; // without a pump: only its host link is used
};

TEST_F(SetPointMonitors, PumpedGainComesBackIntoItsOwnSectionOnEveryEnd) {
    // The slow response is section 2; a set-up list that holds a gain of section 4 makes the
    // gain saved for restoring another section's than the one pumped up.
    for (const char* setUp : {"", "Gain 10 4 2 3.0"}) {
        SCOPED_TRACE(setUp);
        // The user is built on `hw`, so it is dropped before the hardware is replaced and then
        // built again on the new one.
        SetTheUser(nullptr);
        auto host = std::make_unique<TParameterHost>();
        hw = host.get();
        SetTheHe3Hardware(std::move(host));
        SetTheUser(std::make_unique<TUser>(hw));
        ResetTheMonitorGlobals();
        THe3Configuration& c = config();
        c.UserTempMonitorTimeOut = 300;
        c.HighTempSlowRespType = 2;
        c.SlowPIDSetUpString = QString::fromLatin1(setUp);
        c.SlowPIDTPFs.clear();
        ASSERT_TRUE(ParseTPFList(c.SlowPIDSetUpString, c.SlowPIDTPFs));
        hw->GPIB_WriteTPF(10, 2, 2, 5.0);
        hw->GPIB_WriteTPF(10, 4, 2, 7.0);
        // Section 4 holds 7.0 unless the set-up list gives it 3.0, which the slow response's
        // `initialtest` writes there.
        const double section4 = c.SlowPIDSetUpString.isEmpty() ? 7.0 : 3.0;
        auto gain = [this](int section) { return hw->GPIB_ReadTPF(10, section, 2); };

        hw->SetSystemUsingHe3Thermometer(true);
        hw->SetStatus(tsChasing);
        hw->WriteMainTemperatureSetpoint(50.0f); // requested
        hw->SetDirectTemperatureSetPoint(40.0);  // where the host's own set point stays
        TCUserTempMonitor m;                     // the controlling level's entry
        ASSERT_EQ(m.initialtest(), TCNoEvent);
        TCControlSystemHtr_SlowMonitor slow; // the slow host response's entry
        ASSERT_EQ(slow.initialtest(), TCNoEvent);
        ASSERT_EQ(gain(4), section4);

        // Thirty time-outs: eleven doublings at most, then the section has its own gain back.
        double highest = 0.0;
        int restores = 0;
        // Thirty time-outs: the first notes, the next eleven double, and the thirteenth (i = 12)
        // restores 5.0. Twelve more (11 doublings and a restore) bring the second restore at i =
        // 24, so the highest gain is 5 · 2^11 = 10240.
        for (int i = 0; i < 30; ++i) {
            Seconds(301);
            const TCEvent e = m.test();
            highest = std::max(highest, gain(2));
            if (e == TCUserTempNotMovingEvent) {
                ++restores;
                EXPECT_EQ(gain(2), 5.0) << "time-out " << i;
            }
            EXPECT_EQ(gain(4), section4) << "time-out " << i;
        }
        EXPECT_EQ(restores, 2);
        EXPECT_EQ(highest, 5.0 * std::pow(2.0, 11));

        // The host's set point arrives: the pumped section gets its gain back.
        ASSERT_NE(gain(2), 5.0);
        // The host's set point reaching the request of 50 restores section 2's own gain.
        hw->SetDirectTemperatureSetPoint(50.0);
        EXPECT_EQ(m.test(), TCNoEvent);
        EXPECT_EQ(gain(2), 5.0);
        EXPECT_EQ(gain(4), section4);

        // Pumped up again, then the system heater's level (503) or the controlling level is left.
        hw->SetDirectTemperatureSetPoint(40.0);
        // The request is unchanged, so it is not noted again: two time-outs double 5.0 to 20.0.
        for (int i = 0; i < 2; ++i) {
            Seconds(301);
            m.test();
        }
        ASSERT_EQ(gain(2), 20.0);
        TCState* left = nullptr;
        TCSysHtrCtrlMonitor system;
        // Leaving the system heater's level restores the gain; so does leaving the
        // user-temperature monitor itself, below.
        system.finaltest(left);
        EXPECT_EQ(gain(2), 5.0);
        for (int i = 0; i < 2; ++i) {
            Seconds(301);
            m.test();
        }
        ASSERT_EQ(gain(2), 20.0);
        m.finaltest(left);
        EXPECT_EQ(gain(2), 5.0);
        EXPECT_EQ(gain(4), section4);
    }
}

TEST_F(SetPointMonitors, TopLevelEntryWatchesThermometerAbortAndStandBy) {
    TCTopLevelEntryMonitor m;
    hw->SetStatus(tsStable);
    hw->SetHe3ThermometerExcitation(1.0f);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_TRUE(Comments.empty());

    // Resistances of 0 and above 1000000 are beyond the limit, and one that is no number is a
    // failed reading. Each is logged as a comment with the failure event, while `test` returns no
    // event.
    struct {
        double ohms;
        QString comment;
    } limits[] = {
        {0.0, QStringLiteral("He3 thermometer resistance beyond limit")},
        {1000001.0, QStringLiteral("He3 thermometer resistance beyond limit")},
        {std::nan(""), QStringLiteral("Error reading He3 thermometer resistance")},
    };
    for (const auto& l : limits) {
        Comments.clear();
        hw->Thermometer = {l.ohms};
        EXPECT_EQ(m.test(), TCNoEvent);
        ASSERT_EQ(Comments.size(), 1u);
        EXPECT_EQ(Comments[0].Text, l.comment);
        EXPECT_EQ(Comments[0].Event, TCHe3ThermometerFailureEvent);
    }
    hw->Thermometer = {1000.0};
    Comments.clear();

    // The abort is answered once, then nothing.
    hw->AbortTempStatus = true;
    EXPECT_EQ(m.test(), TCTemperatureAbortedEvent);
    EXPECT_EQ(m.test(), TCNoEvent);

    // The host's stand-by wins and the abort flag is consumed with it.
    hw->AbortTempStatus = true;
    // Stand-by wins over a pending abort, clears it and asks the user to shut down.
    hw->SetSystemStatus(tsStandby);
    EXPECT_EQ(m.test(), TCShutDownEvent);
    EXPECT_FALSE(hw->AbortTempStatus);
    EXPECT_TRUE(user().WantsToShutDown());
    EXPECT_EQ(CommentTexts(), QStringList{QStringLiteral("Temperature control went to STANDBY mode")});
}

TEST_F(SetPointMonitors, TopLevelEntryTakesAResistanceThatIsNoNumberAsAFailedReading) {
    TCTopLevelEntryMonitor m;
    hw->SetStatus(tsStable);
    // A reading that returns NaN instead of raising is still logged as a failed reading.
    hw->NoNumberRaises = false;
    hw->Thermometer = {std::nan("")};
    EXPECT_EQ(m.test(), TCNoEvent);
    ASSERT_EQ(Comments.size(), 1u);
    EXPECT_EQ(Comments[0].Text, QStringLiteral("Error reading He3 thermometer resistance"));
    EXPECT_EQ(Comments[0].Event, TCHe3ThermometerFailureEvent);
}

TEST_F(SetPointMonitors, TopLevelEntryRestartsAModuleThatWentToStandBy) {
    TCTopLevelEntryMonitor m;
    hw->SetStatus(tsStable);
    // A module in stand-by is restarted only while its PID is enabled, and its set point of 0.3 is
    // kept.
    hw->CANHe3Status = tsStandby;
    hw->SetHe3TempSetPoint(0.3);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_TRUE(Comments.empty()); // PID off: nothing to restart

    hw->SetHe3PIDEnabled(true);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(CommentTexts(), QStringList{QStringLiteral("He3 Module went to STANDBY mode. Restarting PID control.")});
    EXPECT_DOUBLE_EQ(hw->GetHe3TempSetPoint(), 0.3);
}

} // namespace
