/*
 * Checks TCMonitorList scheduling and TCTimerMonitor timing. The list tests add Fixed monitors,
 * which answer one set event and count their test calls. Each cycle tests every enabled entry
 * once, hands out their events one per list.test call in list order, and ends with one TCNoEvent.
 * The timer tests install a manual clock through ScopedClock, so time moves only through Advance
 * and SetNow. They check auto-reset, one-time and pulse-train timers, interval changes, and a
 * subclass reset run on expiry.
 */
#include "console/monitor.h"

#include "platform/clock.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Monitors of different classes answering a fixed event and counting their tests.
template <int Tag>
class Fixed : public TCMonitor {
public:
    explicit Fixed(TCEvent e) : m_event(e) {}
    TCEvent test() override {
        ++tests;
        return m_event;
    }
    TCEvent m_event;
    int tests = 0;
};
using A = Fixed<1>;
using B = Fixed<2>;
using C = Fixed<3>;

// Two events and the closing TCNoEvent make a three-call cycle here. b answers nothing, so it adds
// no call, yet it is still tested once per cycle.
TEST(MonitorList, AnswersOneCycleInListOrderThenNoEvent) {
    TCMonitorList list;
    A a(TCGotStableEvent); // 10
    B b(TCNoEvent);
    C c(TCShutDownEvent); // 12
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    const TCEvent expected[] = {TCGotStableEvent, TCShutDownEvent, TCNoEvent,
                                TCGotStableEvent, TCShutDownEvent, TCNoEvent};
    for (TCEvent e : expected)
        EXPECT_EQ(list.test(), e);
    EXPECT_EQ(a.tests, 2);
    EXPECT_EQ(b.tests, 2);
}

// An empty list, and a list whose only entry is disabled, answer TCNoEvent on every call, and the
// disabled entry is never tested. Enable makes it answer on the next call.
TEST(MonitorList, NothingEnabledAnswersNoEvent) {
    TCMonitorList list;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.test(), TCNoEvent);
    A a(TCDoneEvent);
    list.Add(&a);
    list.Disable(&a);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.test(), TCNoEvent);
    EXPECT_EQ(a.tests, 0);
    list.Enable(&a);
    EXPECT_EQ(list.test(), TCDoneEvent);
}

TEST(MonitorList, ClearEventsStartsANewCycle) {
    TCMonitorList list;
    A a(TCDoneEvent);
    B b(TCAbortEvent);
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(list.test(), TCDoneEvent);
    list.ClearEvents();
    EXPECT_EQ(list.test(), TCDoneEvent); // not TCAbortEvent: the queue was dropped
    // a was tested twice, so the call after ClearEvents began a fresh cycle rather than reading
    // the dropped queue.
    EXPECT_EQ(a.tests, 2);
}

// With interval 2 the entry is skipped for two cycles and tested on the third: cycles 3, 6 and 9
// of nine. A cycle with no events takes one call, so each loop turn is one cycle.
TEST(MonitorList, IntervalNTestsEveryNPlusOneCycles) {
    TCMonitorList list;
    A a(TCNoEvent);
    list.Add(&a);
    list.SetInterval(&a, 2);
    std::vector<int> testedIn;
    for (int cycle = 1; cycle <= 9; ++cycle) {
        const int before = a.tests;
        list.test(); // a cycle without events is one call
        if (a.tests > before)
            testedIn.push_back(cycle);
    }
    EXPECT_EQ(testedIn, (std::vector<int>{3, 6, 9}));
    // Changing the interval leaves the tick count.
    list.test();
    // After cycle 10 the tick count is 1, counted since the test in cycle 9. SetInterval to 0
    // keeps that count.
    EXPECT_EQ(list.TickCount(0), 1u);
    list.SetInterval(&a, 0);
    EXPECT_EQ(list.TickCount(0), 1u);
    EXPECT_EQ(list.Interval(0), 0u);
}

