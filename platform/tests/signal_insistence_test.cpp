// Which termination signals are one request and which a person insisting,
// as they come from a terminal, a shell, a service manager and a person.

#include "platform/clock.h"
#include "platform/signal_insistence.h"
#include "platform/termination_signal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace {

using platform::SignalMeaning;

constexpr SignalMeaning kFirst = SignalMeaning::FirstRequest;
constexpr SignalMeaning kSame = SignalMeaning::SameRequest;
constexpr SignalMeaning kInsists = SignalMeaning::Insisting;

struct Arrival {
    qint64 atMs; // after the first signal
    int signal;
    SignalMeaning meaning;
};

TEST(SignalInsistenceTest, OnlyCtrlCOrSigtermASecondAfterTheFirstInsists) {
    const struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        {"a closed terminal: the kernel's and the shell's hang-up", {{0, SIGHUP, kFirst}, {50, SIGHUP, kSame}}},
        {"a hang-up never insists, however late", {{0, SIGHUP, kFirst}, {5000, SIGHUP, kSame}}},
        {"a stopped session: SIGTERM and SIGHUP together", {{0, SIGTERM, kFirst}, {0, SIGHUP, kSame}}},
        {"SIGTERM twice, 50 ms apart", {{0, SIGTERM, kFirst}, {50, SIGTERM, kSame}}},
        {"Ctrl+C again just before and just at a second",
         {{0, SIGINT, kFirst}, {999, SIGINT, kSame}, {1000, SIGINT, kInsists}}},
        {"counted from the first signal, not the last",
         {{0, SIGINT, kFirst}, {600, SIGINT, kSame}, {1200, SIGINT, kInsists}}},
        {"a hang-up, then SIGTERM three seconds later", {{0, SIGHUP, kFirst}, {3000, SIGTERM, kInsists}}},
        {"insisting again", {{0, SIGTERM, kFirst}, {3000, SIGTERM, kInsists}, {3050, SIGINT, kInsists}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        platform::ScopedClock scoped(clock);
        clock.Advance(123456); // the count does not start at 0
        const qint64 start = clock.MonotonicMs();
        platform::SignalInsistence insistence;
        for (const Arrival& a : c.arrivals) {
            clock.Advance(start + a.atMs - clock.MonotonicMs());
            EXPECT_EQ(insistence.Take(a.signal), a.meaning) << "at " << a.atMs << " ms";
        }
    }
}

// Signals that reached the program together are one request however long
// the first one's work takes (a shut-down's calls to a host that is slow to
// answer): the second is timed by when it came, not by when its turn came.
TEST(SignalInsistenceTest, SignalsThatCameTogetherAreOneRequestHoweverLongTheFirstTakes) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    platform::SignalInsistence insistence;
    std::vector<SignalMeaning> meanings;
    platform::OnTerminationSignal([&](int signal) {
        meanings.push_back(insistence.Take(signal));
        clock.Advance(5000);
    });
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    QDeadlineTimer deadline(10000);
    while (meanings.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(meanings, (std::vector<SignalMeaning>{kFirst, kSame}));

    // Ctrl+C again, after the five seconds the work took, insists.
    std::raise(SIGINT);
    deadline.setRemainingTime(10000);
    while (meanings.size() < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(meanings.back(), kInsists);
    platform::ResetTerminationSignals();
}

} // namespace
