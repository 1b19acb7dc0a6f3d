/*
 * Drives the stand-alone helium-3 simulator one CalcValues step at a time and checks what each
 * step produces: temperatures and statuses, the pump's speed ramp, chamber sequences, fixed
 * readings and GPIB answers. The last tests bind the simulator to its window through CreateFormSim
 * and check what the boxes show after steps and setter calls, including that every possible text
 * fits its box. FormSim returns the current window and FreeFormSim destroys it. The simulator must
 * go on stepping after that. The parameterized tests run once for each setting the
 * hostile-settings base provides, and the form tests run once.
 */
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_sim.h"
#include "he3hardware/pump_state.h"
#include "hostlink/kyro_types.h"

#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"

#include <QCheckBox>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

namespace {

struct StepCase {
    double T;               // temperature after the step
    TTempStatusCode status; // system status computed in the step
};

class He3Sim : public testing_support::HostileSettingsTest {};

// From 300 toward 299.5: tenths while 0.3 or more away, then hundredths. The status comes from the
// distance before each step: chasing above 0.1, near below it, stable at 0. The first arrival at
// 299.5 is therefore still near.
TEST_P(He3Sim, WalksFrom300To299Point5InTenthsThenHundredths) {
    THe3_Sim sim;
    sim.SetDirectTemperatureSetPoint(299.5);
    std::vector<StepCase> expected = {
        {299.9, tsChasing},  {299.8, tsChasing},  {299.7, tsChasing},  {299.69, tsChasing}, {299.68, tsChasing},
        {299.67, tsChasing}, {299.66, tsChasing}, {299.65, tsChasing}, {299.64, tsChasing}, {299.63, tsChasing},
        {299.62, tsChasing}, {299.61, tsChasing}, {299.60, tsChasing}, {299.59, tsChasing}, // from exactly 0.1 away the
                                                                                            // status keeps its value
    };
    // The loop adds nine near steps, 299.58 down to 299.50; the bound 299.4999 absorbs the error
    // accumulated by subtracting 0.01.
    for (double t = 299.58; t > 299.4999; t -= 0.01)
        expected.push_back({t, tsNear});
    expected.push_back({299.5, tsStable});
    expected.push_back({299.5, tsStable});

    for (size_t i = 0; i < expected.size(); ++i) {
        sim.CalcValues();
        SCOPED_TRACE(i);
        EXPECT_NEAR(sim.SystemTemperature(), expected[i].T, 1e-9);
        EXPECT_EQ(sim.SystemTemperatureStatus(), expected[i].status);
        // With the PID off the helium-3 thermometer reads 0.01 below the system and the neck 1.0
        // above it; the helium-3 status stays unknown.
        EXPECT_NEAR(sim.GetHe3Temperature(), expected[i].T - 0.01, 1e-4);
        EXPECT_NEAR(sim.NeckTemperature(), expected[i].T + 1.0, 1e-9);
        EXPECT_EQ(sim.He3Status(), tsUnknown);
    }
    // Exact equality: the last hundredth step lands on the set point without rounding residue.
    EXPECT_EQ(sim.SystemTemperature(), 299.5); // lands exactly on the set point
    // Every step with the temperature within 0.1 counted as stable.
    EXPECT_EQ(sim.TimeTempHe3Stable(), 11);
}

TEST_P(He3Sim, WholeKelvinStepsUntilWithinThree) {
    THe3_Sim sim;
    sim.SetDirectTemperatureSetPoint(1.0);
    // Steps of 1 K take 300 to 4 in 296 steps.
    for (int i = 1; i <= 296; ++i)
        sim.CalcValues();
    EXPECT_DOUBLE_EQ(sim.SystemTemperature(), 4.0);
    sim.CalcValues(); // d = 3: still 1 K
    EXPECT_DOUBLE_EQ(sim.SystemTemperature(), 3.0);
    sim.CalcValues(); // d = 2: tenths
    EXPECT_NEAR(sim.SystemTemperature(), 2.9, 1e-9);
    EXPECT_EQ(sim.SystemTemperatureStatus(), tsChasing);
}

TEST_P(He3Sim, He3LoopDrivesHe3TemperatureAndStatus) {
    THe3_Sim sim;
    sim.SetHe3PIDEnabled(true);
    // With the PID on, the active set point goes to the helium-3 loop and the direct set point
    // stays 300.
    sim.SetActiveTempSetPoint(299.95f);
    EXPECT_NEAR(sim.GetHe3TempSetPoint(), 299.95, 1e-4);
    EXPECT_EQ(sim.GetDirectTemperatureSetPoint(), 300.0);
    sim.CalcValues();
    EXPECT_EQ(sim.He3Status(), tsNear);
    // While the helium-3 loop runs, the system status reads unknown and the window enables only
    // the helium-3 boxes.
    EXPECT_EQ(sim.SystemTemperatureStatus(), tsUnknown);
    EXPECT_NEAR(sim.GetHe3Temperature(), 299.99, 1e-4);
    EXPECT_NEAR(sim.SystemTemperature(), 300.0, 1e-9);
    EXPECT_TRUE(sim.Display().He3BoxesEnabled);
    EXPECT_FALSE(sim.Display().SystemBoxesEnabled);
}

TEST_P(He3Sim, PumpSpeedIsClampedAndRampsOneUnitPerStep) {
    THe3_Sim sim;
    // The speed setting is clamped into m_iMinPumpSpeed..m_iMaxPumpSpeed, 15..81, as the two reads
    // show.
    sim.SetPumpSpeed(100);
    EXPECT_EQ(sim.GetPumpSpeedSetting(), 81);
    sim.SetPumpSpeedSetting(5);
    EXPECT_EQ(sim.GetPumpSpeedSetting(), 15);
    EXPECT_EQ(sim.Display().PumpSpeedSetting, QStringLiteral("15"));

    // From rest the speed climbs one unit per step: starting at 1 to 6, tuning from 7 until the
    // setting, normal at 15, where it stays.
    sim.StartPump();
    struct P {
        int speed;
        TPumpState state;
    };
    std::vector<P> up;
    for (int s = 1; s <= 6; ++s)
        up.push_back({s, PumpStarting});
    for (int s = 7; s < 15; ++s)
        up.push_back({s, PumpTuning});
    up.push_back({15, PumpNormalOperation});
    up.push_back({15, PumpNormalOperation});
    for (const P& p : up) {
        sim.CalcValues();
        EXPECT_EQ(sim.GetPumpSpeed(), p.speed);
        EXPECT_EQ(sim.GetPumpState(), p.state) << p.speed;
    }
    EXPECT_EQ(sim.Display().PumpState, QStringLiteral("Normal"));

    // Stopped, it brakes from any speed down to rest, and stays there.
    sim.StopPump();
    for (int s = 14; s >= 1; --s) {
        sim.CalcValues();
        EXPECT_EQ(sim.GetPumpSpeed(), s);
        EXPECT_EQ(sim.GetPumpState(), PumpBraking) << s;
    }
    sim.CalcValues();
    EXPECT_EQ(sim.GetPumpSpeed(), 0);
    EXPECT_EQ(sim.GetPumpState(), PumpStopped);
    sim.CalcValues();
    EXPECT_EQ(sim.GetPumpSpeed(), 0);
    EXPECT_EQ(sim.GetPumpState(), PumpStopped);
}

// In stand-by the console writes its marker 3 as the temperature status at
// every poll, and its spin-down may end on its time limit with the pump still
// turning. The window shows what the simulated insert has: a stable system and
// a braking pump, then a stopped one; the console's report is kept for the host.
TEST_P(He3Sim, InStandByTheWindowShowsTheInsertsStatusAndBrakingPump) {
    THe3_Sim sim;
    sim.SetPumpSpeed(20);
    sim.StartPump();
    for (int i = 0; i < 20; ++i)
        sim.CalcValues();
    ASSERT_EQ(sim.Display().PumpState, QStringLiteral("Normal"));
    ASSERT_EQ(sim.Display().SystemStatus, QStringLiteral("Stable"));

    sim.StopPump();
    while (sim.GetPumpSpeed() > 0) {
        SCOPED_TRACE(sim.GetPumpSpeed());
        // The reported code is stored and read back, but the window keeps the simulated "Stable"
        // both before and after the step.
        sim.SetTemperatureStatus(tsPlaceHolder1);
        EXPECT_EQ(sim.Display().SystemStatus, QStringLiteral("Stable"));
        EXPECT_EQ(sim.GetTemperatureStatus(), tsPlaceHolder1);
        sim.CalcValues();
        EXPECT_EQ(sim.Display().SystemStatus, QStringLiteral("Stable"));
        // The final pass, whose step reaches speed 0, is the one that must show "Stopped".
        EXPECT_EQ(sim.Display().PumpState,
                  sim.GetPumpSpeed() > 0 ? QStringLiteral("Braking") : QStringLiteral("Stopped"));
    }
}

TEST_P(He3Sim, TransientChamberStatesSettleOnTheTenthStep) {
    struct C {
        TChamberCommand cmd;
        int transient;
        int settled;
        const char* during;
        const char* after;
    };
    // Each command shows its transient status and text for nine steps and settles on the tenth,
    // leaving the countdown at 0.
    const C cases[] = {
        {ccPurgeAndSeal, 4, 3, "Purging", "Sealed"},
        {ccVentAndSeal, 5, 3, "Venting", "Sealed"},
        {ccPumpHighVacuum, 6, 7, "Pre Hi-Vac", "High Vac"},
    };
    for (const C& c : cases) {
        THe3_Sim sim;
        sim.ChamberCommand(c.cmd);
        for (int i = 1; i <= 9; ++i) {
            sim.CalcValues();
            EXPECT_EQ(sim.ChamberStatus(), c.transient) << "step " << i;
            EXPECT_EQ(sim.Display().Chamber, QString::fromLatin1(c.during));
        }
        sim.CalcValues();
        EXPECT_EQ(sim.ChamberStatus(), c.settled);
        EXPECT_EQ(sim.Display().Chamber, QString::fromLatin1(c.after));
        EXPECT_EQ(sim.ChamberCountdown(), 0);
    }
    // These commands take their status at once and keep it through twelve steps.
    const std::pair<TChamberCommand, int> steady[] = {
        {ccSealImmediately, 3}, {ccPumpContinuously, 8}, {ccVentContinuously, 9}};
    for (const auto& [cmd, status] : steady) {
        THe3_Sim sim;
        sim.ChamberCommand(cmd);
        for (int i = 0; i < 12; ++i)
            sim.CalcValues();
        EXPECT_EQ(sim.ChamberStatus(), status);
    }
}

TEST_P(He3Sim, FixedAnswersAndCommands) {
    THe3_Sim sim;
    // Answers depend on the exact text: a trailing ";" is accepted for USERTEMP?, lowercase "rev?"
    // and the unknown TEMP? get an empty string.
    EXPECT_EQ(sim.GPIB_Command(QStringLiteral("REV?")), QStringLiteral("Rev Number:1.694;"));
    EXPECT_EQ(sim.GPIB_Command(QStringLiteral("HIVAC_CNF?")), QStringLiteral("1;"));
    EXPECT_EQ(sim.GPIB_Command(QStringLiteral("USERTEMP?;")), QStringLiteral("0,0,0,0;"));
    EXPECT_EQ(sim.GPIB_Command(QStringLiteral("USERTEMP?")), QStringLiteral("0,0,0,0;"));
    EXPECT_EQ(sim.GPIB_Command(QStringLiteral("rev?")), QString());
    EXPECT_EQ(sim.GPIB_Command(QStringLiteral("TEMP?;")), QString());
    EXPECT_EQ(sim.GPIB_ReadAdvisory(), -1);

    EXPECT_EQ(sim.GetBaseTemperature(), 0.3);
    EXPECT_EQ(sim.He3ThermometerResistance(true), 1000.0);
    EXPECT_EQ(sim.ReadHeaterResistance(), 150.0);
    EXPECT_EQ(sim.ReadChamberPressure(), 10.0);
    EXPECT_FLOAT_EQ(sim.GetHe3Pressure(), 100.0f);
    EXPECT_FLOAT_EQ(sim.GetHe3HeaterCurrent(), 0.123f);
    EXPECT_TRUE(sim.GetHe3ProbeInserted());
    EXPECT_FALSE(sim.ReadHeaterStatus());
    EXPECT_EQ(sim.MagnetStatus(), 1);
    EXPECT_EQ(sim.ChamberStatus(), 3);
    EXPECT_EQ(sim.GetField(), 123.0);
    EXPECT_EQ(sim.GetFieldRate(), 456.0);
    sim.SetField(7.0);
    EXPECT_EQ(sim.GetFieldSetPoint(), 7.0);
    EXPECT_EQ(sim.GetPumpCurrent(), 123);
    EXPECT_EQ(sim.GetPumpVoltage(), 24);
    EXPECT_EQ(sim.GetPumpTemperature(), 33);
    EXPECT_EQ(sim.GetPumpPower(), 3);
    EXPECT_EQ(sim.m_iMinPumpSpeed, 15);
    EXPECT_EQ(sim.m_iMaxPumpSpeed, 81);

    sim.m_sErrorMessage = QStringLiteral("old");
    // The hardware test always passes here and clears any earlier error message.
    EXPECT_TRUE(sim.He3HardwareTest());
    EXPECT_TRUE(sim.m_sErrorMessage.isEmpty());

    EXPECT_EQ(sim.TemperatureStatusStr(tsGenFailure), QStringLiteral("Failure"));
    EXPECT_EQ(sim.TemperatureStatusStr(tsPotFill), QStringLiteral("PotOp"));
    // A status code without a name is shown as its number.
    EXPECT_EQ(sim.TemperatureStatusStr(tsPlaceHolder1), QStringLiteral("3"));
}

TEST_P(He3Sim, PumpStatusStringByState) {
    // One text per TPumpState value, indexed by the state's integer value.
    const char* const texts[] = {"Stopped",     "Interlock",    "Starting",    "Normal",     "High Load",
                                 "High Load",   "Pump Failure", "Braking",     "Tuning",     "Bad Response",
                                 "No Response", "Com Failure",  "No Response", "No Response"};
    // Widens access to the protected pump state so every value can be set directly.
    struct StateSim : THe3_Sim {
        using THe3_Sim::m_tPumpState;
    } sim;
    for (int state = 0; state < static_cast<int>(std::size(texts)); ++state) {
        sim.m_tPumpState = static_cast<TPumpState>(state);
        EXPECT_EQ(sim.ReadPumpStatusString(), QString::fromLatin1(texts[state])) << state;
    }
}

TEST_P(He3Sim, MainSetPointRaisesTheNewSetPointFlagOnce) {
    THe3_Sim sim;
    // The main set point starts at 300; a write raises the new-set-point flag, which the first
    // read clears.
    EXPECT_FLOAT_EQ(sim.ReadMainTemperatureSetpoint(), 300.0f);
    EXPECT_FALSE(sim.GetResetHaveNewSetPoint());
    sim.WriteMainTemperatureSetpoint(4.5f);
    EXPECT_FLOAT_EQ(sim.ReadMainTemperatureSetpoint(), 4.5f);
    EXPECT_TRUE(sim.GetResetHaveNewSetPoint());
    EXPECT_FALSE(sim.GetResetHaveNewSetPoint());
}

TEST_P(He3Sim, TimeStampAndHostTimeComeFromTheClock) {
    platform::ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0, 600)));
    platform::ScopedClock guard(clock);
    THe3_Sim sim;
    // The time stamp is the clock's Delphi date-time in seconds, rounded: the day fraction times
    // 86400.
    const double expected = std::round(platform::ToDelphiDateTime(clock.Now()) * 86400.0);
    EXPECT_EQ(sim.GetTimeStamp(), expected);
    // GPIB_GetTime gives seconds since midnight with two decimals, so 12:00:00.600 is 43200.60
    // with the regional separator.
    EXPECT_EQ(sim.GPIB_GetTime(), QStringLiteral("43200.60").replace('.', platform::Regional().DecimalSeparator));
}

