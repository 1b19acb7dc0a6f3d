// The front panel's decisions over a fake pump.

#include "platform/errors.h"
#include "pumppanel/pump_front_panel_logic.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Plays the pump in memory: each command is appended to calls as text, so tests compare the exact
// sequence sent, and GetSpeed counts its reads so a test can tell a reading was taken even when
// the panel shows 0. Init always succeeds.
class FakePump : public TPump {
public:
    TPumpState GetState() override { return state; }
    std::int32_t GetSpeed() override {
        ++speedReads;
        return speed;
    }
    std::int32_t GetTemperature() override { return temperature; }
    std::int32_t GetCurrent() override { return current; }
    std::int32_t GetVoltage() override { return voltage; }
    std::int32_t GetRegSpeed() override { return regSpeed; }
    std::int32_t GetRegCurrent() override { return regCurrent; }
    void StartPump() override { calls.push_back("start"); }
    void StopPump() override { calls.push_back("stop"); }
    void SetSpeed(std::int32_t v) override { calls.push_back("speed " + std::to_string(v)); }
    void SetCurrent(std::int32_t v) override { calls.push_back("current " + std::to_string(v)); }
    bool Init(std::int32_t) override {
        calls.push_back("init");
        return true;
    }

    TPumpState state = PumpStopped;
    // Readings the expectations below rely on: 75 is what the speed box shows after creation, and
    // with current 600 and voltage 48 the power box is expected to show 28.8, which equals 600 ×
    // 48 / 1000.
    std::int32_t speed = 40, temperature = 28, current = 600, voltage = 48, regSpeed = 75, regCurrent = 60;
    int speedReads = 0;
    std::vector<std::string> calls;
};

// Records every call the panel makes on its host; password decides what the gate returns and popUp
// what PopUpShowing reports.
class FakeHost : public IPumpPanelHost {
public:
    bool CheckPumpPassword() override {
        ++prompts;
        return password;
    }
    bool PopUpShowing() const override { return popUp; }
    void ShowMessage(const QString& text) override { messages << text; }
    void Terminate() override { terminated = true; }
    void PostPumpStatus() override { ++posts; }

    bool password = true;
    bool popUp = false;
    int prompts = 0;
    int posts = 0;
    bool terminated = false;
    QStringList messages;
};

class PanelLogicTest : public ::testing::Test {
protected:
    // Creates the panel over a fresh fake pump in the given state.
    FakePump& Create(TPumpState state) {
        auto pump = std::make_unique<FakePump>();
        pump->state = state;
        FakePump& ref = *pump;
        // The reference is taken before the factory moves the pump into the panel, so the test
        // keeps reaching the fake the panel now owns; the lambda can hand the pump over only once.
        logic.Create([&pump](const QString&) { return std::move(pump); });
        return ref;
    }

    FakeHost host;
    TPumpFrontPanelLogic logic{host};
};

TEST_F(PanelLogicTest, CreationSetsTheButtonsFromThePumpState) {
    FakePump& pump = Create(PumpStopped);
    // The factory ignores the type it receives, so this checks the type Create settles on by
    // itself.
    EXPECT_EQ(logic.PumpType(), "V70");
    EXPECT_EQ(pump.calls, std::vector<std::string>{"init"});
    EXPECT_EQ(logic.View.SetSpeedEditBox, "75");
    EXPECT_TRUE(logic.View.StartEnabled);
    EXPECT_FALSE(logic.View.StopEnabled);
    EXPECT_EQ(logic.View.DefaultButton, pbStart);
    EXPECT_TRUE(host.messages.isEmpty());

    // A second panel on the same host over a pump already running: the buttons flip and Stop
    // becomes the default.
    TPumpFrontPanelLogic running(host);
    running.Create([](const QString&) {
        auto p = std::make_unique<FakePump>();
        p->state = PumpNormalOperation;
        return p;
    });
    EXPECT_FALSE(running.View.StartEnabled);
    EXPECT_TRUE(running.View.StopEnabled);
    EXPECT_EQ(running.View.DefaultButton, pbStop);
}

