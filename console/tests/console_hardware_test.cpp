// The hardware objects the console program makes: every simulator steps and
// has its window, the one made after a retried start as much as the first.

#include "console/ui/console_hardware.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "he3hardware/form_nivora_sim.h"
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_nivora_sim.h"
#include "he3hardware/he3_sim.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

class ConsoleHardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::ResetProcessWide();
        ui::LendModalUi(&modal);
        SetHe3HardwareType(0);
        He3Config().DebugMode = true; // the windows show
        InstallConsoleHardwareFactory();
    }
    void TearDown() override {
        ResetStateEngineGlobals();
        FreeFormSim();
        FreeFormNivoraSim();
        testing_support::ResetProcessWide();
    }
    testing_support::TempRegistry registry;
    FakeModalUi modal;
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
};

// The operator's Retry of a failed start frees the engine and makes a new
// one, with a new simulator.
TEST_F(ConsoleHardwareTest, TheEngineMadeAgainGetsASimulatorThatStepsInItsWindow) {
    struct Creation {
        double setPoint;
        const char* firstStep;
    };
    int creation = 0;
    for (const Creation c : {Creation{299.5, "299.90"}, Creation{300.5, "300.10"}}) {
        ++creation;
        SetTheStateEngine(nullptr);
        SetTheStateEngine(std::make_unique<TStateEngine>());
        auto* sim = dynamic_cast<THe3_Sim*>(theHe3Hardware());
        ASSERT_NE(sim, nullptr) << creation;
        EXPECT_TRUE(sim->StepTimerActive()) << creation;
        EXPECT_EQ(sim->StepInterval(), 1000) << creation;

        // The window shows this simulator's steps.
        ASSERT_NE(FormSim(), nullptr) << creation;
        EXPECT_TRUE(FormSim()->isVisible()) << creation;
        sim->SetDirectTemperatureSetPoint(c.setPoint);
        sim->CalcValues();
        EXPECT_EQ(FormSim()->Edit_SystemTemp->text(), QLatin1String(c.firstStep)) << creation;
    }
}

TEST_F(ConsoleHardwareTest, EveryHostCoupledSimulatorStepsInItsWindow) {
    int creation = 0;
    for (const double setPoint : {299.5, 300.5}) {
        ++creation;
        const std::unique_ptr<THe3_Base> hardware = CreateHe3Hardware(4);
        auto* sim = dynamic_cast<THe3_NivoraSim*>(hardware.get());
        ASSERT_NE(sim, nullptr) << creation;
        EXPECT_TRUE(sim->StepTimerActive()) << creation;
        ASSERT_NE(FormNivoraSim(), nullptr) << creation;
        EXPECT_TRUE(FormNivoraSim()->isVisible()) << creation;
        sim->SetHe3PIDEnabled(true);
        sim->SetHe3TempSetPoint(setPoint);
        sim->CalcValues();
        EXPECT_EQ(FormNivoraSim()->Edit_He3Temp->text(), QString::number(setPoint, 'f', 2)) << creation;
    }
}

} // namespace
