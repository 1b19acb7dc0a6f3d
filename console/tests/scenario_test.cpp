// The console's engine on the stand-alone simulator, driven tick by tick.

#include "console/tests/scenario_fixture.h"
#include "platform/delphi_datetime.h"

#include <cstring>

namespace {

using States = std::vector<int>;

// Start() writes the configuration, fills in the crash-record defaults and runs the first tick.
// RunToState then ticks until state 400, allowing up to 120 simulated seconds. StateComments keeps
// only the "--> " log lines in their order, so any added, dropped or reordered step in the
// start-up path fails this comparison.
TEST_F(ScenarioTest, StartUpAtRoomTemperatureControlsWithTheFastSystemHeater) {
    Start();
    ASSERT_NE(theStateEngine(), nullptr);
    ASSERT_TRUE(RunToState(400, 120));
    EXPECT_EQ(StateComments(),
              (QStringList{"--> Checking Hardware", "--> Initialize Hardware", "--> Controlling",
                           "--> Selecting the temperature range", "--> Starting the high temperature SM",
                           "--> Controlling temperature (fast)"}));
    // A fresh registry object reads the crash record the way a restarted console would, and by
    // state 400 the record must already hold 400.
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("State")), 400);
    // Shown gains one entry each time the message window changes while visible, so a count of
    // exactly one means the version banner was shown once.
    EXPECT_TRUE(Shown.filter(QStringLiteral("Starting He3 engine version")).size() == 1);
}

} // namespace

namespace {

// Builds a space-separated string from state IDs, for example {302, 402} gives "302 402", so a
// whole path can be compared or printed as one string.
QString Join(const std::vector<int>& v) {
    QStringList l;
    for (int i : v)
        l << QString::number(i);
    return l.join(QLatin1Char(' '));
}

TEST_F(ScenarioTest, CoolDownToThreeTenthsKelvinAndBack) {
    Start();
    ASSERT_TRUE(RunToState(400, 120));
    // The comment count taken here lets StatePath(mark) return only the states entered after the
    // set-point request.
    int mark = Comments.size();
    RequestSetPoint(0.3f);
    // If the run fails, the path reached so far is printed, which shows where the cool-down
    // stalled.
    ASSERT_TRUE(RunToState(403, 2000)) << Join(StatePath(mark)).toStdString();
    // Reaching 403 must coincide with the helium-3 reading being below 30 K.
    EXPECT_LT(Hw->GetHe3Temperature(), 30.0f) << "high vacuum starts only below 30 K";
    ASSERT_TRUE(RunToState(603, 4000)) << Join(StatePath(mark)).toStdString();
    // At 603 the request has still not been consumed; the check at 417 shows it is gone once the
    // run reaches 600 and becomes stable.
    EXPECT_TRUE(theUser()->HaveNewSetPoint()) << "the request waits through the transitions";
    ASSERT_TRUE(RunToState(600, 4000));
    ASSERT_TRUE(RunUntil([this] { return Hw->GetTemperatureStatus() == tsStable; }, 4000));
    // Lists every state of the cool-down in order; any added or reordered transition changes this
    // string.
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("302 402 403 404 303 405 503 502 500 603 600"));
    EXPECT_FALSE(theUser()->HaveNewSetPoint());
    EXPECT_TRUE(Hw->GetHe3PIDEnabled());
    // The expected value is the float 0.3f widened to double, so the hardware must hold exactly
    // the float that was requested, not the double 0.3.
    EXPECT_DOUBLE_EQ(Hw->GetHe3TempSetPoint(), 0.3f);
    // Accepts readings from 0.289 to 0.311 K.
    EXPECT_NEAR(Hw->GetHe3Temperature(), 0.3, 0.011);
    EXPECT_TRUE(Hw->GetHe3SupplyValveOpen());
    EXPECT_FALSE(Hw->GetHe3ByPassValveOpen());
    // 75 is PumpSpeedStep1 from the fixture's configuration lines.
    EXPECT_EQ(Hw->GetPumpSpeedSetting(), 75);
    EXPECT_EQ(Hw->ChamberStatus(), 7);