TEST_F(PanelLogicTest, MissingLibraryIsReportedAndThePanelGoesOn) {
    // A pump reporting RS232Failure right after Init: the panel shows the message but, unlike a
    // throwing factory, keeps the program alive.
    FakePump& pump = Create(RS232Failure);
    EXPECT_EQ(host.messages, QStringList{"Turbex.dll could not be loaded."});
    EXPECT_FALSE(host.terminated);
    logic.Timer1Timer();
    // No status post for this state; the tick only switches the labels to the error.
    EXPECT_EQ(host.posts, 0);
    EXPECT_TRUE(logic.View.ErrorLabelVisible);
    EXPECT_EQ(logic.View.ErrorLabel, "Com Failure");
    EXPECT_EQ(pump.calls.front(), "init");
}

TEST_F(PanelLogicTest, FailedCreationDisablesThePumpButtonsAndEndsTheProgram) {
    // The factory throws instead of returning a pump, so the panel is left without one.
    logic.Create([](const QString&) -> std::unique_ptr<TPump> {
        throw Exception("Quelvo not properly installed. He3 Registry section missing.");
    });
    EXPECT_EQ(host.messages, QStringList{"Quelvo not properly installed. He3 Registry section missing."});
    EXPECT_TRUE(host.terminated);
    EXPECT_FALSE(logic.View.OKEnabled);
    EXPECT_FALSE(logic.View.StartEnabled);
    EXPECT_FALSE(logic.View.StopEnabled);
    logic.Timer1Timer(); // no pump: nothing happens
    EXPECT_EQ(host.posts, 0);
}

TEST_F(PanelLogicTest, TimerPostsStatusUnlessThePumpIsSilentOrUnreachable) {
    FakePump& pump = Create(PumpStopped);
    // Each row gives the state set before the tick, whether the tick posts the status and whether
    // the error label replaces the status labels; NoResponse and RS232Failure show the error
    // without posting, while BadResponse and PumpFailure do both.
    const struct {
        TPumpState state;
        bool posts;
        bool error;
    } cases[] = {{PumpNormalOperation, true, false}, {NoResponse, false, true}, {RS232Failure, false, true},
                 {BadResponse, true, true},          {PumpFailure, true, true}, {PumpBraking, true, false}};
    for (const auto& c : cases) {
        pump.state = c.state;
        const int before = host.posts;
        logic.Timer1Timer();
        // Streaming the state names the failing row in the output.
        EXPECT_EQ(host.posts - before, c.posts ? 1 : 0) << c.state;
        EXPECT_EQ(logic.View.ErrorLabelVisible, c.error) << c.state;
        EXPECT_EQ(logic.View.StatusLabelsVisible, !c.error) << c.state;
        if (c.error) {
            EXPECT_EQ(logic.View.ErrorLabel, PumpStatusText(c.state));
        }
    }
}

TEST_F(PanelLogicTest, StatusMessageShowsTheReadings) {
    FakePump& pump = Create(PumpStopped);
    // Stopped: whatever the pump reports, the speed shows 0 (but is read).
    logic.OnPumpStatusMsg();
    EXPECT_EQ(logic.View.SpeedLabel, "0 kRPM");
    EXPECT_EQ(logic.View.GaugeProgress, 0);
    EXPECT_EQ(pump.speedReads, 1);
    EXPECT_EQ(logic.View.TempEditBox, "28");
    EXPECT_EQ(logic.View.Label5, "Stopped");
    // Without details the power box keeps its "---".
    EXPECT_EQ(logic.View.PowerEditBox, "---");

    pump.state = PumpNormalOperation;
    // Details go on before the next status, so current and power get filled.
    logic.DetailsClick();
    logic.OnPumpStatusMsg();
    EXPECT_EQ(logic.View.SpeedLabel, "40 kRPM");
    EXPECT_EQ(logic.View.GaugeProgress, 40);
    EXPECT_EQ(logic.View.Label5, "Normal");
    EXPECT_EQ(logic.View.PowerEditBox, "28.8");
    EXPECT_EQ(logic.View.CurrentEditBox, "600");

    pump.state = PumpFailure;
    // Forced off to show that a failure re-enables Stop and moves both the default and the focus
    // to it.
    logic.View.StopEnabled = false;
    logic.OnPumpStatusMsg();
    EXPECT_TRUE(logic.View.StartEnabled);
    EXPECT_TRUE(logic.View.StopEnabled);
    EXPECT_EQ(logic.View.DefaultButton, pbStop);
    EXPECT_EQ(logic.View.FocusButton, pbStop);
    EXPECT_EQ(logic.View.ErrorLabel, "Pump Failure");

    // Nothing changes while the pop-up is up.
    host.popUp = true;
    pump.state = PumpNormalOperation;
    // The pump is normal again, but with the pop-up up the status message leaves the view as it
    // was.
    logic.OnPumpStatusMsg();
    EXPECT_EQ(logic.View.Label5, "Pump Failure");
}

