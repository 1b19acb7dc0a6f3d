/*
 * TTestHe3Sim adds setters for the simulator's readings and public flags that its overridden
 * hardware queries return. It also keeps vectors and counters recording each host command.
 * MonitorTest makes one per test and installs it, with a TUser built on it, as the process's
 * hardware. Tests reach the simulator through hw, which NewHardware replaces, so a pointer kept
 * from before refers to the replaced simulator. The constructor resets the monitor globals and
 * error logger, points the configuration-file registry value into an empty temporary folder, and
 * routes logged comments into Comments. The destructor detaches the sink and resets process-wide
 * state.
 */
#pragma once
// A stand-alone simulator whose readings a test sets directly, and a fixture
// that installs it as the process's hardware with a request box, a manual
// clock and a log of comments, so a monitor can be driven poll by poll.

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/monitors/setpoint_monitors.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_sim.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QStringList>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

// What the simulator models by itself (set points, valves, PID, pump speed
// setting) stays as it is; the readings it keeps fixed become settable, and
// the host commands are recorded.
class TTestHe3Sim : public THe3_Sim {
public:
    // A test sees a stable system temperature status unless it calls SetSystemStatus.
    TTestHe3Sim() { m_tSystemTemperatureStatus = tsStable; }

    // ---- Readings ---------------------------------------------------------
    void SetHe3Temp(double t) { m_dHe3Temperature = t; }
    void SetSystemTemp(double t) { m_dSystemTemperature = t; }
    void SetPressure(double p) { m_dHe3Pressure = p; }
    void SetHeaterCurrentReading(double mA) { m_dHe3HeaterCurrent = mA; }
    // Sets the reported state and speed reading only. The speed setting the simulator models is
    // changed separately, for example by SetPumpSpeed.
    void SetPump(TPumpState s, int speed) {
        m_tPumpState = s;
        m_iPumpSpeed = speed;
    }
    void SetChamber(int status) { m_iChamberStatus = status; }
    void SetStatus(TTempStatusCode s) { m_tTemperatureStatus = s; }
    void SetSystemStatus(TTempStatusCode s) { m_tSystemTemperatureStatus = s; }
    void SetStableSeconds(int s) { StableSeconds = s; }
    // A set point redirected from the host controller.
    void Redirect(float sp) {
        dRequestedTemperature = sp;
        HaveNewSetPoint = true;
    }

    bool ProbeIn = true;
    bool KYROOk = true;
    bool He3Ok = true;
    bool ChamberOk = true;
    bool EnhancedBoard = true;
    bool OtherBridgeChannel = false;
    bool HeaterOpen = false;
    double HeaterOhms = 150.0;
    double ChamberPressure = 10.0;
    bool AbortTempStatus = false;
    TTempStatusCode CANHe3Status = tsStable;
    int PumpCurrent = 123;
    int StableSeconds = 0;
    bool Redirections = false;
    bool PumpStopsAtOnce = false;
    // Stays -1 until SetPumpCurrent is called, so a test can tell whether any current was set at
    // all.
    int PumpCurrentSetting = -1;
    // Thermometer readings in turn (the last one repeats); a NaN raises, or
    // is answered as it is when NoNumberRaises is cleared.
    std::deque<double> Thermometer{1000.0};
    bool NoNumberRaises = true;

    // ---- Records ----------------------------------------------------------
    int PumpStarts = 0;
    int PumpStops = 0;
    std::vector<int> ResponseTypes;
    std::vector<std::pair<int, double>> HTPIDSettings;
    std::vector<std::tuple<int, int, int, double>> TPFWrites;
    std::map<std::tuple<int, int, int>, double> TPF;
    QStringList Commands;
    std::vector<TPIDParms> PIDSets;
    std::vector<TChamberCommand> ChamberCommands;
    int MonitorCounterResets = 0;
    int ThermometerSetups = 0;
    std::vector<bool> He3TempEnabled;