    // A new mark; warming to 300 K from circulation is expected to pass through 300 only and then
    // settle in 401.
    mark = Comments.size();
    RequestSetPoint(300.0f);
    ASSERT_TRUE(RunToState(401, 4000)) << Join(StatePath(mark)).toStdString();
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("300 401"));
    EXPECT_FALSE(Hw->GetHe3PIDEnabled());
    EXPECT_TRUE(Hw->GetSystemUsingHe3Thermometer());
}
} // namespace

namespace {

TEST_F(ScenarioTest, ShutDownSpinsThePumpDownAndWaitsInHelium3StandBy) {
    CoolToCirculating();
    const int mark = Comments.size();
    // Clearing the status lines means the spin-down text found below can only come from this
    // shut-down.
    StatusLines.clear();
    Cycle->RequestEngineShutDown();
    ASSERT_TRUE(RunToState(106, 600)) << Join(StatePath(mark)).toStdString();
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("103 107 106"));
    EXPECT_TRUE(StatusLines.contains(QStringLiteral("Spinning down turbopump (60 secs)")));
    EXPECT_FALSE(theStateEngine()->Enabled());
    EXPECT_FALSE(Hw->PumpRunning());
    // StatusLines only appends text that differs from its last entry, so after five more seconds
    // the last entry is the latest status shown.
    RunFor(5);
    EXPECT_EQ(StatusLines.last(), QStringLiteral("Helium3 StandBy"));
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("State")), 106);

    // Any new set point restarts the insert from the hardware check at 100 and then reaches 101.
    const int restart = Comments.size();
    RequestSetPoint(10.0f);
    ASSERT_TRUE(RunToState(101, 120));
    EXPECT_EQ(StatePath(restart).front(), 100);
}

// A close that waits for the shut-down (a failed host's, a signal's)
// outlasts an engine made anew, as after a start whose failure message ran
// out and was retried: the new engine is shut down as well and the console
// closes in stand-by, instead of taking control up and never closing.
TEST_F(ScenarioTest, ACloseThatWaitsForTheShutDownOutlastsANewEngine) {
    Start();
    ASSERT_TRUE(RunToState(400, 120));
    // The close is flagged and the shut-down requested, and then the engine is dropped. The cycle
    // must build a new engine, shut that one down too, and call the PostClose hook within 600
    // seconds.
    Cycle->CloseButtonPressed = true;
    Cycle->RequestEngineShutDown();
    SetTheStateEngine(nullptr);
    // On failure the state the console was stuck in is printed.
    EXPECT_TRUE(RunUntil([this] { return PostedCloses > 0; }, 600)) << StateID();
    ASSERT_NE(theStateEngine(), nullptr);
    EXPECT_FALSE(theStateEngine()->Enabled());
}