TEST_F(PanelLogicTest, PumpActionsPassThePasswordGate) {
    FakePump& pump = Create(PumpStopped);
    host.password = false;
    // With the gate refusing, each of the three actions prompts once and nothing beyond Init
    // reaches the pump.
    logic.StartButtonClick();
    logic.StopButtonClick();
    logic.SoftStartCheckBoxClick(true);
    EXPECT_EQ(pump.calls, std::vector<std::string>{"init"});
    EXPECT_EQ(host.prompts, 3);

    host.password = true;
    logic.StartButtonClick();
    EXPECT_FALSE(logic.View.StartEnabled);
    EXPECT_TRUE(logic.View.StopEnabled);
    EXPECT_EQ(logic.View.DefaultButton, pbStop);
    logic.StopButtonClick();
    EXPECT_TRUE(logic.View.StartEnabled);
    EXPECT_FALSE(logic.View.StopEnabled);
    EXPECT_EQ(pump.calls, (std::vector<std::string>{"init", "start", "stop"}));
}

TEST_F(PanelLogicTest, OKWritesOnlyTheBoxesTheOperatorChanged) {
    FakePump& pump = Create(PumpStopped);
    // Nothing edited: OK writes nothing and Start stays the default.
    logic.OKClick();
    EXPECT_EQ(pump.calls, std::vector<std::string>{"init"});
    EXPECT_EQ(logic.View.DefaultButton, pbStart);

    // With details shown the current box still holds "---": the speed is written anyway.
    logic.DetailsClick();
    // An edit marks the box modified and makes OK the default.
    logic.SetSpeedEditBoxChange("100");
    EXPECT_EQ(logic.View.DefaultButton, pbOK);
    logic.OKClick();
    EXPECT_EQ(pump.calls.back(), "speed 100");
    EXPECT_EQ(logic.View.SetSpeedEditBox, "100");

    logic.RegCurrEditBoxChange("700");
    logic.OKClick();
    EXPECT_EQ(pump.calls.back(), "current 700");
    // Init, speed 100, current 700: the second OK does not resend the speed, so a write clears
    // that box's modified mark.
    EXPECT_EQ(pump.calls.size(), 3u);
}

TEST_F(PanelLogicTest, BoxThatHoldsNoIntegerSendsNothing) {
    FakePump& pump = Create(PumpStopped);
    logic.SetSpeedEditBoxChange("fast");
    // The same conversion error comes from OK and from leaving the box; neither writes.
    EXPECT_THROW(logic.OKClick(), EConvertError);
    EXPECT_THROW(logic.SetSpeedEditBoxExit(), EConvertError);
    EXPECT_EQ(pump.calls, std::vector<std::string>{"init"});
}

TEST_F(PanelLogicTest, OperatingParametersFillBoxesThatAreNotBeingEdited) {
    Create(PumpStopped);
    logic.DetailsClick();
    logic.OnPumpOpParamMsg();
    EXPECT_EQ(logic.View.GaugeMaximum, 75);
    // The box was not edited, so the operating parameters fill it.
    EXPECT_EQ(logic.View.RegCurrEditBox, "600");
    logic.SetSpeedEditBoxChange("50");
    // The edited box keeps the operator's text.
    logic.OnPumpOpParamMsg();
    EXPECT_EQ(logic.View.SetSpeedEditBox, "50");
}

} // namespace
