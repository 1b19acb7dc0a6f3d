#pragma once
// Runs the console's engine cycle on the stand-alone simulator and the manual
// clock: the cycle's tick is called directly, the clock moves by each re-arm
// interval, the simulator steps once per simulated second, and waiting
// message windows are answered like an operator would.

#include "console/engine_cycle.h"
#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/monitor.h"
#include "console/non_blocking_message_logic.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

// The simulator with the conditions it cannot produce itself.
class TScenarioHardware : public THe3_Sim {
public:
    std::optional<bool> ProbeInserted;
    std::optional<float> Pressure;
    std::optional<TPumpState> PumpStateOverride;
    std::optional<int> Chamber;
    std::optional<bool> HeaterOpen;
    std::optional<float> HeaterCurrent;
    std::optional<float> He3Temperature;
    // Every data-point read raises an exception of this class ("" : none).
    QString RaiseClass;
    // The lowest set point the host's own loop was given.
    double LowestDirectSetPoint = 1e9;

    int ChamberStatus() override { return Chamber ? *Chamber : THe3_Sim::ChamberStatus(); }
    bool GetHe3ProbeInserted() override { return ProbeInserted ? *ProbeInserted : THe3_Sim::GetHe3ProbeInserted(); }
    float GetHe3Pressure() override {
        Raise();
        return Pressure ? *Pressure : THe3_Sim::GetHe3Pressure();
    }
    TPumpState GetPumpState() override {
        Raise();
        return PumpStateOverride ? *PumpStateOverride : THe3_Sim::GetPumpState();
    }
    QString ReadPumpStatusString() override {
        return PumpStateOverride ? PumpStatusText(*PumpStateOverride) : THe3_Sim::ReadPumpStatusString();
    }
    bool ReadHeaterStatus() override { return HeaterOpen ? *HeaterOpen : THe3_Sim::ReadHeaterStatus(); }
    float GetHe3HeaterCurrent() override {
        Raise();
        return HeaterCurrent ? *HeaterCurrent : THe3_Sim::GetHe3HeaterCurrent();
    }

    void SetDirectTemperatureSetPoint(double dValue) override {
        LowestDirectSetPoint = std::min(LowestDirectSetPoint, dValue);
        THe3_Sim::SetDirectTemperatureSetPoint(dValue);
    }

    void StrobeHeartbeat() override { Raise(); }
    float ReadMainTemperatureSetpoint() override {
        Raise();
        return THe3_Sim::ReadMainTemperatureSetpoint();
    }
    bool GetHe3PIDEnabled() override {
        Raise();
        return THe3_Sim::GetHe3PIDEnabled();
    }
    double GetDirectTemperatureSetPoint() override {
        Raise();
        return THe3_Sim::GetDirectTemperatureSetPoint();
    }
    double GetHe3TempSetPoint() override {
        Raise();
        return THe3_Sim::GetHe3TempSetPoint();
    }
    bool GetSystemUsingHe3Thermometer() override {
        Raise();
        return THe3_Sim::GetSystemUsingHe3Thermometer();
    }
    double SystemTemperature() override {
        Raise();
        return THe3_Sim::SystemTemperature();
    }
    float GetHe3Temperature() override {
        Raise();
        return He3Temperature ? *He3Temperature : THe3_Sim::GetHe3Temperature();
    }
    TTempStatusCode GetTemperatureStatus() override {
        Raise();
        return THe3_Sim::GetTemperatureStatus();
    }
    TTempStatusCode SystemTemperatureStatus() override {
        Raise();
        return THe3_Sim::SystemTemperatureStatus();
    }
    bool GetHe3SupplyValveOpen() override {
        Raise();
        return THe3_Sim::GetHe3SupplyValveOpen();
    }
    bool GetHe3ByPassValveOpen() override {
        Raise();
        return THe3_Sim::GetHe3ByPassValveOpen();
    }
    int GetPumpSpeed() override {
        Raise();
        return THe3_Sim::GetPumpSpeed();
    }
    int GetPumpTemperature() override {
        Raise();
        return THe3_Sim::GetPumpTemperature();
    }
    int GetPumpCurrent() override {
        Raise();
        return THe3_Sim::GetPumpCurrent();
    }
    int TimeTempHe3Stable() override {
        Raise();
        return THe3_Sim::TimeTempHe3Stable();
    }
    float GetHe3ThermometerExcitation() override {
        Raise();
        return THe3_Sim::GetHe3ThermometerExcitation();
    }
    double He3ThermometerResistance(bool bFresh) override {
        Raise();
        return THe3_Sim::He3ThermometerResistance(bFresh);
    }