TEST_F(ScenarioTest, ReadingsThatRaiseWarnThenRestartTheHardware) {
    struct Case {
        const char* raise;
        QString warning;
        int interval;
    } cases[] = {
        {"EInOutError", "Hardware error; EInOutError; bus gone", 27000},
        {"EOleSysError", "Tessaro interface error; EOleSysError; host gone", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        // Each case tears down and rebuilds the process-wide state and the cycle, so the second
        // case does not start from the first case's leftovers.
        TearDown();
        SetUp();
        Start();
        ASSERT_TRUE(RunToState(400, 120));
        // RunFullCycle stops when m_iDataPoint is back at 0, so the raising reads begin at the
        // start of a data-point cycle.
        RunFullCycle();
        Shown.clear();
        // From here every overridden read throws. The name "EOleSysError" gives that exception
        // class, and any other non-empty name gives EInOutError.
        Hw->RaiseClass = QString::fromLatin1(c.raise);
        // Three ticks of raising reads must produce exactly one warning, not one per failed read.
        for (int i = 0; i < 3; ++i)
            Tick();
        EXPECT_EQ(Shown, QStringList{c.warning});
        // After ten ticks in all, the re-arm interval shows the chosen reaction: 27000 ms for the
        // bus error and 16 ms for the host error.
        for (int i = 3; i < 10; ++i)
            Tick();
        EXPECT_EQ(Timer.Interval(), c.interval);
        // The bus error leaves the engine waiting in state "0" with the start event pending, ready
        // to restart the hardware.
        if (c.interval == 27000) {
            EXPECT_EQ(StatusLines.last(), QStringLiteral("Waiting for hardware to reset . . ."));
            EXPECT_EQ(theStateEngine()->theState->GetStateID(), QStringLiteral("0"));
            EXPECT_EQ(theStateEngine()->theEvent, TCStartEvent);
        } else {
            // The host error instead shows the shut-down message and flags the close.
            EXPECT_TRUE(Shown.contains(QStringLiteral("Tessaro failure - shuting down.")));
            EXPECT_TRUE(Cycle->CloseButtonPressed);
        }
    }
}

// A machine whose every evolution asks for another.
class TEndlessState : public TCState {
public:
    // A single static class record is shared by every instance and by the subclass.
    static const TCStateClass& Class() {
        static const TCStateClass c{0, nullptr};
        return c;
    }
    const TCStateClass& StateClass() const override { return Class(); }
    QString GetStateID() const override { return QStringLiteral("0"); }
    QString GetStateNumber() const override { return QStringLiteral("0"); }
    // Each call counts itself, sets the event to TCTestEvent and returns no new state, so the
    // engine always has one more event to handle.
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override {
        ++Evolutions;
        theEvent = TCTestEvent;
        return nullptr;
    }
    // Does nothing, so swapping this state out runs no exit work.
    void FinalizeUpTo(const TCStateClass&) override {}
    int Evolutions = 0;
};

// A machine whose every evolution raises.
class TFailingState : public TEndlessState {
public:
    // Every evolution throws, so the engine never gets a state change from this machine.
    std::unique_ptr<TCState> EvolveState(TCEvent&) override { throw EInOutError(QStringLiteral("bus gone")); }
};

// A shut-down whose evolutions keep raising ends in stand-by without its
// entry and spin-down: the helium-3 loop and the pump go off all the same.
TEST_F(ScenarioTest, AShutDownThatKeepsFailingLeavesTheHe3LoopAndThePumpOff) {
    CoolToCirculating();
    ASSERT_TRUE(Hw->GetHe3PIDEnabled());
    ASSERT_TRUE(Hw->PumpRunning());
    // A nonzero heater current is set so that the zero checked at 547 proves the shut-down
    // switched the heater off.
    Hw->SetHe3HeaterCurrent(1.5f);
    TStateEngine& engine = *theStateEngine();
    // The running state is swapped out directly, bypassing the engine's transitions, so the
    // shut-down can only reach stand-by through its failure handling.
    engine.theState.reset();
    engine.theState = std::make_unique<TFailingState>();
    Cycle->RequestEngineShutDown();
    ASSERT_TRUE(RunToState(106, 60));
    EXPECT_FALSE(Hw->GetHe3PIDEnabled());
    EXPECT_EQ(Hw->GetHe3HeaterCurrent(), 0.0f);
    EXPECT_FALSE(Hw->PumpRunning());
}

TEST_F(ScenarioTest, EndlessEventsEndTheTickAfterAHundredEvolutions) {
    Start();
    ASSERT_TRUE(RunToState(400, 120));
    // Aligns to the start of a data-point cycle so that the next RunFullCycle holds exactly one
    // evolving tick.
    RunFullCycle();
    TStateEngine& engine = *theStateEngine();
    engine.theState.reset();
    auto endless = std::make_unique<TEndlessState>();
    TEndlessState* state = endless.get();
    engine.theState = std::move(endless);
    // The endless machine must be cut off at exactly 100 evolutions within that tick. The interval
    // stays at 1000 ms and the event stays TCTestEvent, so the cap is not handled as a failure.
    RunFullCycle();
    EXPECT_EQ(state->Evolutions, 100);
    EXPECT_EQ(Timer.Interval(), 1000);
    EXPECT_EQ(engine.theEvent, TCTestEvent);
}

} // namespace

