/*
 * Tests TGasvaleModel's manual control without a window. TRecordingHardware is installed
 * process-wide: it keeps the valve states the model writes and records every write as text, so
 * each case compares the order of calls. The fixture replaces the model's AskValue with a function
 * that records each request and answers from Entries and Answer, and it replaces PauseAcquisition
 * with one that records "stop" and "start". The console state that decides whether permissions are
 * questioned is written to the registry before the model acts. The fixture's modal UI answers the
 * questions and records their texts.
 */
#include "gasmonitor/gasvale_model.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"

#include <cmath>

namespace {

// Hardware that keeps what the window writes and says which calls it got.
class TRecordingHardware : public THe3_Base {
public:
    TRecordingHardware() {
        m_iMinPumpSpeed = 10;
        m_iMaxPumpSpeed = 60;
    }
    bool GetHe3SupplyValveOpen() override { return Supply; }
    // Each setter records its call and stores the value, so the model reads back what it wrote.
    void SetHe3SupplyValveOpen(bool b) override {
        Calls << QStringLiteral("Supply(%1)").arg(b);
        Supply = b;
    }
    bool GetHe3ByPassValveOpen() override { return Bypass; }
    void SetHe3ByPassValveOpen(bool b) override {
        Calls << QStringLiteral("Bypass(%1)").arg(b);
        Bypass = b;
    }
    bool GetHe3FillValveOpen() override { return Fill; }
    void SetHe3FillValveOpen(bool b) override {
        Calls << QStringLiteral("Fill(%1)").arg(b);
        Fill = b;
    }
    bool GetHe3TankValveOpen() override { return Tank; }
    void SetHe3TankValveOpen(bool b) override {
        Calls << QStringLiteral("Tank(%1)").arg(b);
        Tank = b;
    }
    void StartPump() override { Calls << QStringLiteral("StartPump"); }
    void StopPump() override { Calls << QStringLiteral("StopPump"); }
    // Fixed readings give the pop-ups' shown values: 42 as "42", 1.2345 as "1235" (in uA), 0.5 as
    // "0.50", 4.5 as "4.5", 300 as "300" and 31.3 as "31.3".
    QString ReadPumpStatusString() override { return QStringLiteral("Starting"); }
    int GetPumpSpeedSetting() override { return 42; }
    void SetPumpSpeed(int v) override { Calls << QStringLiteral("PumpSpeed(%1)").arg(v); }
    float GetHe3HeaterCurrent() override { return 1.2345f; }
    void SetHe3HeaterCurrent(float v) override { Calls << QStringLiteral("HeaterCurrent(%1)").arg(double(v)); }
    void SetHe3PIDEnabled(bool b) override { Calls << QStringLiteral("PID(%1)").arg(b); }
    double GetHe3TempSetPoint() override { return 0.5; }
    void SetHe3TempSetPoint(double v) override { Calls << QStringLiteral("He3SetPoint(%1)").arg(v); }
    double GetBaseTemperature() override { return 1.7; }
    float ReadMainTemperatureSetpoint() override { return 4.5f; }
    void WriteMainTemperatureSetpoint(float v) override {
        // With FailWrites set, the main set-point write throws before recording anything, as the
        // last test needs.
        if (FailWrites)
            throw Exception(QStringLiteral("no answer"));
        Calls << QStringLiteral("MainSetPoint(%1)").arg(double(v));
    }
    double GetDirectTemperatureSetPoint() override { return 300; }
    void SetDirectTemperatureSetPoint(double v) override { Calls << QStringLiteral("DirectSetPoint(%1)").arg(v); }
    float GetHe3ThermometerExcitation() override { return 31.3f; }
    void SetHe3ThermometerExcitation(float v) override { Calls << QStringLiteral("Excitation(%1)").arg(double(v)); }

    // Bypass and tank start open, supply and fill closed.
    bool Supply = false, Bypass = true, Fill = false, Tank = true, FailWrites = false;
    QStringList Calls;
};

class ManualControlTest : public GasmonitorFixture {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        auto hw = std::make_unique<TRecordingHardware>();
        // Ownership passes to gasvale, and hw is kept only to read calls; the fixture's TearDown
        // resets the hardware.
        this->hw = hw.get();
        gasvale::SetTheHe3Hardware(std::move(hw));
        // With no entry queued, value keeps what the model put in it; the return is Answer, mrOk
        // unless a test changes it.
        model.AskValue = [this](const TGasvaleModel::TValueRequest& request, QString& value) {
            Requests << request;
            if (!Entries.isEmpty())
                value = Entries.takeFirst();
            return Answer;
        };
        model.PauseAcquisition = [this](bool pause) { Pauses << (pause ? "stop" : "start"); };
    }
    void SetConsoleState(int state) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        // The fixture's temporary registry keeps this state from reaching any other test.
        ASSERT_TRUE(reg.OpenKey("Software\\Veltrane\\He3\\Running", true));
        reg.WriteInteger("State", state);
    }
    void AllowAll() {
        // On the fixture's empty registry no question is asked, so each toggle simply allows.
        for (auto p : {TGasvaleModel::pmValves, TGasvaleModel::pmPump, TGasvaleModel::pmSetPoints})
            model.TogglePermission(p);
    }

    TGasvaleModel model;
    TRecordingHardware* hw = nullptr;
    QList<TGasvaleModel::TValueRequest> Requests;
    QStringList Entries;
    int Answer = ui::mrOk;
    QStringList Pauses;
};

