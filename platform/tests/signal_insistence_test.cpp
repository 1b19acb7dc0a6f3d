// Which termination signals are one request and which a person insisting,
// as they come from a terminal, a shell, a logout, a service manager and a
// person at the terminal.

#include "platform/signal_insistence.h"

#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace {

using platform::SignalMeaning;

// Short names for the three answers Take can give, so each arrival fits in one brace.
constexpr SignalMeaning kFirst = SignalMeaning::FirstRequest;
constexpr SignalMeaning kSame = SignalMeaning::SameRequest;
constexpr SignalMeaning kInsists = SignalMeaning::Insisting;

// One signal of a case: when it comes, which signal it is, and what Take must answer.
struct Arrival {
    qint64 atMs; // after the first signal
    int signal;
    SignalMeaning meaning;
};

// By these cases, SIGHUP and SIGTERM never insist, however late. SIGINT insists once at least 1000
// ms have passed since the first signal of any kind, so 999 ms is still the same request and 1000
// ms insists. After that, every further SIGINT insists too.
TEST(SignalInsistenceTest, OnlyCtrlCASecondOrMoreAfterTheFirstRequestInsists) {
    const struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
    } cases[] = {
        {"a closed terminal: the kernel's and the shell's hang-up", {{0, SIGHUP, kFirst}, {50, SIGHUP, kSame}}},
        {"a hang-up never insists, however late", {{0, SIGHUP, kFirst}, {5000, SIGHUP, kSame}}},
        {"a stopped session: SIGTERM and SIGHUP together", {{0, SIGTERM, kFirst}, {0, SIGHUP, kSame}}},
        {"a logout whose terminal closes first, the session stopped a moment later",
         {{0, SIGHUP, kFirst}, {50, SIGHUP, kSame}, {1500, SIGTERM, kSame}}},
        {"SIGTERM again and again: a service manager, a script, a shut-down",
         {{0, SIGTERM, kFirst}, {3000, SIGTERM, kSame}, {10000, SIGTERM, kSame}, {60000, SIGHUP, kSame}}},
        {"Ctrl+C again just before and just at a second",
         {{0, SIGINT, kFirst}, {999, SIGINT, kSame}, {1000, SIGINT, kInsists}}},
        {"counted from the first signal, not the last",
         {{0, SIGINT, kFirst}, {600, SIGINT, kSame}, {1200, SIGINT, kInsists}}},
        {"Ctrl+C during the shut-down a logout started", {{0, SIGTERM, kFirst}, {3000, SIGINT, kInsists}}},
        {"Ctrl+C too soon after a hang-up", {{0, SIGHUP, kFirst}, {500, SIGINT, kSame}}},
        {"insisting again", {{0, SIGINT, kFirst}, {3000, SIGINT, kInsists}, {3050, SIGINT, kInsists}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock's count does not start at 0.
        const qint64 start = 123456789;
        // Each case gets a fresh object, so its first arrival is always answered as the first
        // request.
        platform::SignalInsistence insistence;
        for (const Arrival& a : c.arrivals)
            EXPECT_EQ(insistence.Take(a.signal, start + a.atMs), a.meaning) << "at " << a.atMs << " ms";
    }
}

} // namespace
