/*
 * Drives the stand-by, probe-out and spin-down monitors against the fixture's simulated hardware
 * (hw) and user(), and checks the event each one answers and what it leaves switched on or off.
 * Each test arranges hw and user(), builds a monitor, calls initialtest() once as the entry, then
 * test() as polls and finaltest() on leaving. Controlling() sets up the controlled insert that the
 * entries must undo. RaisingSim makes one named call throw, to show that an entry logs the failure
 * and still finishes its other steps.
 */
#include "console/monitors/standby_monitors.h"

#include "monitor_fixture.h"

namespace {

class StandByMonitors : public MonitorTest {
protected:
    // 500 ms is the exact clock advance the probe-out entry is expected to make.
    StandByMonitors() { config().DelayBeforeOpenValves = 500; }
    // Clears the closing flag that the entry test sets last, so later tests start with it off.
    ~StandByMonitors() override { SetClosingFromTessaro(false); }

    // The host side of a controlled insert.
    void Controlling() {
        // Each setting here is one the stand-by entry must undo; tsNear is set so the entry test
        // can see that the status is left alone.
        hw->SetSystemUsingHe3Thermometer(true);
        hw->SetHe3PIDEnabled(true);
        hw->SetHe3HeaterCurrent(2.0f);
        hw->Redirections = false;
        hw->SetSystemStatus(tsNear);
    }
};

// A back-end whose one named call raises, as the host's calls do once the
// host is gone.
class RaisingSim : public TTestHe3Sim {
public:
    // Raise comes before forwarding, so the failing call throws before the simulator applies it,
    // and its setting stays as Controlling() left it.
    void SetSystemUsingHe3Thermometer(bool b) override {
        Raise("SetSystemUsingHe3Thermometer");
        TTestHe3Sim::SetSystemUsingHe3Thermometer(b);
    }
    void WriteDisplayHe3Temperature(bool b) override {
        Raise("WriteDisplayHe3Temperature");
        TTestHe3Sim::WriteDisplayHe3Temperature(b);
    }
    void SetRedirectionsEnabled(bool b) override {
        Raise("SetRedirectionsEnabled");
        TTestHe3Sim::SetRedirectionsEnabled(b);
    }
    TTempStatusCode SystemTemperatureStatus() override {
        Raise("SystemTemperatureStatus");
        return TTestHe3Sim::SystemTemperatureStatus();
    }
    bool GetHe3ProbeInserted() override {
        Raise("GetHe3ProbeInserted");
        return TTestHe3Sim::GetHe3ProbeInserted();
    }
    void SetHe3PIDEnabled(bool b) override {
        Raise("SetHe3PIDEnabled");
        TTestHe3Sim::SetHe3PIDEnabled(b);
    }
    void EnableHe3Temp(bool on) override {
        Raise("EnableHe3Temp");
        TTestHe3Sim::EnableHe3Temp(on);
    }