namespace {

TEST_F(ScenarioTest, FailuresLeadToTheirStates) {
    // A hardware check that fails in 100: the fatal message at once, no wait,
    // and the next pass enters the check again.
    Prepare = [](TScenarioHardware& hw) { hw.HeaterOpen = true; };
    Start();
    // Prepare runs inside the hardware factory before the engine uses the hardware, so the heater
    // already reads open during the very first check.
    ASSERT_TRUE(RunUntil([this] { return Shown.contains(QStringLiteral("Sample heater open?")); }, 60));
    EXPECT_EQ(StateID(), 100);
    EXPECT_EQ(theStateEngine()->theEvent, TCInitializeEvent);
    EXPECT_EQ(Timer.Interval(), 16) << "no wait for the operator";
}

TEST_F(ScenarioTest, ProbeOutWhileCirculatingStopsThePumpAndOpensTheValves) {
    CoolToCirculating();
    // Removing the probe must lead to state 104. The five extra seconds give it time to stop the
    // pump and open both valves.
    Hw->ProbeInserted = false;
    ASSERT_TRUE(RunToState(104, 60));
    RunFor(5);
    EXPECT_FALSE(Hw->PumpRunning());
    EXPECT_TRUE(Hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(Hw->GetHe3ByPassValveOpen());
}

TEST_F(ScenarioTest, PumpFailureWhileCirculatingIsLoggedAndWaitedOn) {
    CoolToCirculating();
    // The override also changes the text returned by ReadPumpStatusString, so the status string
    // and the pump state agree.
    Hw->PumpStateOverride = PumpFailure;
    ASSERT_TRUE(RunUntil([this] { return Comments.contains(QStringLiteral("Pump Error while He3 PID active")); }, 60));
    EXPECT_EQ(Timer.Interval(), 10000);
    EXPECT_EQ(StatusLines.last(), QStringLiteral("Waiting for error to clear . . ."));
}

TEST_F(ScenarioTest, VentedChamberAtLowTemperatureRaisesTheTemperature) {
    CoolToCirculating();
    const int mark = Comments.size();
    // Forcing a chamber status of 1 while circulating must lead to 402, with the hi-vac failure
    // message shown.
    Hw->Chamber = 1;
    ASSERT_TRUE(RunToState(402, 120)) << Join(StatePath(mark)).toStdString();
    EXPECT_TRUE(
        Shown.contains(QStringLiteral("Hi-Vac Failure at low temperature. Raising temperature to restart Hi-Vac.")));
}

TEST_F(ScenarioTest, LeakedOutHelium3EndsInStandBy) {
    CoolToCirculating();
    // A pressure of 20 held from now on must take the insert to stand-by with the leak warning.
    Hw->Pressure = 20.0f;
    ASSERT_TRUE(RunToState(106, 600));
    EXPECT_TRUE(Shown.contains(QStringLiteral("Helium3 pressure too low. Leaked out?")));
}

// Entering the low range, the high vacuum is tested before the pump: an
// irrecoverable vacuum failure takes the insert to stand-by although the
// pump failed as well. The pump tested first would have the pump restarted
// and the level entered again and again, the failed vacuum never seen.
TEST_F(ScenarioTest, AVacuumFailureAtTheLowRangesEntryGoesToStandByThoughThePumpFailedToo) {
    Prepare = [](TScenarioHardware& hw) {
        // SetSystemTemperature also places helium-3 0.01 K lower, at 1.49 K, so the console starts
        // already inside the low ranges.
        hw.SetSystemTemperature(1.5);
        hw.Chamber = 14;
    };
    Start();
    // The hardware check itself stops at a failed pump.
    ASSERT_TRUE(RunToState(101, 100));
    // The pump is failed only after 101 is reached, because a failed pump would stop the hardware
    // check itself.
    Hw->PumpStateOverride = PumpFailure;
    ASSERT_TRUE(RunToState(106, 300)) << Join(StatePath()).toStdString();
    // StatePath() with no mark covers the whole run, from the first check to stand-by.
    EXPECT_EQ(StatePath(), (std::vector<int>{100, 101, 102, 200, 303, 405, 103, 107, 106}));
    EXPECT_TRUE(Shown.contains(QStringLiteral("Irrecoverable vacuum failure while doing low temperatures!")));
}

} // namespace

namespace {

TEST_F(ScenarioTest, RangeChangesFromCirculation) {
    // The short BurnPotTimeOut is what makes the burn-pot timeout message, checked at 657, appear
    // during these steps.
    CoolToCirculating({"[He3 pressure]", "BurnPotTimeOut=5"});
    struct Step {
        float setPoint;
        int end;
        const char* path;
    } steps[] = {
        {3.0f, 601, "602 601"},
        {5.0f, 503, "501 503"},
        {1.0f, 600, "502 500 603 600"},
        {21.0f, 503, "501 503"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.setPoint);
        const int mark = Comments.size();
        RequestSetPoint(s.setPoint);
        ASSERT_TRUE(RunToState(s.end, 6000)) << Join(StatePath(mark)).toStdString();
        EXPECT_EQ(Join(StatePath(mark)), QString::fromLatin1(s.path));
        // Each step waits until its request has been consumed, so the next request never overlaps
        // a pending one.
        ASSERT_TRUE(RunUntil([] { return !theUser()->HaveNewSetPoint(); }, 600));
    }
    EXPECT_TRUE(Shown.contains(QStringLiteral("Burn Pot operation took too long. Proceeding")));
    // KYROTempForHe3Cooling is not configured: the base temperature, never -1.
    EXPECT_EQ(Hw->LowestDirectSetPoint, Hw->GetBaseTemperature());
}

TEST_F(ScenarioTest, NewHighSetPointAbortsTheWayDown) {
    Start();
    ASSERT_TRUE(RunToState(400, 120));
    RequestSetPoint(0.3f);
    // The new high set point arrives midway down, in 402, and must send the insert straight back
    // through 300 to 400.
    ASSERT_TRUE(RunToState(402, 600));
    const int mark = Comments.size();
    RequestSetPoint(100.0f);
    ASSERT_TRUE(RunToState(400, 600)) << Join(StatePath(mark)).toStdString();
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("300 400"));
}

TEST_F(ScenarioTest, OneShotWhenThePotIsIdleAndBackWhenItRunsEmpty) {
    CoolToCirculating({"[One Shot]", "GotoOneShotTimeOut=5"});
    int mark = Comments.size();
    // An idle heater together with a low pot pressure must lead to one-shot state 605, which loads
    // OneShotPIDParm. A pressure of 430 then brings the insert back to 600.
    Hw->HeaterCurrent = 0.0f;
    Hw->Pressure = 50.0f;
    ASSERT_TRUE(RunToState(605, 600)) << Join(StatePath(mark)).toStdString();
    EXPECT_TRUE(Comments.contains(QStringLiteral("PID Parameters set to OneShotPIDParm")));
    Hw->Pressure = 430.0f;
    ASSERT_TRUE(RunToState(600, 600));

    // The pot refilled; the temperature lags above the set point with the heater idle.
    Hw->Pressure = 50.0f;
    // Pins the reading 0.01 K above the 0.3 K set point. The reset below hands the reading back to
    // the simulator.
    Hw->He3Temperature = 0.31f;
    ASSERT_TRUE(RunToState(605, 600));
    Hw->He3Temperature.reset();
    mark = Comments.size();
    // A set point of 1.0 K requested from one-shot must leave through 604 and then reach 600.
    Hw->Pressure = 100.0f;
    RequestSetPoint(1.0f);
    ASSERT_TRUE(RunToState(600, 600)) << Join(StatePath(mark)).toStdString();
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("604 600"));
}