    // The simulator's values that a scenario sets directly.
    void SetSystemTemperature(double t) {
        m_dSystemTemperature = t;
        m_dHe3Temperature = t - 0.01;
    }
    // The pump running at its speed, as a console that was cut short left it.
    void SetPumpSpinning(int speed) {
        m_bPumpRunning = true;
        m_iPumpSpeedSetting = speed;
        m_iPumpSpeed = speed;
        m_tPumpState = PumpNormalOperation;
    }

private:
    void Raise() const {
        if (RaiseClass == QLatin1String("EOleSysError"))
            throw EOleSysError(QStringLiteral("host gone"));
        if (!RaiseClass.isEmpty())
            throw EInOutError(QStringLiteral("bus gone"));
    }
};

class TManualEngineTimer : public TEngineTimer {
public:
    void SetInterval(int ms) override { m_interval = ms; }
    int Interval() const override { return m_interval; }
    void Start() override { m_active = true; }
    void Stop() override { m_active = false; }
    bool Active() const override { return m_active; }

private:
    int m_interval = 1000;
    bool m_active = true;
};

class ScenarioTest : public ::testing::Test {
protected:
    ScenarioTest() : m_scopedClock(m_clock) {}

    void SetUp() override {
        testing_support::ResetProcessWide();
        platform::LendClock(&m_clock); // the reset put the system clock back
        ConfigLines = {
            "[System]",          "HardwareType=SIM",  "Debug=0",           "[He3 Turbo Pump Speeds]",
            "PumpSpeedStep1=75", "PumpSpeedStep2=65", "PumpSpeedStep3=45", "PumpSpeedStep4=35",
            "PumpSpeedStep5=20", "LimitTemp1=0.8",    "LimitTemp2=1.3",    "LimitTemp3=1.6",
            "LimitTemp4=2.1",
        };
        SetHe3HardwareFactory([this](qint32) {
            auto hw = std::make_unique<TScenarioHardware>();
            Hw = hw.get();
            if (Prepare)
                Prepare(*hw);
            return std::unique_ptr<THe3_Base>(std::move(hw));
        });
        SetLogCommentSink([this](const QString& text, TCEvent) { Comments << text; });
        TNonBlockingMessageLogic& window = NonBlockingMessageLogic();
        window.Changed = [this, &window] {
            if (!window.Visible())
                return;
            Shown << window.Lines.join(QLatin1Char('\r'));
            // The operator answers a message that waits without limit at once.
            if (window.LifeCount > 100000) {
                if (Answer == 3)
                    window.AbortButtonClick();
                else if (Answer == 4)
                    window.RetryButtonClick();
                else
                    window.OKButtonClick();
            }
        };
        Cycle = std::make_unique<TEngineCycle>(Timer, Hooks());
    }

    void TearDown() override {
        Cycle.reset();
        NonBlockingMessageLogic().Changed = nullptr;
        testing_support::ResetProcessWide();
    }

    TEngineCycleHooks Hooks() {
        TEngineCycleHooks h;
        h.StatusLine = [this](const QString& text, TStatusStyle) {
            if (StatusLines.isEmpty() || StatusLines.last() != text)
                StatusLines << text;
        };
        h.PostClose = [this] { ++PostedCloses; };
        return h;
    }

