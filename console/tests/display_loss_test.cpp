// What the console decides when its display goes away, and the steps that
// take the insert out of control at once when it cannot go on.

#include "console/display_loss.h"

#include "console/state_engine.h"
#include "he3hardware/he3_sim.h"
#include "platform/errors.h"
#include "platform/testing/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayLossTest, OnlyTheWindowingLibrarysReportOfABrokenConnectionCounts) {
    EXPECT_TRUE(TDisplayLoss::IsDisplayLossReport(
        QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?")));
    EXPECT_TRUE(TDisplayLoss::IsDisplayLossReport(QStringLiteral("The X11 connection broke: I/O error (code 1)")));
    EXPECT_FALSE(TDisplayLoss::IsDisplayLossReport(QStringLiteral("QXcbConnection: XCB error: 3 (BadWindow)")));
    EXPECT_FALSE(TDisplayLoss::IsDisplayLossReport(QString()));
}

struct DecisionCase {
    const char* name;
    bool controls;
    bool atRest;
    TDisplayLossAction action;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class ADisplayLoss : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ADisplayLoss, IsAnsweredByWhetherTheEngineControlsAndWhetherTheConsoleIsAtRest) {
    const DecisionCase c = GetParam();
    TDisplayLoss loss;
    EXPECT_EQ(loss.Decide(c.controls, c.atRest), c.action);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ADisplayLoss,
    ::testing::Values(DecisionCase{"NothingControlsAtRest", false, true, TDisplayLossAction::Close},
                      DecisionCase{"NothingControlsInAStep", false, false, TDisplayLossAction::Close},
                      DecisionCase{"ControlsAtRest", true, true, TDisplayLossAction::GoOnWithoutWindows},
                      DecisionCase{"ControlsInAStep", true, false, TDisplayLossAction::MakeSafeAndEndAtOnce}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// The report again while the console goes on without windows comes from a
// loop that something ran after all: the insert is made safe at once then,
// and an engine that reached stand-by meanwhile only closes.
TEST(DisplayLossTest, ASecondReportWhileGoingOnEndsAtOnce) {
    TDisplayLoss loss;
    ASSERT_EQ(loss.Decide(true, true), TDisplayLossAction::GoOnWithoutWindows);
    EXPECT_EQ(loss.Decide(true, true), TDisplayLossAction::MakeSafeAndEndAtOnce);
    EXPECT_EQ(loss.Decide(false, true), TDisplayLossAction::Close);
}

// A simulated insert whose steps are recorded; the named ones fail as a host
// that is gone fails.
class TRecordingSim : public THe3_Sim {
public:
    void SetHe3PIDEnabled(bool on) override { Step(QStringLiteral("PID %1").arg(on ? "on" : "off")); }
    void SetHe3HeaterCurrent(float mA) override { Step(QStringLiteral("heater %1").arg(mA)); }
    void StopPump() override { Step(QStringLiteral("pump stop")); }
    void SetSystemUsingHe3Thermometer(bool on) override {
        Step(QStringLiteral("host thermometer %1").arg(on ? "He3" : "own"));
    }
    void SetRedirectionsEnabled(bool on) override { Step(QStringLiteral("redirections %1").arg(on ? "on" : "off")); }
    void EnableHe3Temp(bool on) override { Step(QStringLiteral("He3 channel %1").arg(on ? "on" : "off")); }

    QStringList Steps;
    QStringList Failing;

private:
    void Step(const QString& step) {
        Steps << step;
        if (Failing.contains(step))
            throw EOleSysError(QStringLiteral("The host does not answer"));
    }
};

class MakingTheInsertSafe : public ::testing::Test {
protected:
    MakingTheInsertSafe() {
        SetLogCommentSink([this](const QString& text, TCEvent) { Comments << text; });
    }
    ~MakingTheInsertSafe() override {
        SetLogCommentSink(nullptr);
        testing_support::ResetProcessWide();
    }
    TRecordingSim sim;
    QStringList Comments;
};

// The insert's own steps come before the host's, which may hang or be gone.
TEST_F(MakingTheInsertSafe, TakesTheInsertsOwnStepsFirstThenHandsTheControlBackToTheHost) {
    EXPECT_TRUE(MakeInsertSafeAtOnce(sim).isEmpty());
    EXPECT_EQ(sim.Steps, (QStringList{"PID off", "heater 0", "pump stop", "host thermometer own", "redirections off",
                                      "He3 channel off"}));
    EXPECT_TRUE(Comments.isEmpty());
}

// Every step runs, whichever fails; each failure is logged and named.
TEST_F(MakingTheInsertSafe, RunsEveryStepOnItsOwn) {
    sim.Failing = QStringList{"PID off", "redirections off"};
    const QStringList failed = MakeInsertSafeAtOnce(sim);
    EXPECT_EQ(sim.Steps.size(), 6);
    EXPECT_EQ(failed, (QStringList{"He3 PID off (EOleSysError; The host does not answer)",
                                   "redirections off (EOleSysError; The host does not answer)"}));
    EXPECT_EQ(Comments,
              (QStringList{"EOleSysError; The host does not answer", "EOleSysError; The host does not answer"}));
    EXPECT_EQ(FailedStepsText(failed), QStringLiteral(" These steps failed: He3 PID off (EOleSysError; The host does "
                                                      "not answer), redirections off (EOleSysError; The host does "
                                                      "not answer)."));
    EXPECT_TRUE(FailedStepsText({}).isEmpty());
}

} // namespace