// Only the owner that starts the step timer gets a simulator stepping in real time.
TEST_P(He3Sim, StepTimerRunsOnlyOnceStartedAtTheRequestedPace) {
    THe3_Sim sim;
    EXPECT_FALSE(sim.StepTimerActive());
    // The default pace is 1000 ms, and a request below the platform's minimum timer interval is
    // raised to it.
    EXPECT_EQ(sim.StepInterval(), 1000);
    sim.SetStepInterval(1);
    EXPECT_EQ(sim.StepInterval(), platform::kMinTimerIntervalMs);
    sim.StartStepTimer();
    EXPECT_TRUE(sim.StepTimerActive());
    EXPECT_EQ(sim.StepInterval(), platform::kMinTimerIntervalMs);
}

// Form tests are plain TESTs and run only once, not under both settings.
TEST(FormSim, ShowsTheModelAfterAStep) {
    THe3_Sim sim;
    TFormSim* form = CreateFormSim(sim, false);
    ASSERT_EQ(FormSim(), form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Cryostan Simulator Values"));
    // Before any step the pump box reads "STOP"; the first step replaces it with the model's
    // "Stopped".
    EXPECT_EQ(form->Edit_PumpState->text(), QStringLiteral("STOP"));
    EXPECT_EQ(form->Edit_SystemTemp->text(), QStringLiteral("300.00"));
    EXPECT_TRUE(form->Edit_SystemTemp->isReadOnly());
    EXPECT_TRUE(form->Edit_SystemTemp->font().bold());
    EXPECT_FALSE(form->Edit_He3Temp->isEnabled());

    sim.SetDirectTemperatureSetPoint(299.5);
    // A set point setter updates its box at once, without waiting for a step.
    EXPECT_EQ(form->Edit_SystemSetpoint->text(), QStringLiteral("299.50"));
    sim.SetHe3SupplyValveOpen(true);
    sim.SetPumpSpeed(40);
    sim.ChamberCommand(ccPumpContinuously);
    sim.CalcValues();
    EXPECT_EQ(form->Edit_SystemTemp->text(), QStringLiteral("299.90"));
    EXPECT_EQ(form->Edit_SystemStatus->text(), QStringLiteral("Chasing"));
    EXPECT_EQ(form->Edit_He3Temp->text(), QStringLiteral("299.89"));
    // Only a speed setting was given and the pump was not started, so it stays stopped.
    EXPECT_EQ(form->Edit_PumpState->text(), QStringLiteral("Stopped"));
    EXPECT_EQ(form->Edit_PumpSpeedSetting->text(), QStringLiteral("40"));
    EXPECT_EQ(form->editChamber->text(), QStringLiteral("Pumping"));
    EXPECT_TRUE(form->checkboxSupply->isChecked());
    EXPECT_FALSE(form->checkboxBypass->isChecked());

    sim.SetHe3PIDEnabled(true);
    EXPECT_TRUE(form->checkboxHe3PID->isChecked());
    EXPECT_TRUE(form->Edit_He3Temp->isEnabled());
    // Turning the PID on from the model updates the window: the helium-3 boxes enabled, the system
    // temperature box disabled.
    EXPECT_FALSE(form->Edit_SystemTemp->isEnabled());
    // The console's status report is the host's, not the simulated system's.
    sim.SetTemperatureStatus(tsPlaceHolder1);
    EXPECT_EQ(form->Edit_SystemStatus->text(), QStringLiteral("Chasing"));

    // The window may go first; the model keeps stepping.
    FreeFormSim();
    EXPECT_EQ(FormSim(), nullptr);
    sim.CalcValues();
}

// A text wider than its box scrolls to its end and loses its first letters
// ("re Hi-Vac"): every text a box may show fits it whole once the window is
// laid out, as the line edit measures its text when it paints.
TEST(FormSim, EveryTextABoxShowsFitsIt) {
    THe3_Sim sim;
    TFormSim* form = CreateFormSim(sim, true);
    // Activating the layout gives each box its final size before measuring.
    form->layout()->activate();
    QStringList pumpStates, statuses;
    for (int state = 0; state < kPumpStateCount; ++state)
        pumpStates << PumpStatusText(state);
    // Status codes 0 to 15, both the named ones and those shown as numbers.
    for (int status = 0; status < 16; ++status)
        statuses << TemperatureStatusStr(status);
    const QStringList chamber{"Sealed", "Purging", "Venting", "Pre Hi-Vac", "High Vac", "Pumping"};
    // The widest number forms the boxes are expected to show.
    const QStringList numbers{"300.00", "-1.00", "75"};
    const struct {
        QLineEdit* box;
        QStringList texts;
    } cases[] = {
        {form->editChamber, chamber},        {form->Edit_PumpState, pumpStates},
        {form->Edit_SystemStatus, statuses}, {form->Edit_He3Status, statuses},
        {form->Edit_UserSetpoint, numbers},  {form->Edit_SystemSetpoint, numbers},
        {form->Edit_SystemTemp, numbers},    {form->Edit_He3Setpoint, numbers},
        {form->Edit_He3Temp, numbers},       {form->Edit_PumpSpeedSetting, numbers},
        {form->Edit_PumpSpeed, numbers},
    };
    for (const auto& c : cases) {
        QStyleOptionFrame frame;
        frame.initFrom(c.box);
        frame.rect = c.box->rect();
        frame.lineWidth = c.box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, c.box);
        const int room = c.box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, c.box).width() - 2 * 2;
        const QFontMetrics fm(c.box->font());
        for (const QString& text : c.texts) {
            // One pixel is added to the text's advance, plus any glyph overhang to the left or
            // right given by negative bearings.
            const int used =
                fm.horizontalAdvance(text) + 1 + std::max(0, -fm.minLeftBearing()) + std::max(0, -fm.minRightBearing());
            EXPECT_LE(used, room) << text.toStdString();
        }
    }
    FreeFormSim();
}

TEST(FormSim, ShownOnlyWhenAsked) {
    THe3_Sim sim;
    // Each call returns a window that is visible only when asked for; the single FreeFormSim
    // afterwards destroys the current one.
    EXPECT_FALSE(CreateFormSim(sim, false)->isVisible());
    EXPECT_TRUE(CreateFormSim(sim, true)->isVisible());
    FreeFormSim();
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(He3Sim);