// Only state 107 asks, and then the answer decides; -1 and 106 allow without a question.
TEST_F(ManualControlTest, PermissionsAskOnlyWhileTheConsoleControls) {
    const struct {
        int state;
        QList<int> answers;
        bool asked, allowed;
    } cases[] = {
        {-1, {}, false, true},  // no console
        {106, {}, false, true}, // He3 stand-by
        {107, {ui::mrYes}, true, true},
        {107, {ui::mrNo}, true, false},
    };
    const char* questions[] = {"valve", "pump", "setpoint"};
    for (const auto& c : cases) {
        SetConsoleState(c.state);
        for (auto p : {TGasvaleModel::pmValves, TGasvaleModel::pmPump, TGasvaleModel::pmSetPoints}) {
            // A fresh model for each permission, so no earlier toggle carries over.
            TGasvaleModel m;
            modalUi.Texts.clear();
            modalUi.Answers = c.answers;
            m.TogglePermission(p);
            EXPECT_EQ(m.Allowed(p), c.allowed) << c.state << " " << p;
            ASSERT_EQ(modalUi.Texts.size(), c.asked ? 1 : 0) << c.state;
            if (c.asked) {
                EXPECT_EQ(modalUi.Texts[0],
                          QStringLiteral("The Quelvo is active. Are you sure you wish to allow manual %1 control?")
                              .arg(QLatin1String(questions[p])));
            }
            // Withdrawing never asks.
            if (m.Allowed(p)) {
                modalUi.Texts.clear();
                m.TogglePermission(p);
                EXPECT_FALSE(m.Allowed(p));
                EXPECT_TRUE(modalUi.Texts.isEmpty());
            }
        }
    }
}

TEST_F(ManualControlTest, WithoutPermissionNothingMovesAndTheRefusalSaysWhy) {
    // The valve, the pump, the pump speed and the He3 set point each give the same refusal, hence
    // four texts.
    EXPECT_FALSE(model.ValveDoubleClick(TGasvaleModel::vSupply));
    EXPECT_FALSE(model.PumpButtonClick());
    model.EditValue(TGasvaleModel::vePumpSpeed);
    model.EditValue(TGasvaleModel::veHe3SetPoint);
    EXPECT_EQ(modalUi.Texts, QStringList(4, QStringLiteral("Manual control is DISABLED.")));
    modalUi.Texts.clear();
    model.EditValue(TGasvaleModel::veExcitation); // a disabled menu item: silent
    EXPECT_TRUE(modalUi.Texts.isEmpty());
    // While a wizard runs, the refusal names the wizard instead.
    model.WizardRunning = true;
    model.EditValue(TGasvaleModel::veHeaterCurrent);
    EXPECT_EQ(modalUi.Texts, QStringList{QStringLiteral("Manual control is DISABLED - Wizard Running.")});
    // No refusal reached the hardware, AskValue or PauseAcquisition.
    EXPECT_TRUE(hw->Calls.isEmpty());
    EXPECT_TRUE(Requests.isEmpty());
    EXPECT_TRUE(Pauses.isEmpty());

    // A wizard start withdraws what was allowed.
    model.WizardRunning = false;
    AllowAll();
    model.WithdrawPermissions();
    EXPECT_FALSE(model.Allowed(TGasvaleModel::pmValves) || model.Allowed(TGasvaleModel::pmPump) ||
                 model.Allowed(TGasvaleModel::pmSetPoints));
    EXPECT_FALSE(model.PopupMenuEnabled());
}

