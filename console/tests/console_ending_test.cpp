// How the console answers a close asked for from outside, request by
// request: a signal, a person insisting or the creator's release while the
// engine controls, on their own, after each other and beside a shut-down
// that runs already; and what it says of each.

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

// What the console says on standard error and in its log for each signal,
// in every state of the insert and of the requests before: the line tells
// what is done now and, for a close at once, what the console started next
// does; an idle console never says that a record stays.
TEST(ConsoleEndingTest, EachSignalSaysWhatTheConsoleDoes) {
    using platform::SignalMeaning;
    const QString shuttingDown = QStringLiteral(": shutting the He3 insert down; the console closes once it is in "
                                                "stand-by. Ctrl+C a second or more from now closes at once.");
    const QString already =
        QStringLiteral(": the He3 insert is being shut down already; the console closes once it is in stand-by.");
    const QString atOnce = QStringLiteral(": closing at once while the He3 engine controls the insert; the crash "
                                          "record stays, so the console started next finishes the shut-down.");
    const QString idle = QStringLiteral(": the He3 engine does not control the insert: closing in order.");
    struct Signal {
        const char* name;
        SignalMeaning meaning;
        bool engineControls;
        bool closeAwaitsShutDown;
        QString line;    // after the signal's name
        QString comment; // after "Signal <name>"
    };
    const struct Case {
        const char* name;
        std::vector<Signal> sent;
    } cases[] = {
        {"idle, Ctrl+C", {{"SIGINT", SignalMeaning::FirstRequest, false, false, idle, " - closing"}}},
        {"idle, Ctrl+C twice a second apart",
         {{"SIGINT", SignalMeaning::FirstRequest, false, false, idle, " - closing"},
          {"SIGINT", SignalMeaning::Insisting, false, false, idle, " - closing"}}},
        {"controlling, Ctrl+C twice a second apart",
         {{"SIGINT", SignalMeaning::FirstRequest, true, false, shuttingDown, " - shutting down before closing"},
          {"SIGINT", SignalMeaning::Insisting, true, true, atOnce, " - closing at once during the shut-down"}}},
        {"controlling, a closed terminal's hang-ups and the logout's SIGTERM",
         {{"SIGHUP", SignalMeaning::FirstRequest, true, false, shuttingDown, " - shutting down before closing"},
          {"SIGHUP", SignalMeaning::SameRequest, true, true, already, " - closing after the shut-down"},
          {"SIGTERM", SignalMeaning::SameRequest, true, true, already, " - closing after the shut-down"}}},
        {"controlling, in stand-by before Ctrl+C again",
         {{"SIGINT", SignalMeaning::FirstRequest, true, false, shuttingDown, " - shutting down before closing"},
          {"SIGINT", SignalMeaning::Insisting, false, true, idle, " - closing"}}},
        {"a failed host's shut-down runs, then SIGTERM and Ctrl+C",
         {{"SIGTERM", SignalMeaning::FirstRequest, true, true, shuttingDown, " - closing after the shut-down"},
          {"SIGINT", SignalMeaning::Insisting, true, true, atOnce, " - closing at once during the shut-down"}}},
    };
    // A request that comes while a close at once runs is part of it.
    EXPECT_EQ(
        SignalLine(QStringLiteral("SIGTERM"), platform::SignalMeaning::SameRequest, TEndAction::PartOfTheCloseAtOnce),
        QStringLiteral("SIGTERM: the console is closing at once already."));
    EXPECT_EQ(EndComment(QStringLiteral("Signal SIGINT"), TEndAction::PartOfTheCloseAtOnce),
              QStringLiteral("Signal SIGINT - closing at once already"));
    // A request that comes while a close at once runs is part of it.
    EXPECT_EQ(SignalLine(QStringLiteral("SIGTERM"), SignalMeaning::SameRequest, TEndAction::PartOfTheCloseAtOnce),
              QStringLiteral("SIGTERM: the console is closing at once already."));
    EXPECT_EQ(EndComment(QStringLiteral("Signal SIGINT"), TEndAction::PartOfTheCloseAtOnce),
              QStringLiteral("Signal SIGINT - closing at once already"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConsoleEnding ending;
        for (const Signal& s : c.sent) {
            const QString name = QString::fromLatin1(s.name);
            const TEndAction action = ending.Decide(s.meaning == SignalMeaning::Insisting ? kInsisting : kSignal,
                                                    s.engineControls, s.closeAwaitsShutDown);
            EXPECT_EQ(SignalLine(name, s.meaning, action), name + s.line);
            EXPECT_EQ(EndComment(QStringLiteral("Signal ") + name, action),
                      QStringLiteral("Signal ") + name + s.comment);
        }
    }
}

} // namespace