    // Writes the configuration file (with extra "[Section]"/"key=value" lines) and names it in the registry.
    void WriteConfig(const QStringList& extra = {}) {
        const QString path = m_registry.Path() + QStringLiteral("/he3.cfg");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QStringList lines = ConfigLines;
        for (const QString& line : extra)
            lines << line;
        file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
        file.close();
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kHe3ConfigurationKey), true);
        reg.WriteString(QStringLiteral("ConfigurationFile"), path);
        reg.CloseKey();
        ResetHe3Configuration();
        LoadHe3Configuration();
    }

    // Starts the console: the configuration, the crash-record defaults, the first tick.
    void Start(const QStringList& extra = {}) {
        WriteConfig(extra);
        TStateEngine::InitRegistry();
        Tick();
    }

    int StateID() const {
        TStateEngine* engine = theStateEngine();
        return engine && engine->theState ? engine->theState->GetStateID().toInt() : -1;
    }

    // One tick, then the clock moves to the next; the simulator steps per simulated second.
    void Tick() {
        Cycle->Tick();
        const int id = StateID();
        if (id >= 0 && (States.empty() || States.back() != id))
            States.push_back(id);
        if (Timer.Active())
            m_clock.Advance(platform::EffectiveTimerInterval(Timer.Interval()));
        while (m_clock.MonotonicMs() - m_lastStepMs >= 1000) {
            m_lastStepMs += 1000;
            if (Hw && theHe3Hardware() == Hw)
                Hw->CalcValues();
        }
    }

    // Ticks until done() holds or the simulated time runs out; answers done().
    bool RunUntil(const std::function<bool()>& done, double maxSeconds) {
        const qint64 end = m_clock.MonotonicMs() + static_cast<qint64>(maxSeconds * 1000);
        while (!done()) {
            if (m_clock.MonotonicMs() > end || !Timer.Active())
                return done();
            Tick();
        }
        return true;
    }

    bool RunToState(int id, double maxSeconds) {
        return RunUntil([this, id] { return StateID() == id; }, maxSeconds);
    }

    void RunFor(double seconds) {
        RunUntil([] { return false; }, seconds);
    }

    // Start-up at room temperature and a cool-down to 0.3 K, circulating and stable.
    void CoolToCirculating(const QStringList& extra = {}) {
        Start(extra);
        ASSERT_TRUE(RunToState(400, 120));
        RequestSetPoint(0.3f);
        ASSERT_TRUE(RunToState(600, 8000));
        ASSERT_TRUE(RunUntil([this] { return Hw->GetTemperatureStatus() == tsStable; }, 4000));
    }

    // Runs to the end of the next full cycle (the tick that evolves the machine).
    void RunFullCycle() {
        do
            Tick();
        while (theHe3Hardware() && theHe3Hardware()->m_iDataPoint != 0);
    }

    // The operator (or the host) asks for a set point.
    void RequestSetPoint(float kelvin) {
        ASSERT_NE(theUser(), nullptr);
        theUser()->SetSetPoint(kelvin);
    }

    // States entered since the last call, in order.
    std::vector<int> TakeStates() {
        std::vector<int> s = States;
        States.clear();
        if (StateID() >= 0)
            States.push_back(StateID());
        return s;
    }

    // The states written to the log as entered since the mark, by ID.
    std::vector<int> StatePath(int fromComment = 0) const {
        std::vector<int> path;
        for (const QString& c : Comments.mid(fromComment)) {
            if (!c.startsWith(QLatin1String("--> ")))
                continue;
            for (const TCStateIdentifier& s : StateIdentifiers())
                if (c.mid(4) == QLatin1String(s.Description))
                    path.push_back(s.ID);
        }
        return path;
    }

    QStringList StateComments() const {
        QStringList list;
        for (const QString& c : Comments)
            if (c.startsWith(QLatin1String("--> ")))
                list << c;
        return list;
    }

    testing_support::TempRegistry m_registry;
    platform::ManualClock m_clock{QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0))};
    platform::ScopedClock m_scopedClock;
    qint64 m_lastStepMs = 0;

    QStringList ConfigLines;
    TManualEngineTimer Timer;
    std::unique_ptr<TEngineCycle> Cycle;
    TScenarioHardware* Hw = nullptr;
    std::function<void(TScenarioHardware&)> Prepare;
    QStringList Comments;
    QStringList Shown;
    QStringList StatusLines;
    std::vector<int> States;
    int PostedCloses = 0;
    // How the operator answers a message that waits: 1 OK, 3 Abort, 4 Retry.
    int Answer = 1;
};