    QString Raising;

private:
    // The test expects the logged comment "EOleSysError; host gone: " followed by the call's name.
    void Raise(const char* call) const {
        if (Raising == QLatin1String(call))
            throw EOleSysError(QStringLiteral("host gone: ") + Raising);
    }
};

TEST_F(StandByMonitors, EntryMakesTheInsertSafeAndDropsAWaitingSetPoint) {
    for (bool probeIn : {true, false}) {
        SCOPED_TRACE(probeIn);
        Controlling();
        hw->ProbeIn = probeIn;
        user().SetSetPoint(1.0f);
        TCStandByMonitor m;
        // With the probe in, the entry heads for the shut-down; with the probe out, it answers
        // TCProbeOutEvent instead.
        EXPECT_EQ(m.initialtest(), probeIn ? TCHe3ShutDownEvent : TCProbeOutEvent);
        EXPECT_FALSE(user().HaveNewSetPoint());
        EXPECT_FALSE(hw->GetSystemUsingHe3Thermometer());
        EXPECT_FALSE(hw->GetHe3PIDEnabled());
        EXPECT_EQ(hw->GetHe3HeaterCurrent(), 0.0f);
        EXPECT_TRUE(hw->Redirections);
        EXPECT_EQ(hw->GetTemperatureStatus(), tsNear);
    }
    // Closing for the host application leaves the redirections off.
    Controlling();
    SetClosingFromTessaro(true);
    TCStandByMonitor m;
    m.initialtest();
    EXPECT_FALSE(hw->Redirections);
}

// Whichever call fails, the helium-3 loop goes off (the PID when it is not
// the failing call itself, the heater always), the failure is logged, every
// other step still runs, and the stand-by entry goes on to the spin-down.
TEST_F(StandByMonitors, EntriesSwitchTheHe3LoopOffWhicheverCallRaises) {
    struct {
        const char* call;
        bool standBy, probeOut; // made by the entry
    } const calls[] = {
        {"SetSystemUsingHe3Thermometer", true, true},
        {"WriteDisplayHe3Temperature", true, true},
        {"SetRedirectionsEnabled", true, true},
        {"SystemTemperatureStatus", true, false},
        {"GetHe3ProbeInserted", true, false},
        {"SetHe3PIDEnabled", true, true},
        {"EnableHe3Temp", false, true},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        const QString raising = QLatin1String(c.call);
        for (const bool standBy : {true, false}) {
            // Skips the monitor whose entry never makes the call; for example, only the probe-out
            // entry makes EnableHe3Temp.
            if (!(standBy ? c.standBy : c.probeOut))
                continue;
            SCOPED_TRACE(standBy ? "stand-by" : "probe out");
            // The user is dropped before the hardware is swapped, then rebuilt on the new
            // hardware, since TUser is built from that pointer.
            SetTheUser(nullptr);
            auto sim = std::make_unique<RaisingSim>();
            RaisingSim* raisingSim = sim.get();
            hw = sim.get();
            SetTheHe3Hardware(std::move(sim));
            SetTheUser(std::make_unique<TUser>(hw));
            Controlling();
            // Starting opposite to what the entry sets lets the last check see a change; stand-by
            // with SetRedirectionsEnabled raising expects true != true, that is, still false.
            hw->Redirections = !standBy;
            hw->SetPump(PumpNormalOperation, 45);
            hw->ProbeIn = false;
            Comments.clear();
            // Set after Controlling(), whose own calls on this simulator would otherwise throw
            // too.
            raisingSim->Raising = raising;

            if (standBy) {
                TCStandByMonitor m;
                EXPECT_EQ(m.initialtest(), TCHe3ShutDownEvent);
            } else {
                TCProbeOutMonitor m;
                EXPECT_EQ(m.initialtest(), TCNoEvent);
                EXPECT_EQ(hw->PumpStops, 1);
                EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
                EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
            }
            // The PID stays on only when its own setter failed; the heater current must be zero in
            // every case.
            EXPECT_EQ(hw->GetHe3PIDEnabled(), raising == QLatin1String("SetHe3PIDEnabled"));
            EXPECT_EQ(hw->GetHe3HeaterCurrent(), 0.0f);
            EXPECT_TRUE(CommentTexts().contains(QStringLiteral("EOleSysError; host gone: ") + raising))
                << CommentTexts().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(hw->GetSystemUsingHe3Thermometer(), raising == QLatin1String("SetSystemUsingHe3Thermometer"));
            EXPECT_EQ(hw->Redirections, standBy != (raising == QLatin1String("SetRedirectionsEnabled")));
        }
    }
}

TEST_F(StandByMonitors, NewSetPointFromOperatorOrHostRestarts) {
    TCStandByMonitor m;
    theErrorLogger().bDontShow = true;
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_FALSE(theErrorLogger().bDontShow);
    EXPECT_EQ(hw->GetTemperatureStatus(), tsPlaceHolder1);

    // Reset so that the next TCStartEvent can only come from the host's redirect.
    user().SetSetPoint(4.0f);
    EXPECT_EQ(m.test(), TCStartEvent);
    user().ResetHaveSetPointFlag();

    // The poll is expected to copy the system temperature (123) into the direct set point, and to
    // hand 2.0 K, ramp 1.5 and approach 1 to the user as a new set point.
    hw->SetSystemTemp(123.0);
    hw->RequestedRampTime = 1.5f;
    hw->RequestedApproachCode = 1;
    hw->Redirect(2.0f);
    EXPECT_EQ(m.test(), TCStartEvent);
    EXPECT_DOUBLE_EQ(hw->GetDirectTemperatureSetPoint(), 123.0);
    EXPECT_TRUE(user().HaveNewSetPoint());
    EXPECT_FLOAT_EQ(user().GetSetPoint(), 2.0f);
    EXPECT_FLOAT_EQ(user().RampTime, 1.5f);
    EXPECT_EQ(user().ApproachCode, 1);
}

TEST_F(StandByMonitors, ProbeOutOpensTheInsertAndWaitsForTheProbe) {
    Controlling();
    hw->Redirections = true;
    hw->SetPump(PumpNormalOperation, 45);
    hw->ProbeIn = false;
    user().SetSetPoint(1.0f);
    TCProbeOutMonitor m;
    const qint64 before = clock.MonotonicMs();
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(clock.MonotonicMs() - before, 500);
    EXPECT_EQ(hw->PumpStops, 1);
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    EXPECT_FALSE(hw->GetHe3PIDEnabled());
    EXPECT_FALSE(hw->Redirections);
    EXPECT_FALSE(user().HaveNewSetPoint());
    // Each EnableHe3Temp argument is recorded: off once at the entry, then on once when the probe
    // returns.
    EXPECT_EQ(hw->He3TempEnabled, std::vector<bool>{false});

    EXPECT_EQ(m.test(), TCNoEvent);
    hw->ProbeIn = true;
    EXPECT_EQ(m.test(), TCDoneEvent);
    EXPECT_TRUE(hw->Redirections);
    EXPECT_EQ(hw->He3TempEnabled, (std::vector<bool>{false, true}));
}

TEST_F(StandByMonitors, SpinDownSlowsStopsAndEnds) {
    user().SetWantsToShutDown(true);
    hw->SetPump(PumpNormalOperation, 45);
    TCSpinDownPumpMonitor m;
    EXPECT_EQ(m.initialtest(), TCNoEvent);
    EXPECT_EQ(hw->GetPumpSpeedSetting(), 15);

    // In normal operation nothing stops; braking at 19 brings one stop with both valves open, and
    // the shut-down request is kept.
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(hw->PumpStops, 0);
    hw->SetPump(PumpBraking, 19);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_EQ(hw->PumpStops, 1);
    EXPECT_TRUE(hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(hw->GetHe3ByPassValveOpen());
    EXPECT_TRUE(user().WantsToShutDown());

    struct {
        const char* name;
        TPumpState state;
        int speed;
        bool timeOut;
    } ends[] = {
        {"stopped", PumpStopped, 0, false},
        {"not answering", NoResponse, 40, false},
        {"failed", PumpFailure, 40, false},
        {"spin-down time ran out", PumpNormalOperation, 40, true},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        user().SetWantsToShutDown(true);
        // Only the last row needs the flag: its pump still runs at 40, so the time-out alone ends
        // the spin-down.
        user().m_bSpinDownTimeout = e.timeOut;
        hw->SetPump(e.state, e.speed);
        EXPECT_EQ(m.test(), TCDoneEvent);
        EXPECT_FALSE(user().WantsToShutDown());
        EXPECT_FALSE(user().m_bSpinDownTimeout);
    }

    // Leaving the spin-down ends the request too.
    user().SetWantsToShutDown(true);
    // finaltest with no next state still clears the request.
    TCState* left = nullptr;
    m.finaltest(left);
    EXPECT_FALSE(user().WantsToShutDown());
}

} // namespace
