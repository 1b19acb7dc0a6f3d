// What the console decides when its display goes away, and the steps that
// take the insert out of control at once when it cannot go on.

#include "console/display_loss.h"

#include "console/state_engine.h"
#include "he3hardware/he3_sim.h"
#include "platform/errors.h"
#include "platform/testing/test_support.h"

#include <gtest/gtest.h>

namespace {

// One row of the decision table: the two inputs given to TDisplayLoss::Decide and the action
// expected back. The name labels the case in the test's name and in failure output.
struct DecisionCase {
    const char* name;
    bool controls;
    bool atRest;
    TDisplayLossAction action;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class ADisplayLoss : public ::testing::TestWithParam<DecisionCase> {};

// The four instantiated rows cover every combination of the two booleans, so this one check pins
// the whole decision.
TEST_P(ADisplayLoss, IsAnsweredByWhetherTheEngineControlsAndWhetherTheConsoleIsAtRest) {
    const DecisionCase c = GetParam();
    EXPECT_EQ(TDisplayLoss::Decide(c.controls, c.atRest), c.action);
}

// Close is expected whenever the engine does not control, at rest or not. Only control in the
// middle of a step gives MakeSafeAndEndAtOnce. The lambda turns each name into the test suffix,
// e.g. ".../ControlsInAStep".
INSTANTIATE_TEST_SUITE_P(
    Cases, ADisplayLoss,
    ::testing::Values(DecisionCase{"NothingControlsAtRest", false, true, TDisplayLossAction::Close},
                      DecisionCase{"NothingControlsInAStep", false, false, TDisplayLossAction::Close},
                      DecisionCase{"ControlsAtRest", true, true, TDisplayLossAction::GoOnWithoutWindows},
                      DecisionCase{"ControlsInAStep", true, false, TDisplayLossAction::MakeSafeAndEndAtOnce}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// A simulated insert whose steps are recorded; the named ones fail as a host
// that is gone fails.
class TRecordingSim : public THe3_Sim {
public:
    // Each override records a step text instead of driving hardware. These texts are what Failing
    // is matched against, so they must be spelled exactly as tests list them.
    void SetHe3PIDEnabled(bool on) override { Step(QStringLiteral("PID %1").arg(on ? "on" : "off")); }
    // The float goes through arg(), so a current of 0 records "heater 0".
    void SetHe3HeaterCurrent(float mA) override { Step(QStringLiteral("heater %1").arg(mA)); }
    void StopPump() override { Step(QStringLiteral("pump stop")); }
    void SetSystemUsingHe3Thermometer(bool on) override {
        Step(QStringLiteral("host thermometer %1").arg(on ? "He3" : "own"));
    }
    void SetRedirectionsEnabled(bool on) override { Step(QStringLiteral("redirections %1").arg(on ? "on" : "off")); }
    void EnableHe3Temp(bool on) override { Step(QStringLiteral("He3 channel %1").arg(on ? "on" : "off")); }

    // Every call, in call order, including those that then throw; the tests count it to prove that
    // no step was skipped.
    QStringList Steps;
    // Exact step texts that throw EOleSysError when called; empty by default, so nothing fails.
    QStringList Failing;

private:
    // The step is recorded before the throw, so a failed step still appears in Steps.
    void Step(const QString& step) {
        Steps << step;
        if (Failing.contains(step))
            throw EOleSysError(QStringLiteral("The host does not answer"));
    }
};

class MakingTheInsertSafe : public ::testing::Test {
protected:
    MakingTheInsertSafe() {
        // Collects what is logged as a comment so the tests can see one entry per failed step. The
        // destructor detaches the sink before the process-wide reset, so no later code writes into
        // a destroyed fixture.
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
    // With nothing failing, all six steps are done. The insert's own three (PID, heater, pump) run
    // first, then the three that hand control back to the host. Nothing is logged.
    const TMadeSafe madeSafe = MakeInsertSafeAtOnce(&sim);
    EXPECT_EQ(madeSafe.done.size(), 6);
    EXPECT_TRUE(madeSafe.failed.isEmpty());
    EXPECT_EQ(sim.Steps, (QStringList{"PID off", "heater 0", "pump stop", "host thermometer own", "redirections off",
                                      "He3 channel off"}));
    EXPECT_TRUE(Comments.isEmpty());
}

// Every step runs, whichever fails; each failure is logged and kept apart
// with why, and what the console says names it there only.
TEST_F(MakingTheInsertSafe, RunsEveryStepOnItsOwnAndSaysWhichFailed) {
    // The first and the fifth step fail. All six are still tried, and done keeps the other four in
    // their order. failed keeps both, in order, each with its exception's class and message joined
    // by "; ". One comment is logged per failure.
    sim.Failing = QStringList{"PID off", "redirections off"};
    const TMadeSafe madeSafe = MakeInsertSafeAtOnce(&sim);
    EXPECT_EQ(sim.Steps.size(), 6);
    EXPECT_EQ(madeSafe.done, (QList<TSafeStep>{TSafeStep::He3HeaterOff, TSafeStep::PumpStop,
                                               TSafeStep::HostThermometerBack, TSafeStep::He3ChannelOff}));
    ASSERT_EQ(madeSafe.failed.size(), 2);
    EXPECT_EQ(madeSafe.failed[0].step, TSafeStep::He3PIDOff);
    EXPECT_EQ(madeSafe.failed[1].step, TSafeStep::RedirectionsOff);
    EXPECT_EQ(madeSafe.failed[1].why, QStringLiteral("EOleSysError; The host does not answer"));
    EXPECT_EQ(Comments,
              (QStringList{"EOleSysError; The host does not answer", "EOleSysError; The host does not answer"}));
    // The log comment lists the done steps, then names each failed step with its reason after
    // "These steps failed:".
    EXPECT_EQ(DisplayLossComment(TDisplayLossAction::MakeSafeAndEndAtOnce, madeSafe),
              QStringLiteral("Display lost - He3 heater at 0 mA, pump stopped, host thermometer back, He3 "
                             "temperature channel off; closing at once. These steps failed: He3 PID off "
                             "(EOleSysError; The host does not answer), redirections off (EOleSysError; The host "
                             "does not answer)."));
}

TEST_F(MakingTheInsertSafe, WithoutAHardwareObjectClaimsNoStep) {
    // Without a hardware object, all six steps are reported failed and none done, so the text says
    // that no step succeeded instead of listing any.
    const TMadeSafe madeSafe = MakeInsertSafeAtOnce(nullptr);
    EXPECT_TRUE(madeSafe.done.isEmpty());
    EXPECT_EQ(madeSafe.failed.size(), 6);
    EXPECT_TRUE(DisplayLossText(TDisplayLossAction::MakeSafeAndEndAtOnce, false, madeSafe)
                    .contains(QStringLiteral(": no step that makes the insert safe succeeded; closing at once.")));
}

// What an at-once end says: the steps done, then apart the ones that
// failed; a step that failed is never among those said to be done.
struct SaidCase {
    // The failing steps to build into a TMadeSafe, the expected list of done steps, and the
    // expected suffix for failed steps. The suffix is empty when nothing fails and otherwise
    // begins with a space.
    const char* name;
    QList<TSafeStep> failing;
    const char* done;
    const char* failed;
};

void PrintTo(const SaidCase& c, std::ostream* os) { *os << c.name; }

class AnAtOnceEnd : public ::testing::TestWithParam<SaidCase> {};

// Builds TMadeSafe by hand, without the simulator, so only the wording is under test. Steps not in
// failing go to done in the fixed six-step order.
TEST_P(AnAtOnceEnd, SaysTheStepsDoneAndApartTheStepsThatFailed) {
    const SaidCase c = GetParam();
    TMadeSafe madeSafe;
    for (TSafeStep step : {TSafeStep::He3PIDOff, TSafeStep::He3HeaterOff, TSafeStep::PumpStop,
                           TSafeStep::HostThermometerBack, TSafeStep::RedirectionsOff, TSafeStep::He3ChannelOff}) {
        if (c.failing.contains(step))
            madeSafe.failed << TFailedSafeStep{step, QStringLiteral("EOleSysError; The host does not answer")};
        else
            madeSafe.done << step;
    }
    const QString failed = QString::fromLatin1(c.failed);
    // The full text (second argument false) explains why the console ends. Its failed-step suffix
    // comes after "finishes the shut-down.", and the log comment's suffix comes after "; closing
    // at once.".
    EXPECT_EQ(DisplayLossText(TDisplayLossAction::MakeSafeAndEndAtOnce, false, madeSafe),
              QStringLiteral("the display is gone in the middle of a step the console cannot finish without it: ") +
                  QLatin1String(c.done) +
                  QStringLiteral("; closing at once. The crash record stays, so the console started next "
                                 "finishes the shut-down.") +
                  failed);
    EXPECT_EQ(DisplayLossComment(TDisplayLossAction::MakeSafeAndEndAtOnce, madeSafe),
              QStringLiteral("Display lost - ") + QLatin1String(c.done) + QStringLiteral("; closing at once.") +
                  failed);
}

// The expected texts show that three successful hand-back steps collapse into "temperature control
// handed back to the host". If any one of them fails, the others that succeeded are named one by
// one. A failed heater step reads "He3 heater to 0", while a done one reads "He3 heater at 0 mA".
INSTANTIATE_TEST_SUITE_P(
    Cases, AnAtOnceEnd,
    ::testing::Values(
        SaidCase{"AllDone",
                 {},
                 "He3 PID off, He3 heater at 0 mA, pump stopped, temperature control handed back to the host",
                 ""},
        SaidCase{"TheHandBackFailed",
                 {TSafeStep::HostThermometerBack, TSafeStep::RedirectionsOff, TSafeStep::He3ChannelOff},
                 "He3 PID off, He3 heater at 0 mA, pump stopped",
                 " These steps failed: host thermometer back (EOleSysError; The host does not answer), redirections "
                 "off (EOleSysError; The host does not answer), He3 temperature channel off (EOleSysError; The host "
                 "does not answer)."},
        SaidCase{"PartOfTheHandBackFailed",
                 {TSafeStep::RedirectionsOff},
                 "He3 PID off, He3 heater at 0 mA, pump stopped, host thermometer back, He3 temperature channel off",
                 " These steps failed: redirections off (EOleSysError; The host does not answer)."},
        SaidCase{"TheInsertsOwnStepFailed",
                 {TSafeStep::PumpStop},
                 "He3 PID off, He3 heater at 0 mA, temperature control handed back to the host",
                 " These steps failed: pump stop (EOleSysError; The host does not answer)."},
        SaidCase{"SeveralFailed",
                 {TSafeStep::He3PIDOff, TSafeStep::PumpStop, TSafeStep::He3ChannelOff},
                 "He3 heater at 0 mA, host thermometer back, redirections off",
                 " These steps failed: He3 PID off (EOleSysError; The host does not answer), pump stop (EOleSysError; "
                 "The host does not answer), He3 temperature channel off (EOleSysError; The host does not answer)."},
        SaidCase{"NothingDone",
                 {TSafeStep::He3PIDOff, TSafeStep::He3HeaterOff, TSafeStep::PumpStop, TSafeStep::HostThermometerBack,
                  TSafeStep::RedirectionsOff, TSafeStep::He3ChannelOff},
                 "no step that makes the insert safe succeeded",
                 " These steps failed: He3 PID off (EOleSysError; The host does not answer), He3 heater to 0 "
                 "(EOleSysError; The host does not answer), pump stop (EOleSysError; The host does not answer), host "
                 "thermometer back (EOleSysError; The host does not answer), redirections off (EOleSysError; The "
                 "host does not answer), He3 temperature channel off (EOleSysError; The host does not answer)."}),
    [](const ::testing::TestParamInfo<SaidCase>& info) { return std::string(info.param.name); });

} // namespace
