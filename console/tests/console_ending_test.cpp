// How the console answers a close asked for from outside, request by
// request: a signal, a person insisting or the creator's release while the
// engine controls, on their own, after each other and beside a shut-down
// that runs already.

#include "console/console_ending.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Request {
    TOutsideEnd what;
    bool engineControls;
    bool closeAwaitsShutDown;
    TEndAction answer;
};

constexpr TOutsideEnd kSignal = TOutsideEnd::Signal;
constexpr TOutsideEnd kInsisting = TOutsideEnd::InsistingSignal;
constexpr TOutsideEnd kRelease = TOutsideEnd::CreatorRelease;
constexpr TEndAction kAtOnce = TEndAction::CloseAtOnce;
constexpr TEndAction kShutDown = TEndAction::ShutDownThenClose;
constexpr TEndAction kAwait = TEndAction::AwaitShutDown;
constexpr TEndAction kKeepRecord = TEndAction::CloseAtOnceKeepingCrashRecord;

TEST(ConsoleEndingTest, OnlyAPersonInsistingEndsAnEngineThatControls) {
    const struct Case {
        const char* name;
        std::vector<Request> requests;
    } cases[] = {
        {"no engine, or one in stand-by", {{kSignal, false, false, kAtOnce}}},
        {"release without an engine that controls", {{kRelease, false, false, kAtOnce}}},
        {"signal, then the person insists", {{kSignal, true, false, kShutDown}, {kInsisting, true, true, kKeepRecord}}},
        {"signal, then signals of the same request",
         {{kSignal, true, false, kShutDown}, {kSignal, true, true, kAwait}, {kSignal, true, true, kAwait}}},
        {"signal, and one of the same request before the window knows of the shut-down",
         {{kSignal, true, false, kShutDown}, {kSignal, true, false, kAwait}}},
        {"signal, and the shut-down done before the person insists",
         {{kSignal, true, false, kShutDown}, {kInsisting, false, true, kAtOnce}}},
        {"signal, then release", {{kSignal, true, false, kShutDown}, {kRelease, true, true, kAwait}}},
        {"release, then a signal, then the person insists",
         {{kRelease, true, false, kShutDown}, {kSignal, true, true, kAwait}, {kInsisting, true, true, kKeepRecord}}},
        {"signal while a failed host's shut-down runs", {{kSignal, true, true, kAwait}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConsoleEnding ending;
        for (const Request& r : c.requests)
            EXPECT_EQ(ending.Decide(r.what, r.engineControls, r.closeAwaitsShutDown), r.answer);
    }
}

} // namespace
