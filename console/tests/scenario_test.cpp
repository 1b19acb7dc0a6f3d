// The console's engine on the stand-alone simulator, driven tick by tick.

#include "console/tests/scenario_fixture.h"

namespace {

using States = std::vector<int>;

TEST_F(ScenarioTest, StartUpAtRoomTemperatureControlsWithTheFastSystemHeater)
{
    Start();
    ASSERT_NE(theStateEngine(), nullptr);
    ASSERT_TRUE(RunToState(400, 120));
    EXPECT_EQ(StateComments(), (QStringList{"--> Checking Hardware", "--> Initialize Hardware", "--> Controlling",
                                            "--> Selecting the temperature range",
                                            "--> Starting the high temperature SM",
                                            "--> Controlling temperature (fast)"}));
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("State")), 400);
    EXPECT_TRUE(Shown.filter(QStringLiteral("Starting He3 engine version")).size() == 1);
}

} // namespace
