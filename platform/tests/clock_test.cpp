/*
 * Checks that the process-wide Clock() can be swapped for a ManualClock through a ScopedClock and
 * goes back to the system clock when the guard ends. It also covers AcceleratedClock driven by an
 * injected nanosecond source, exception class names surviving a catch by base type, and the floor
 * on timer intervals.
 */
#include "platform/clock.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ManualClock, SleepAndAdvanceMoveBothClocks) {
    // Both the sleep and the explicit advance move the clock: 1500 + 500 = 2000 ms, so 1:59:00
    // becomes 1:59:02.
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
    // Moving the wall time alone must leave the monotonic count unchanged.
    clock.SetNow(clock.Now().addSecs(3600)); // daylight-saving jump
    EXPECT_EQ(Clock().MonotonicMs(), before);
}

TEST(Clock, ResetRestoresSystemClock) {
    {
        ManualClock clock;
        ScopedClock guard(clock);
        EXPECT_EQ(&Clock(), &clock);
    }
    // Once the guard's scope ends, only loose checks are possible: the count does not go back, and
    // the date is within 5 s of real time.
    const qint64 a = Clock().MonotonicMs();
    EXPECT_GE(Clock().MonotonicMs(), a);
    EXPECT_LE(qAbs(Clock().Now().secsTo(QDateTime::currentDateTime())), 5);
}

// A clock that starts at the real pace follows real time until it is
// accelerated, then runs pace times as fast from where it stood: neither its
// count nor its date jumps at the change, and a second acceleration changes
// nothing.
TEST(AcceleratedClock, StartsAtTheRealPaceAndRunsFastFromWhereItStood) {
    // The real source starts at 5 s, yet the count reads 3000 after 3 s, so the count runs from
    // the clock's construction.
    qint64 realNs = 5'000'000'000;
    AcceleratedClock clock(50, AcceleratedClock::Start::AtRealPace, [&realNs] { return realNs; });
    const QDateTime start = clock.Now();
    realNs += 3'000'000'000;
    EXPECT_FALSE(clock.Accelerated());
    EXPECT_EQ(clock.MonotonicMs(), 3000);
    EXPECT_EQ(start.msecsTo(clock.Now()), 3000);

    clock.Accelerate();
    EXPECT_TRUE(clock.Accelerated());
    EXPECT_EQ(clock.MonotonicMs(), 3000);
    realNs += 200'000'000;
    // 200 ms of real time at pace 50 adds 10000 ms.
    EXPECT_EQ(clock.MonotonicMs(), 3000 + 10000);
    EXPECT_EQ(start.msecsTo(clock.Now()), 13000);
    clock.Accelerate();
    realNs += 20'000'000;
    // After the second Accelerate, 20 ms of real time adds 1000, not 50000, so the pace stays 50.
    EXPECT_EQ(clock.MonotonicMs(), 14000);

    AcceleratedClock fast(50, AcceleratedClock::Start::Fast, [&realNs] { return realNs; });
    realNs += 20'000'000;
    EXPECT_TRUE(fast.Accelerated());
    // A clock that starts fast turns 20 ms of real time into 1000 ms from its first reading.
    EXPECT_EQ(fast.MonotonicMs(), 1000);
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

// Intervals below 16 ms are raised to 16, and longer ones pass unchanged.
TEST(TimerInterval, ShortIntervalsAreRaisedTo16ms) {
    EXPECT_EQ(EffectiveTimerInterval(1), 16);
    EXPECT_EQ(EffectiveTimerInterval(16), 16);
    EXPECT_EQ(EffectiveTimerInterval(1000), 1000);
}
