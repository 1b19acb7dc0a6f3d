// The console's thermometer watch on a real CAN back-end: the module's
// readings come from the CAN library stand-in, so a reading the module sends
// as no number travels the same way as on the insert.

#include "console/monitors/setpoint_monitors.h"

#include "he3hardware/can_driver.h"
#include "he3hardware/he3_can2.h"
#include "he3hardware/tests/can_simulation.h"
#include "monitor_fixture.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <memory>

namespace {

class CANThermometerMonitor : public MonitorTest {
protected:
    void SetUp() override {
        can_testing::StartFreshSimulation(sim);
        SetTheUser(nullptr);
        hw = nullptr;
        auto can = std::make_unique<THe3_CAN2>();
        ASSERT_FALSE(can->m_bCriticalError) << can->m_sErrorMessage.toStdString();
        can2 = can.get();
        SetTheHe3Hardware(std::move(can));
        SetTheUser(std::make_unique<TUser>(can2));
        // The thermometer settings (there is no configuration file: the
        // defaults), and the module controlling, so every status comes from it.
        can2->FindHardwareSettings();
        can2->SetHe3TempSetPoint(1.5);
        can2->m_bReadNow = true;
    }
    void TearDown() override {
        SetTheUser(nullptr);
        SetTheHe3Hardware(nullptr);
        sim->SetClock(nullptr);
        ResetTheCANDevice();
    }

    std::unique_ptr<nodara_testing::SimControl> sim;
    THe3_CAN2* can2 = nullptr;
};

TEST_F(CANThermometerMonitor, AModuleThermometerThatReadsNoNumberBecomesAThermometerFailure) {
    TCTopLevelEntryMonitor m;
    ASSERT_EQ(sim->SetParameter(he3can::kModuleNode, "temperature", "1.5"), 0);
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_TRUE(Comments.empty());

    // Every poll reads the helium-3 temperature to set the excitation. Its
    // NaN readings are failed reads: the last good value stands in, and only
    // the sixth in a row is the thermometer failure.
    ASSERT_EQ(sim->InjectNoNumber(he3can::kModuleNode, 0x6001, 4, -1), 0);
    for (int poll = 1; poll <= 5; ++poll) {
        EXPECT_EQ(m.test(), TCNoEvent);
        EXPECT_TRUE(Comments.empty()) << poll;
        EXPECT_FALSE(can2->m_bHe3TempError) << poll;
    }
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_TRUE(can2->m_bHe3TempError);
    EXPECT_EQ(can2->m_sErrorMessage, QStringLiteral("CAN He3 Error - He3 Thermometer"));
    ASSERT_EQ(Comments.size(), 1u);
    EXPECT_EQ(Comments[0].Text, QStringLiteral("He3 thermometer resistance beyond limit"));
    EXPECT_EQ(Comments[0].Event, TCHe3ThermometerFailureEvent);
    // Meanwhile the last good temperature stood in.
    can2->m_bReadNow = false;
    EXPECT_FLOAT_EQ(can2->GetHe3Temperature(), 1.5f);
    can2->m_bReadNow = true;

    // A module that measures again clears it.
    ASSERT_EQ(sim->ClearFaults(), 0);
    Comments.clear();
    EXPECT_EQ(m.test(), TCNoEvent);
    EXPECT_FALSE(can2->m_bHe3TempError);
    EXPECT_TRUE(Comments.empty());
}

} // namespace