    // ---- Overrides ----------------------------------------------------------
    bool GetHe3ProbeInserted() override { return ProbeIn; }
    bool TestKYRO() override { return KYROOk; }
    bool He3HardwareTest() override {
        if (!He3Ok)
            m_sErrorMessage = QStringLiteral("He3 module not answering");
        return He3Ok;
    }
    bool TestChamber() override { return ChamberOk; }
    bool EnhancedBridgeBoardDetected() override { return EnhancedBoard; }
    bool TryUsingOtherBridgeChannel() override { return OtherBridgeChannel; }
    bool ReadHeaterStatus() override { return HeaterOpen; }
    double ReadHeaterResistance() override { return HeaterOhms; }
    double ReadChamberPressure() override { return ChamberPressure; }
    // std::exchange returns the pending flag and clears it, so one AbortTempStatus is reported on
    // one call only.
    bool GetResetAbortTempStatus() override { return std::exchange(AbortTempStatus, false); }
    TTempStatusCode ReadCANHe3Status() override { return CANHe3Status; }
    int GetPumpCurrent() override { return PumpCurrent; }
    int TimeTempHe3Stable() override { return StableSeconds; }
    bool GetRedirectionsEnabled() override { return Redirections; }
    void SetRedirectionsEnabled(bool b) override { Redirections = b; }
    // Pops the front reading only while more than one remains, so the last reading is answered on
    // every later call. x != x holds only for NaN.
    double He3ThermometerResistance(bool) override {
        const double x = Thermometer.front();
        if (Thermometer.size() > 1)
            Thermometer.pop_front();
        if (x != x && NoNumberRaises)
            throw std::runtime_error("bridge not answering");
        return x;
    }
    // Counts the start, then lets the simulator start the pump, so the modeled pump state still
    // changes as it would without the test layer.
    void StartPump() override {
        ++PumpStarts;
        THe3_Sim::StartPump();
    }
    // With PumpStopsAtOnce set, the reported state becomes PumpStopped at speed 0 right after the
    // simulator's own stop, whatever state the simulator left.
    void StopPump() override {
        ++PumpStops;
        THe3_Sim::StopPump();
        if (PumpStopsAtOnce)
            SetPump(PumpStopped, 0);
    }
    void SetPumpCurrent(int mA) override { PumpCurrentSetting = mA; }
    void WriteHe3ResponseType(int t) override { ResponseTypes.push_back(t); }
    void SendHTPIDSettings(int t, double sp) override { HTPIDSettings.emplace_back(t, sp); }
    // A triple never written reads 0.0. GPIB_WriteTPF also stores into TPF, so a written value
    // reads back.
    double GPIB_ReadTPF(int c, int s, int k) override {
        const auto it = TPF.find({c, s, k});
        return it == TPF.end() ? 0.0 : it->second;
    }
    void GPIB_WriteTPF(int c, int s, int k, double v) override {
        TPFWrites.emplace_back(c, s, k, v);
        TPF[{c, s, k}] = v;
    }
    // Records the command and answers an empty string.
    QString GPIB_Command(const QString& s) override {
        Commands << s;
        return QString();
    }
    void SetHe3PIDParameters(const TPIDParms& p) override { PIDSets.push_back(p); }
    void ChamberCommand(TChamberCommand c) override {
        ChamberCommands.push_back(c);
        THe3_Sim::ChamberCommand(c);
    }
    void SetHe3TempTol(float v) override { myHe3TempTol = v; }
    void ResetMonitorCounter(float) override { ++MonitorCounterResets; }
    void SendThermometerSetup() override { ++ThermometerSetups; }
    void EnableHe3Temp(bool on) override { He3TempEnabled.push_back(on); }
};

// A state of the given dotted number.
class NumberedState : public TCState {
public:
    explicit NumberedState(QString number) : m_number(std::move(number)) {}
    QString GetStateNumber() const override { return m_number; }

private:
    QString m_number;
};

// One comment routed through the log sink: its text and the event passed with it.
struct TLoggedComment {
    QString Text;
    TCEvent Event;
};

// The process's hardware, request box and clock for one test.
class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() {
        // Globals and the logger are reset before the hardware is made, so the new simulator and
        // TUser start without state from an earlier test.
        ResetTheMonitorGlobals();
        ResetTheErrorLogger();
        // The hardware check reads the configuration file again; there is none.
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (reg.OpenKey(QString::fromLatin1(kHe3ConfigurationKey), true))
            reg.WriteString(QStringLiteral("ConfigurationFile"), configDir.filePath(QStringLiteral("none.cfg")));
        // Every speed step within the simulated pump's range.
        config().PumpSpeedSteps = {0, 75, 65, 45, 35, 20};
        config().LastPumpSpeedStep = 20;
        NewHardware();
        // The sink captures this, so the destructor detaches it before the fixture's members go
        // away.
        SetLogCommentSink([this](const QString& text, TCEvent event) { Comments.push_back({text, event}); });
    }
    ~MonitorTest() override {
        SetLogCommentSink(nullptr);
        testing_support::ResetProcessWide();
    }

    // A fresh simulator and request box.
    void NewHardware() {
        // The user is cleared first because the old TUser was built on the old simulator. Only
        // then is the new simulator installed and a new TUser built on it.
        SetTheUser(nullptr);
        auto sim = std::make_unique<TTestHe3Sim>();
        hw = sim.get();
        SetTheHe3Hardware(std::move(sim));
        SetTheUser(std::make_unique<TUser>(hw));
    }

    THe3Configuration& config() { return He3Config(); }
    TUser& user() { return *theUser(); }
    QString Message(TCEvent e) { return user().GetMessage(e); }
    QStringList CommentTexts() const {
        QStringList texts;
        for (const auto& c : Comments)
            texts << c.Text;
        return texts;
    }
    // Converts seconds to milliseconds for the manual clock. For example, 1.5 advances it by 1500
    // ms, and anything under a millisecond is dropped by the cast.
    void Seconds(double s) { clock.Advance(static_cast<qint64>(s * 1000)); }

    // Declared first, so the temporary registry exists before the constructor body writes the
    // configuration-file value into it.
    testing_support::TempRegistry registry;
    QTemporaryDir configDir;
    FakeModalUi modal;
    platform::ManualClock clock;
    // Declared after clock, so it is built from an existing clock and destroyed before it.
    platform::ScopedClock scopedClock{clock};
    TTestHe3Sim* hw = nullptr;
    std::vector<TLoggedComment> Comments;
};