TEST_F(ScenarioTest, CrashRecordTakesARecentSetPointUp) {
    struct Case {
        int secondsBefore;
        bool coolsDown;
    } cases[] = {{100, true}, {400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsBefore);
        TearDown();
        SetUp();
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kRunningKey), true);
        // Time is stored as a fraction of a day, ms since midnight / 86,400,000. At 12:00:00 minus
        // 100 s this is 43,100,000 / 86,400,000 ≈ 0.49884.
        const QTime written = m_clock.Now().time().addSecs(-c.secondsBefore);
        const double day = written.msecsSinceStartOfDay() / 86400000.0;
        const double sp = 0.3;
        reg.WriteInteger(QStringLiteral("State"), 600);
        // The 8 raw bytes of each double are written in host byte order.
        reg.WriteBinaryData(QStringLiteral("Time"), QByteArray(reinterpret_cast<const char*>(&day), 8));
        reg.WriteBinaryData(QStringLiteral("SetPoint"), QByteArray(reinterpret_cast<const char*>(&sp), 8));
        reg.CloseKey();
        Start();
        EXPECT_TRUE(Shown.contains(QStringLiteral(" ---Crash recovery---")));
        // A record 100 s old resumes cooling to 600. A record 400 s old is not taken up, and the
        // console stays in 400 for two more minutes.
        if (c.coolsDown) {
            EXPECT_TRUE(RunToState(600, 8000));
        } else {
            ASSERT_TRUE(RunToState(400, 120));
            RunFor(120);
            EXPECT_EQ(StateID(), 400);
        }
    }
}

