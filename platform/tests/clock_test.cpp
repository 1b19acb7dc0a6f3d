#include "platform/clock.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ManualClock, SleepAndAdvanceMoveBothClocks) {
    ManualClock clock(QDateTime(QDate(2026, 3, 29), QTime(1, 59, 0)));
    ScopedClock guard(clock);
    const qint64 start = Clock().MonotonicMs();
    Clock().SleepMs(1500);
    clock.Advance(500);
    EXPECT_EQ(Clock().MonotonicMs() - start, 2000);
    EXPECT_EQ(Clock().Now().time(), QTime(1, 59, 2));
}

TEST(ManualClock, WallClockJumpLeavesMonotonicCount) {
    ManualClock clock;
    ScopedClock guard(clock);
    const qint64 before = Clock().MonotonicMs();
    clock.SetNow(clock.Now().addSecs(3600)); // daylight-saving jump
    EXPECT_EQ(Clock().MonotonicMs(), before);
}

TEST(Clock, ResetRestoresSystemClock) {
    {
        ManualClock clock;
        ScopedClock guard(clock);
        EXPECT_EQ(&Clock(), &clock);
    }
    const qint64 a = Clock().MonotonicMs();
    EXPECT_GE(Clock().MonotonicMs(), a);
    EXPECT_LE(qAbs(Clock().Now().secsTo(QDateTime::currentDateTime())), 5);
}

TEST(Errors, ClassNameTravelsWithTheException) {
    try {
        throw EZeroDivide("Floating point division by zero");
    } catch (const EMathError& e) {
        EXPECT_EQ(e.ClassName(), "EZeroDivide");
        EXPECT_EQ(e.Message(), "Floating point division by zero");
    }
    try {
        platform::RaiseListIndexError(7);
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EListError");
        EXPECT_EQ(e.Message(), "List index out of bounds (7)");
    }
}

TEST(TimerInterval, ShortIntervalsAreRaisedTo16ms) {
    EXPECT_EQ(EffectiveTimerInterval(1), 16);
    EXPECT_EQ(EffectiveTimerInterval(16), 16);
    EXPECT_EQ(EffectiveTimerInterval(1000), 1000);
}