TEST(MonitorList, RemoveShiftsLaterEntriesWithTheirSettings) {
    TCMonitorList list;
    A a(TCNoEvent);
    B b(TCNoEvent);
    C c(TCNoEvent);
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    list.SetInterval(&b, 4);
    list.SetInterval(&c, 1);
    list.Disable(&c);
    list.test(); // b ticks to 1; c is disabled and keeps 0

    Fixed<9> stranger(TCNoEvent);
    // Removing a monitor that was never added raises nothing and leaves all three entries.
    list.Remove(&stranger);
    EXPECT_EQ(list.Count(), 3);

    // Removing the first entry moves b and c down one place each, carrying their own interval,
    // tick count and enabled flag.
    list.Remove(&a);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Entry(0), &b);
    EXPECT_EQ(list.Interval(0), 4u);
    EXPECT_EQ(list.TickCount(0), 1u);
    EXPECT_TRUE(list.Enabled(0));
    EXPECT_EQ(list.Entry(1), &c);
    EXPECT_EQ(list.Interval(1), 1u);
    EXPECT_EQ(list.TickCount(1), 0u);
    EXPECT_FALSE(list.Enabled(1));
}

TEST(MonitorList, SameClassMeansSameMethodOlderEntryFirst) {
    TCMonitorList list;
    A oldA(TCDoneEvent);
    B b(TCNoEvent);
    A newA(TCAbortEvent);
    list.Add(&oldA);
    list.Add(&b);
    list.Add(&newA);
    list.Remove(&newA); // finds the older entry of the class
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Entry(0), &b);
    // newA stays although it was the pointer passed to Remove, because the older entry of class A
    // went instead.
    EXPECT_EQ(list.Entry(1), &newA);
}

// Filling all kPlaces entries succeeds. One more raises EListError and leaves the count unchanged.
TEST(MonitorList, AddBeyondThirtyPlacesRaises) {
    TCMonitorList list;
    std::vector<std::unique_ptr<A>> monitors;
    for (int i = 0; i < TCMonitorList::kPlaces; ++i) {
        monitors.push_back(std::make_unique<A>(TCDoneEvent));
        list.Add(monitors.back().get());
    }
    A extra(TCDoneEvent);
    EXPECT_THROW(list.Add(&extra), EListError);
    EXPECT_EQ(list.Count(), TCMonitorList::kPlaces);
    // A full list with an event from every entry answers all of them and the closing NoEvent.
    for (int i = 0; i < TCMonitorList::kPlaces; ++i)
        EXPECT_EQ(list.test(), TCDoneEvent);
    EXPECT_EQ(list.test(), TCNoEvent);
}

// theMonitorList stays null until EnsureTheMonitorList makes the list, and later calls answer that
// same list. The closing reset leaves no global list for other tests.
TEST(MonitorList, GlobalListIsMadeOnceAndKept) {
    ResetTheMonitorList();
    EXPECT_EQ(theMonitorList(), nullptr);
    TCMonitorList& list = EnsureTheMonitorList();
    EXPECT_EQ(&EnsureTheMonitorList(), &list);
    EXPECT_EQ(theMonitorList(), &list);
    ResetTheMonitorList();
}

// Each test gets a manual clock installed for its lifetime. guard is declared after clock, so it
// is built after it and destroyed before it.
class TimerMonitorTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    platform::ScopedClock guard{clock};
};

// With a 10 s interval, nothing fires at 9.999 s. At 12 s the timer fires once and restarts from
// that poll. So nothing fires at 21.999 s, and it fires again at 22.001 s.
TEST_F(TimerMonitorTest, AutoResetFiresOncePerIntervalFromThePollThatSawIt) {
    TCTimerMonitor t(10, TCTimeOutEvent);
    EXPECT_EQ(t.GetTimerType(), ttAutoReset);
    clock.Advance(9999);
    EXPECT_EQ(t.test(), TCNoEvent);
    clock.Advance(2001); // 12 s: first poll after 10 s
    EXPECT_EQ(t.test(), TCTimeOutEvent);
    EXPECT_EQ(t.test(), TCNoEvent);
    clock.Advance(9999);
    EXPECT_EQ(t.test(), TCNoEvent);
    clock.Advance(2);
    EXPECT_EQ(t.test(), TCTimeOutEvent);
}

// SetNow moves only the wall time. An hour forward does not fire the timer, and two hours back
// does not hold it, because it fires once 10.001 s have been advanced.
TEST_F(TimerMonitorTest, WallClockJumpNeitherFiresNorStalls) {
    TCTimerMonitor t(10, TCTimeOutEvent);
    clock.SetNow(clock.Now().addSecs(3600));
    EXPECT_EQ(t.test(), TCNoEvent);
    clock.SetNow(clock.Now().addSecs(-7200));
    clock.Advance(10001);
    EXPECT_EQ(t.test(), TCTimeOutEvent);
}