TEST_F(ManualControlTest, ValvesAutomaticByPermissionManualByQuestion) {
    // Supply and bypass are automatic: with the permission, a double click writes the opposite of
    // the model's flag, here 1 and then 0.
    model.TogglePermission(TGasvaleModel::pmValves);
    model.m_bHe3SupplyValveOpen = false;
    EXPECT_TRUE(model.ValveDoubleClick(TGasvaleModel::vSupply));
    EXPECT_TRUE(model.m_bHe3SupplyValveOpen);
    model.m_bHe3BypassValveOpen = true;
    EXPECT_TRUE(model.ValveDoubleClick(TGasvaleModel::vBypass));
    EXPECT_FALSE(model.m_bHe3BypassValveOpen);
    EXPECT_EQ(hw->Calls, (QStringList{"Supply(1)", "Bypass(0)"}));

    // Manual valves need no permission; the operator is asked to turn them.
    model.WithdrawPermissions();
    hw->Calls.clear();
    // The tank is open, so the operator is asked to close it; Cancel leaves it as it was, with no
    // hardware call. The fill valve is closed, and its question, answered OK by default, leads to
    // Fill(1).
    model.m_bHe3TankValveOpen = true;
    modalUi.Answers = {ui::mrCancel};
    EXPECT_FALSE(model.ValveDoubleClick(TGasvaleModel::vTank));
    EXPECT_EQ(modalUi.Texts.last(), "This is a manual valve. Please  close the valve and press OK when ready");
    EXPECT_TRUE(hw->Calls.isEmpty());
    EXPECT_TRUE(model.ValveDoubleClick(TGasvaleModel::vFill));
    EXPECT_EQ(modalUi.Texts.last(), "This is a manual valve. Please  open the valve and press OK when ready");
    EXPECT_TRUE(model.m_bHe3FillValveOpen);
    EXPECT_EQ(hw->Calls, QStringList{"Fill(1)"});
}

TEST_F(ManualControlTest, PumpButtonStartsAndStops) {
    model.m_tPumpState = PumpNormalOperation;
    model.TogglePermission(TGasvaleModel::pmPump);
    // Allowing pump control with the pump turning sets the stop picture.
    EXPECT_FALSE(model.m_bONImage) << "a turning pump shows the stop picture";
    model.m_bPumpOverride = true;
    // A click on a turning pump stops it, shows the start picture and clears the override.
    EXPECT_TRUE(model.PumpButtonClick());
    EXPECT_TRUE(model.m_bONImage);
    EXPECT_FALSE(model.m_bPumpOverride);

    // Probe out: only a Yes starts the pump, and then the override holds.
    model.m_tPumpState = PumpStopped;
    model.m_bHe3ProbeInserted = false;
    modalUi.Answers = {ui::mrNo};
    // With the probe out, No refuses. The next click has no queued answer, so the default Yes
    // starts the pump, sets the override and reads the status "Starting".
    EXPECT_FALSE(model.PumpButtonClick());
    EXPECT_EQ(modalUi.Texts.last(), "He3 Probe not inserted. Are you sure you wish to START the Pump?");
    EXPECT_TRUE(model.PumpButtonClick());
    EXPECT_TRUE(model.m_bPumpOverride);
    EXPECT_FALSE(model.m_bONImage);
    EXPECT_EQ(model.m_sReadPumpStatusString, "Starting");
    EXPECT_EQ(hw->Calls, (QStringList{"StopPump", "StartPump"}));

    // Allowing pump control again: the picture follows the pump state.
    model.TogglePermission(TGasvaleModel::pmPump);
    model.m_tPumpState = PumpBraking;
    model.TogglePermission(TGasvaleModel::pmPump);
    EXPECT_TRUE(model.m_bONImage);

    // A failure switches the button to stop, the stop after it back to start.
    model.m_tPumpState = PumpFailure;
    // FollowPumpFailure returns true only when it changes the picture: a failure shows stop, a
    // second call on the same failure changes nothing, and a stop after it shows start.
    EXPECT_TRUE(model.FollowPumpFailure());
    EXPECT_FALSE(model.m_bONImage);
    EXPECT_FALSE(model.FollowPumpFailure());
    model.m_tPumpState = PumpStopped;
    EXPECT_TRUE(model.FollowPumpFailure());
    EXPECT_TRUE(model.m_bONImage);
}