// A console cut short in the middle of a shut-down (killed, or closed at
// once by a second Ctrl+C) left its record in the pump's spin-down, the pump
// still turning. The console started from it, soon or a day later, takes the
// insert over and finishes that shut-down: through the stand-by's entry and
// the spin-down to helium-3 stand-by, the pump stopped, and it stays there
// instead of cooling to the record's 0.3 K. Its warning and its log say so,
// and the record keeps the note until a new set point starts the insert again.
TEST_F(ScenarioTest, CrashRecordOfAShutDownCutShortFinishesIt) {
    for (const int secondsBefore : {100, 86400}) {
        SCOPED_TRACE(secondsBefore);
        TearDown();
        SetUp();
        // The lists are fixture members, which SetUp does not empty, so they are cleared here to
        // make StatePath() and the contains checks see this case only.
        Comments.clear();
        Shown.clear();
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kRunningKey), true);
        const QDateTime written = m_clock.Now().addSecs(-secondsBefore);
        // With secondsBefore = 86400 the time-of-day fraction equals the current one, so only the
        // DateTime string shows that the record is a day old.
        const double day = written.time().msecsSinceStartOfDay() / 86400000.0;
        const double sp = 0.3;
        reg.WriteInteger(QStringLiteral("State"), 107);
        reg.WriteBinaryData(QStringLiteral("Time"), QByteArray(reinterpret_cast<const char*>(&day), 8));
        reg.WriteBinaryData(QStringLiteral("SetPoint"), QByteArray(reinterpret_cast<const char*>(&sp), 8));
        reg.WriteString(QStringLiteral("DateTime"), platform::FormatIsoDateTime(written));
        // A nonzero kShutDownAskedValue marks the shut-down as asked for. The check at 763 shows
        // this note survives the finished shut-down.
        reg.WriteInteger(QString::fromLatin1(kShutDownAskedValue), 1);
        reg.CloseKey();
        // The simulator starts with its pump turning at 75, as a cut-short spin-down would leave
        // it.
        Prepare = [](TScenarioHardware& hw) { hw.SetPumpSpinning(75); };
        Start();
        const QString recovery = QStringLiteral(" ---Crash recovery--- finishing the shut-down that was cut short");
        EXPECT_TRUE(Shown.contains(recovery)) << Shown.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(Comments.contains(recovery));
        ASSERT_TRUE(RunToState(106, 600)) << Join(StatePath()).toStdString();
        EXPECT_EQ(Join(StatePath()), QStringLiteral("103 107 106"));
        EXPECT_FALSE(Hw->PumpRunning());
        // Five more minutes must leave the insert in 106 rather than cooling toward the record's
        // 0.3 K.
        RunFor(300);
        EXPECT_EQ(StateID(), 106);
        EXPECT_EQ(Hw->GetPumpState(), PumpStopped);
        ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("State")), 106);
        EXPECT_EQ(reg.ReadInteger(QString::fromLatin1(kShutDownAskedValue)), 1);
        reg.CloseKey();

        // A new set point starts the insert again and clears the shut-down note to 0.
        RequestSetPoint(10.0f);
        ASSERT_TRUE(RunToState(101, 120));
        ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
        EXPECT_EQ(reg.ReadInteger(QString::fromLatin1(kShutDownAskedValue)), 0);
        reg.CloseKey();
    }
}

} // namespace

