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

namespace {

QString Join(const std::vector<int>& v)
{
    QStringList l;
    for (int i : v)
        l << QString::number(i);
    return l.join(QLatin1Char(' '));
}

TEST_F(ScenarioTest, CoolDownToThreeTenthsKelvinAndBack)
{
    Start();
    ASSERT_TRUE(RunToState(400, 120));
    int mark = Comments.size();
    RequestSetPoint(0.3f);
    ASSERT_TRUE(RunToState(403, 2000)) << Join(StatePath(mark)).toStdString();
    EXPECT_LT(Hw->GetHe3Temperature(), 30.0f) << "high vacuum starts only below 30 K";
    ASSERT_TRUE(RunToState(603, 4000)) << Join(StatePath(mark)).toStdString();
    EXPECT_TRUE(theUser()->HaveNewSetPoint()) << "the request waits through the transitions";
    ASSERT_TRUE(RunToState(600, 4000));
    ASSERT_TRUE(RunUntil([this] { return Hw->GetTemperatureStatus() == tsStable; }, 4000));
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("302 402 403 404 303 405 503 502 500 603 600"));
    EXPECT_FALSE(theUser()->HaveNewSetPoint());
    EXPECT_TRUE(Hw->GetHe3PIDEnabled());
    EXPECT_DOUBLE_EQ(Hw->GetHe3TempSetPoint(), 0.3f);
    EXPECT_NEAR(Hw->GetHe3Temperature(), 0.3, 0.011);
    EXPECT_TRUE(Hw->GetHe3SupplyValveOpen());
    EXPECT_FALSE(Hw->GetHe3ByPassValveOpen());
    EXPECT_EQ(Hw->GetPumpSpeedSetting(), 75);
    EXPECT_EQ(Hw->ChamberStatus(), 7);

    mark = Comments.size();
    RequestSetPoint(300.0f);
    ASSERT_TRUE(RunToState(401, 4000)) << Join(StatePath(mark)).toStdString();
    EXPECT_EQ(Join(StatePath(mark)), QStringLiteral("300 401"));
    EXPECT_FALSE(Hw->GetHe3PIDEnabled());
    EXPECT_TRUE(Hw->GetSystemUsingHe3Thermometer());
}
} // namespace