TEST_F(ManualControlTest, ValuePopUpsAskWithinLimitsAndWriteOnOK) {
    AllowAll();
    // The state is set after the permissions, so no question was asked; under 104 the system set
    // point goes through the main set point as "User Temperature Set Point".
    SetConsoleState(104);
    const struct {
        TGasvaleModel::TValueEdit edit;
        const char* title;
        TNumericType numeric;
        double low, high;
        const char* value;
        const char* entry;
        QStringList calls;
        bool pauses;
    } cases[] = {
        {TGasvaleModel::vePumpSpeed, "Turbo Pump Speed", ntInteger, 10, 60, "42", "55", {"PumpSpeed(55)"}, true},
        {TGasvaleModel::veHeaterCurrent,
         "He3 Heater Current (uA)",
         ntReal,
         0,
         5000,
         "1235",
         "2500",
         {"PID(0)", "HeaterCurrent(2.5)"},
         true},
        {TGasvaleModel::veHe3SetPoint,
         "He3 Temperature Set Point",
         ntReal,
         0.3,
         5,
         "0.50",
         "0.35",
         {"He3SetPoint(0.35)", "PID(1)"},
         true},
        {TGasvaleModel::veSystemSetPoint,
         "User Temperature Set Point",
         ntReal,
         1.7,
         350,
         "4.5",
         "10",
         {"PID(0)", "MainSetPoint(10)"},
         true},
        {TGasvaleModel::veExcitation,
         "Thermometer excitation (mV)",
         ntReal,
         0,
         95,
         "31.3",
         "20",
         {"Excitation(20)"},
         false},
    };
    for (const auto& c : cases) {
        Requests.clear();
        Pauses.clear();
        hw->Calls.clear();
        Entries = {c.entry};
        Answer = ui::mrOk;
        model.EditValue(c.edit);
        ASSERT_EQ(Requests.size(), 1) << c.title;
        EXPECT_EQ(Requests[0].Title, c.title);
        EXPECT_EQ(Requests[0].Numeric, c.numeric) << c.title;
        EXPECT_EQ(Requests[0].Low, c.low) << c.title;
        EXPECT_EQ(Requests[0].High, c.high) << c.title;
        EXPECT_EQ(Requests[0].Value, c.value) << c.title;
        EXPECT_EQ(hw->Calls, c.calls) << c.title;
        EXPECT_EQ(Pauses, c.pauses ? QStringList({"stop", "start"}) : QStringList()) << c.title;

        // Cancel writes nothing, except the pump speed: its box's value goes back whatever closed it.
        hw->Calls.clear();
        Entries.clear();
        // Cancel writes nothing, but the pump speed is written back with the current setting, 42.
        Answer = ui::mrCancel;
        model.EditValue(c.edit);
        EXPECT_EQ(hw->Calls, c.edit == TGasvaleModel::vePumpSpeed ? QStringList{"PumpSpeed(42)"} : QStringList())
            << c.title;
    }
}

TEST_F(ManualControlTest, SystemSetPointGoesToTheHostDirectlyWhileTheConsoleControls) {
    AllowAll();
    // With the console controlling (107), the set point is shown from the direct set point, 300,
    // and 280 is written there after PID(0).
    SetConsoleState(107);
    Entries = {"280"};
    model.EditValue(TGasvaleModel::veSystemSetPoint);
    ASSERT_EQ(Requests.size(), 1);
    EXPECT_EQ(Requests[0].Title, "System Temperature Set Point");
    EXPECT_EQ(Requests[0].Value, "300");
    EXPECT_EQ(hw->Calls, (QStringList{"PID(0)", "DirectSetPoint(280)"}));

    // With hardware type 3 the same pop-up is shown with an empty value.
    model.m_iHardwareType = 3;
    Answer = ui::mrCancel;
    model.EditValue(TGasvaleModel::veSystemSetPoint);
    EXPECT_EQ(Requests.last().Value, "");
}

TEST_F(ManualControlTest, ValuesUseTheRegionalSeparator) {
    platform::RegionalSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    // With a comma separator, 0.5 is shown as "0,50" and the entry "0,45" reaches the hardware as
    // 0.45. FixedText rounds 2.345 to one decimal, "2,3", and shows NaN as "---".
    platform::ScopedRegional regional(comma);
    AllowAll();
    Entries = {"0,45"};
    model.EditValue(TGasvaleModel::veHe3SetPoint);
    EXPECT_EQ(Requests[0].Value, "0,50");
    EXPECT_EQ(hw->Calls.first(), "He3SetPoint(0.45)");
    EXPECT_EQ(TGasvaleModel::FixedText(2.345, 1), "2,3");
    EXPECT_EQ(TGasvaleModel::FixedText(std::nan(""), 2), "---");
}

TEST_F(ManualControlTest, AcquisitionRestartsWhenTheWriteAfterAPopUpRaises) {
    AllowAll();
    hw->FailWrites = true;
    Entries = {"10"};
    // The write throws out of EditValue, yet acquisition is still paused and then resumed.
    EXPECT_THROW(model.EditValue(TGasvaleModel::veSystemSetPoint), Exception);
    EXPECT_EQ(Pauses, (QStringList{"stop", "start"}));
}

} // namespace