// A one-time timer answers its event on every poll after expiry. reset starts the 5 s interval
// again.
TEST_F(TimerMonitorTest, OneTimeKeepsAnsweringUntilReset) {
    auto t = TCTimerMonitor::CreateOneT(5, TCStopCircTimeOutEvent);
    EXPECT_EQ(t->GetTimerType(), ttOneTime);
    clock.Advance(4999);
    EXPECT_EQ(t->test(), TCNoEvent);
    clock.Advance(2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t->test(), TCStopCircTimeOutEvent);
    t->reset();
    EXPECT_EQ(t->test(), TCNoEvent);
}

// The period is 30 s off then 10 s on, 40 s in all. Polls at 1, 29, 41 and 69 s are off. Polls at
// 31, 39, 71 and 79.5 s are on. The poll at 81 s is 1 s into the third period, so it is off.
TEST_F(TimerMonitorTest, PulseTrainIsOnDuringTheLastPartOfEachPeriod) {
    auto t = TCTimerMonitor::CreatePulseTrain(30, 10, 0, TCSetPumpSpeedEvent);
    EXPECT_EQ(t->GetIntervalSeconds(), 40);
    struct P {
        int atMs;
        bool on;
    };
    const P polls[] = {{1000, false},  {29000, false}, {31000, true}, {39000, true}, {41000, false},
                       {69000, false}, {71000, true},  {79500, true}, {81000, false}};
    qint64 now = 0;
    for (const P& p : polls) {
        // Advances by the gap since the previous poll, so each poll happens at its listed absolute
        // time.
        clock.Advance(p.atMs - now);
        now = p.atMs;
        EXPECT_EQ(t->test(), p.on ? TCSetPumpSpeedEvent : TCNoEvent) << p.atMs;
    }
    // An offset shifts the phase.
    auto shifted = TCTimerMonitor::CreatePulseTrain(30, 10, 15, TCSetPumpSpeedEvent);
    clock.Advance(16000); // 16 s + 15 s offset = 31 s into the period
    EXPECT_EQ(shifted->test(), TCSetPumpSpeedEvent);
}

// Interval 0 is ignored, keeping both the interval and the start, so the timer still fires at
// 10.001 s. Setting 5 s at 18.001 s restarts the count. Nothing fires 4.999 s later, but it fires
// 5.001 s later. Counted from the 10.001 s expiry, the 5 s would already have run out.
TEST_F(TimerMonitorTest, SetIntervalSecondsRestartsAndZeroIsIgnored) {
    TCTimerMonitor t(10, TCTimeOutEvent);
    clock.Advance(8000);
    t.SetIntervalSeconds(0);
    EXPECT_EQ(t.GetIntervalSeconds(), 10);
    clock.Advance(2001);
    EXPECT_EQ(t.test(), TCTimeOutEvent); // start time unchanged by the 0

    clock.Advance(8000);
    t.SetIntervalSeconds(5); // restarts
    EXPECT_EQ(t.GetIntervalSeconds(), 5);
    clock.Advance(4999);
    EXPECT_EQ(t.test(), TCNoEvent);
    clock.Advance(2);
    EXPECT_EQ(t.test(), TCTimeOutEvent);
}

// A subclass's reset runs on every expiry of the auto-reset timer.
class Restoring : public TCTimerMonitor {
public:
    Restoring() : TCTimerMonitor(10, TCTimeOutEvent) {}
    // Counts the call and sets a 20 s interval before the base reset. So after the first expiry,
    // 19.999 s later still answers no event.
    void reset() override {
        ++resets;
        SetIntervalSeconds(20);
        TCTimerMonitor::reset();
    }
    int resets = 0;
};

TEST_F(TimerMonitorTest, ExpiryRunsTheSubclassReset) {
    Restoring t;
    clock.Advance(10001);
    EXPECT_EQ(t.test(), TCTimeOutEvent);
    EXPECT_EQ(t.resets, 1);
    EXPECT_EQ(t.GetIntervalSeconds(), 20);
    clock.Advance(19999);
    EXPECT_EQ(t.test(), TCNoEvent);
}

} // namespace
