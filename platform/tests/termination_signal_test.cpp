#include "platform/termination_signal.h"
#include "platform/testing/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::OnTerminationSignal;
using platform::ResetTerminationSignals;
using platform::TerminationRequested;

class TerminationSignalTest : public ::testing::Test {
protected:
    void TearDown() override { ResetTerminationSignals(); }

    // Runs the event loop until n callbacks came (or a generous deadline).
    void AwaitCallbacks(std::size_t n) {
        QDeadlineTimer deadline(10000);
        while (received.size() < n && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    std::vector<int> received;
};

TEST_F(TerminationSignalTest, EachSignalBecomesOneCallOnTheEventLoop) {
    OnTerminationSignal([this](int signal) { received.push_back(signal); });
    EXPECT_FALSE(TerminationRequested());
    std::raise(SIGTERM);
    // Only the flag is set inside the handler; the call waits for the loop.
    EXPECT_TRUE(TerminationRequested());
    EXPECT_TRUE(received.empty());
    std::raise(SIGINT);
    ::kill(::getpid(), SIGHUP);
    AwaitCallbacks(3);
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));

    // A new callback replaces the old one.
    std::vector<int> second;
    OnTerminationSignal([&second](int signal) { second.push_back(signal); });
    std::raise(SIGINT);
    QDeadlineTimer deadline(10000);
    while (second.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(second, std::vector<int>{SIGINT});
    EXPECT_EQ(received.size(), 3u);

    // Reset: default actions again, nothing pending, the flag cleared.
    ResetTerminationSignals();
    EXPECT_FALSE(TerminationRequested());
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

// The system's monotonic clock, the one the signal handler reads.
qint64 SystemMonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A signal that comes while the callback of the one before it runs (one that
// lets the event loop run, as writing a log line does) waits for that
// callback to return, and each is timed by when it was delivered, not by
// when its turn came: the first callback still reads its own time after the
// loop read the second, the second's age counts its wait, and outside a
// callback the time is now again.
TEST_F(TerminationSignalTest, SignalsAreServedOneAtATimeEachTimedByItsDelivery) {
    std::vector<std::string> steps;
    qint64 sentSecond = 0, sentSecondDone = 0;
    std::vector<qint64> arrivals, arrivalsAfterTheLoop, ages;
    OnTerminationSignal([&](int signal) {
        received.push_back(signal);
        arrivals.push_back(platform::TerminationSignalArrivalMs());
        ages.push_back(platform::TerminationSignalAgeMs());
        steps.push_back(std::to_string(signal) + " starts");
        if (signal == SIGTERM) {
            sentSecond = SystemMonotonicMs();
            std::raise(SIGHUP);
            sentSecondDone = SystemMonotonicMs();
            // Its turn comes later than it came.
            while (SystemMonotonicMs() < sentSecondDone + 5) {
            }
            QDeadlineTimer deadline(200);
            while (!deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        arrivalsAfterTheLoop.push_back(platform::TerminationSignalArrivalMs());
        steps.push_back(std::to_string(signal) + " ends");
    });
    const qint64 sentFirst = SystemMonotonicMs();
    std::raise(SIGTERM);
    const qint64 sentFirstDone = SystemMonotonicMs();
    AwaitCallbacks(2);
    ASSERT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
    EXPECT_EQ(steps, (std::vector<std::string>{"15 starts", "15 ends", "1 starts", "1 ends"}));
    EXPECT_GE(arrivals[0], sentFirst);
    EXPECT_LE(arrivals[0], sentFirstDone);
    EXPECT_GE(arrivals[1], sentSecond);
    EXPECT_LE(arrivals[1], sentSecondDone);
    EXPECT_EQ(arrivalsAfterTheLoop, arrivals);
    EXPECT_GE(ages[1], 200);
    EXPECT_EQ(platform::TerminationSignalAgeMs(), 0);
    // Outside a callback: now, not the time of a signal served before.
    while (SystemMonotonicMs() < sentSecondDone + 10) {
    }
    EXPECT_GE(platform::TerminationSignalArrivalMs(), sentSecondDone + 10);
}

// A program that left its event loop for good (its display went away inside
// a callback's nested loop, or anywhere else) serves the signals where it
// waits: in order, each timed by its delivery, none held up by the callback
// it left under way, and nothing else of the loop runs.
TEST_F(TerminationSignalTest, WithoutTheEventLoopTheProgramServesThemWhereItWaits) {
    bool loopRan = false;
    std::vector<qint64> arrivals;
    qint64 sentSecond = 0;
    OnTerminationSignal([&](int signal) {
        received.push_back(signal);
        arrivals.push_back(platform::TerminationSignalArrivalMs());
        if (signal != SIGTERM)
            return;
        // Left under way: the program goes on from here and never returns.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&loopRan] { loopRan = true; }, Qt::QueuedConnection);
        sentSecond = SystemMonotonicMs();
        std::raise(SIGHUP);
        std::raise(SIGINT);
        while (SystemMonotonicMs() < sentSecond + 5) {
        }
        platform::ServeTerminationSignalsWithoutEventLoop();
        received.push_back(0); // had it returned, the later ones would have come only here
    });
    std::raise(SIGTERM);
    platform::ServeTerminationSignalsWithoutEventLoop();

    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT, 0}));
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_GE(arrivals[1], sentSecond);
    EXPECT_LT(arrivals[1], sentSecond + 5);
    EXPECT_FALSE(loopRan);
    QCoreApplication::processEvents();
}

TEST_F(TerminationSignalTest, CatchingWithoutACallbackOnlySetsTheFlag) {
    platform::CatchTerminationSignals();
    std::raise(SIGINT);
    EXPECT_TRUE(TerminationRequested());
    QCoreApplication::processEvents();
}

// A real process asked to end by each signal runs its close and ends normally.
TEST_F(TerminationSignalTest, AProgramAskedToEndRunsItsClose) {
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    ASSERT_TRUE(QFileInfo::exists(child)) << child.toStdString();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess p;
        p.start(child, {"await-signal"});
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray out;
        ASSERT_TRUE(testing_support::AwaitProgramOutput(p, QProcess::StandardOutput, "ready\n", out))
            << out.constData();
        ASSERT_TRUE(testing_support::SignalAndAwaitEnd(p, signal));
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(p.exitCode(), 3) << signal;
        EXPECT_TRUE(out.contains(QByteArray("closing ") + QByteArray::number(signal))) << out.constData();
    }
}

// Started to outlive its terminal (nohup), a program leaves SIGHUP ignored
// and still closes on SIGTERM.
TEST_F(TerminationSignalTest, AProgramStartedToIgnoreHangUpsKeepsRunning) {
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    QProcess p;
    p.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    p.start(child, {"await-signal"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(testing_support::AwaitProgramOutput(p, QProcess::StandardOutput, "ready\n", out)) << out.constData();
    ::kill(pid_t(p.processId()), SIGHUP);
    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(p, SIGTERM));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_TRUE(out.endsWith(QByteArray("closing ") + QByteArray::number(SIGTERM) + '\n')) << out.constData();
    EXPECT_FALSE(out.contains(QByteArray("closing ") + QByteArray::number(SIGHUP) + '\n')) << out.constData();
}

// A program whose standard output went away with its reader (a terminal's
// pipe to a pager or tee that was closed, the X server's socket at a logout)
// still runs its close when asked to end: the write that fails does not end it.
TEST_F(TerminationSignalTest, AProgramWhoseOutputWentAwayStillRunsItsClose) {
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    QProcess p;
    p.setChildProcessModifier([out] {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
    });
    p.start(child, {"await-signal"});
    ::close(out[1]);
    ASSERT_TRUE(p.waitForStarted(10000));
    char ready[6] = {};
    ASSERT_EQ(::read(out[0], ready, sizeof ready), qsizetype(sizeof ready));
    EXPECT_EQ(QByteArray(ready, sizeof ready), QByteArray("ready\n"));
    ::close(out[0]);
    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(p, SIGTERM));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3);
}

} // namespace
