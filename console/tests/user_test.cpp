/*
 * Tests the TUser request box: set point writes and reads, the shut-down request, one message per
 * event, and the global user that can be replaced. The hardware subclass below fixes the active
 * set point at 4.25, so a read with no set point waiting shows that value.
 */
#include "console/user.h"

#include "he3hardware/he3_base.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

namespace {

// Only the active set point is overridden; the rest of the THe3_Base behaviour is kept.
class ActiveSetPoint : public THe3_Base {
public:
    float GetActiveTempSetPoint() override { return 4.25f; }
};

// A second write while one waits becomes an override. OverrideSetPoint reports it once and a read
// clears it. Both reads give 3, and the set point still waits.
TEST(User, OverrideIsConsumedByTheNextRead) {
    ActiveSetPoint hw;
    TUser user(&hw);
    user.SetSetPoint(2.0f);
    user.SetSetPoint(3.0f);
    EXPECT_TRUE(user.OverrideSetPoint());
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 3.0f);
    EXPECT_FALSE(user.OverrideSetPoint());
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 3.0f);
    EXPECT_TRUE(user.HaveNewSetPoint());
}

// A write while an override is pending replaces it: 2, then 3, then 5 gives 5.
TEST(User, ThirdWriteReplacesTheOverride) {
    ActiveSetPoint hw;
    TUser user(&hw);
    user.SetSetPoint(2.0f);
    user.SetSetPoint(3.0f);
    user.SetSetPoint(5.0f);
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 5.0f);
}

TEST(User, WaitingSetPointStaysUntilApplied) {
    ActiveSetPoint hw;
    TUser user(&hw);
    EXPECT_FALSE(user.HaveNewSetPoint());
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 4.25f); // none waits: the hardware's active set point
    user.SetSetPoint(2.0f);
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 2.0f);
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 2.0f);
    EXPECT_TRUE(user.HaveNewSetPoint());
    user.ResetHaveSetPointFlag();
    EXPECT_FALSE(user.HaveNewSetPoint());
    // Once applied, reads fall back to the hardware's 4.25.
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 4.25f);
    user.SetSetPoint(7.0f); // after applying, the next write waits again (no override)
    EXPECT_FALSE(user.OverrideSetPoint());
    EXPECT_FLOAT_EQ(user.GetSetPoint(), 7.0f);
}

TEST(User, ShutDownRequest) {
    // No hardware is needed for the shut-down flag or for messages.
    TUser user(nullptr);
    EXPECT_FALSE(user.WantsToShutDown());
    user.SetWantsToShutDown(true);
    EXPECT_TRUE(user.WantsToShutDown());
    // The engine's shut-down clears the request.
    user.He3EngineHasShutDown();
    EXPECT_FALSE(user.WantsToShutDown());
}

TEST(User, MessagesByEvent) {
    TUser user(nullptr);
    // A later message for the same event replaces the earlier one. Reading it consumes it, so the
    // second read is empty, and ClearMessages leaves both stored messages in place.
    user.SendMessage(TCPumpFailureEvent, QStringLiteral("first"));
    user.SendMessage(TCPumpFailureEvent, QStringLiteral("second"));
    user.SendMessage(TCHe3ShutDownEvent, QStringLiteral("last place"));
    user.ClearMessages(); // no effect
    EXPECT_EQ(user.GetMessage(TCPumpFailureEvent), QStringLiteral("second"));
    EXPECT_EQ(user.GetMessage(TCPumpFailureEvent), QString());
    EXPECT_EQ(user.GetMessage(TCHe3ShutDownEvent), QStringLiteral("last place"));
    EXPECT_EQ(user.GetMessage(TCRetryEvent), QString());

    // Events outside the message table, such as one past the last or 200, throw EListError on both
    // send and get.
    EXPECT_THROW(user.SendMessage(TCOnePastLastEvent, QStringLiteral("x")), EListError);
    EXPECT_THROW(user.GetMessage(TCOnePastLastEvent), EListError);
    EXPECT_THROW(user.GetMessage(static_cast<TCEvent>(200)), EListError);
}

TEST(User, GlobalRequestBoxIsReplaceable) {
    // The global user is replaced wholesale. Setting nullptr leaves none, so tests that run later
    // start without one.
    SetTheUser(std::make_unique<TUser>(nullptr));
    ASSERT_NE(theUser(), nullptr);
    theUser()->SetSetPoint(1.5f);
    EXPECT_TRUE(theUser()->HaveNewSetPoint());
    SetTheUser(nullptr);
    EXPECT_EQ(theUser(), nullptr);
}

} // namespace