namespace {

TEST_F(ScenarioTest, LastingPumpFailureIsLoggedOnceAndStaysOnScreen) {
    struct Case {
        const char* name;
        float setPoint;
        int state;
    } cases[] = {{"system heater", 10.0f, 503}, {"circulating", 0.3f, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start();
        ASSERT_TRUE(RunToState(400, 120));
        RequestSetPoint(c.setPoint);
        ASSERT_TRUE(RunToState(c.state, 8000));
        // Thirty seconds of settling pass before the log count is taken, so earlier entries are
        // not counted.
        RunFor(30);
        const TErrorLogger& log = theErrorLogger();
        const int before = log.Count();
        Hw->PumpStateOverride = PumpFailure;
        RunFor(600);
        QStringList logged;
        // Joins columns 1 and 2 of each new log entry into one string for comparison.
        for (int i = before; i < log.Count(); ++i)
            logged << log.GetErrorLog(i, 1) + QStringLiteral(" ") + log.GetErrorLog(i, 2);
        // Ten minutes of failure may add at most three entries, and none may repeat another.
        EXPECT_LE(logged.size(), 3) << logged.join(QStringLiteral(" / ")).toStdString();
        EXPECT_EQ(logged.removeDuplicates(), 0);
        const TNonBlockingMessageLogic& window = NonBlockingMessageLogic();
        EXPECT_TRUE(window.Visible());
        EXPECT_TRUE(window.Lines.value(0).startsWith(QLatin1String("Pump Failure")))
            << window.Lines.join(' ').toStdString();

        // Cleared for a while, then back: shown and logged again.
        Hw->PumpStateOverride.reset();
        RunFor(90);
        const int cleared = log.Count();
        Hw->PumpStateOverride = PumpFailure;
        RunFor(30);
        EXPECT_GT(log.Count(), cleared);
    }
}

TEST_F(ScenarioTest, CrashRecordIsNeverOlderThanOneCycle) {
    Start();
    ASSERT_TRUE(RunToState(400, 120));
    RequestSetPoint(250.0f);
    // An evolution every full cycle of data points, one tick apart.
    const double cycleDays = (TEngineCycle::kDataPoints + 1) * platform::kMinTimerIntervalMs / 86400000.0;
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    // Copies at most 8 bytes into a double that starts at 0, so shorter data leaves the rest of
    // the value zero.
    auto recorded = [&reg](const char* name) {
        double value = 0;
        const QByteArray bytes = reg.ReadBinaryData(QString::fromLatin1(name));
        std::memcpy(&value, bytes.constData(), std::min<size_t>(sizeof value, bytes.size()));
        return value;
    };
    // Between any two ticks, where a kill would leave it, for half a minute.
    for (int i = 0; i < 2000; ++i) {
        Tick();
        ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
        const double now = m_clock.Now().time().msecsSinceStartOfDay() / 86400000.0;
        // The recorded time may lag the clock by no more than one cycle, and the recorded state
        // must equal the current state.
        ASSERT_LE(now - recorded("Time"), cycleDays) << "tick " << i;
        ASSERT_EQ(reg.ReadInteger(QStringLiteral("State")), StateID()) << "tick " << i;
        reg.CloseKey();
    }
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
    // The set point requested at 820 must be recorded exactly as 250.0.
    EXPECT_EQ(recorded("SetPoint"), 250.0);
}

} // namespace
