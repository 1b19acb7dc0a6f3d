#include "hostlink/kyrocomm.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Every test gets a lock of its own, so parallel test runs do not meet.
class HostBusLock : public ::testing::Test {
protected:
    // The name joins the process id and the test name, so parallel runs and successive tests each
    // get a separate lock.
    void SetUp() override {
        m_name = QStringLiteral("/quelvo-kyrocomm-test-%1-%2")
                     .arg(getpid())
                     .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        m_host.SetBusLockName(m_name.toLatin1().constData());
    }
    void TearDown() override {
        m_host.SetBusLockName(nullptr);
        // shm_unlink removes the named shared memory behind the lock, so no lock state carries
        // over to the next test.
        shm_unlink(m_name.toLatin1().constData());
    }

    // Starts the lock client: "take" or "hold" with a time-out; answers its first line.
    QString StartClient(QProcess& client, const char* mode, int timeoutMs) {
        client.start(testing_support::ProgramBinDir() + "/kyrocomm_lock_client",
                     {kyrocomm::HostLibraryPath(), m_name, QString::fromLatin1(mode), QString::number(timeoutMs)});
        if (!client.waitForStarted(5000))
            return QStringLiteral("not started");
        // Each read waits up to 10 s until a whole line is there. If the client stays silent, its
        // standard error becomes the answer, so a failure shows why.
        while (!client.canReadLine())
            if (!client.waitForReadyRead(10000))
                return QStringLiteral("no answer: ") + QString::fromLocal8Bit(client.readAllStandardError());
        return QString::fromLatin1(client.readLine()).trimmed();
    }

    // Takes the fourth space-separated word of the answer, which is compared with the time-out in
    // milliseconds.
    static int Elapsed(const QString& line) { return line.section(' ', 3, 3).toInt(); }

    KyroStandIn m_host;
    QString m_name;
};

TEST_F(HostBusLock, ASecondProcessWaitsAndTimesOut) {
    const auto& cells = kyrocomm::HostEntryPoints();
    ASSERT_EQ(cells.GetCommunicationMutex(1000), 0);
    QProcess client;
    const QString line = StartClient(client, "take", 300);
    ASSERT_TRUE(line.startsWith("result 1 ")) << line.toStdString();
    // The client must have waited at least 280 of its 300 ms before its take failed with 1,
    // leaving a little slack for timers.
    EXPECT_GE(Elapsed(line), 280);
    client.waitForFinished(5000);

    cells.ReleaseCommunicationMutex();
    QProcess second;
    const QString free = StartClient(second, "take", 1000);
    EXPECT_TRUE(free.startsWith("result 0 ")) << free.toStdString();
    second.waitForFinished(5000);
}

TEST_F(HostBusLock, AProcessDyingWithTheLockDoesNotBlockTheOthers) {
    QProcess holder;
    const QString line = StartClient(holder, "hold", 1000);
    ASSERT_TRUE(line.startsWith("result 0 ")) << line.toStdString();
    const auto& cells = kyrocomm::HostEntryPoints();
    // While the other process holds the lock, this process times out with 1 after 50 ms.
    EXPECT_EQ(cells.GetCommunicationMutex(50), 1);

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(30000));
    // Taken without waiting at all: the dead holder's lock is not waited for.
    EXPECT_EQ(cells.GetCommunicationMutex(0), 0);
    cells.ReleaseCommunicationMutex();
}

TEST_F(HostBusLock, ThreadsOfOneProcessTakeTurnsAndTransfersWaitForTheHolder) {
    const auto& cells = kyrocomm::HostEntryPoints();
    ASSERT_EQ(cells.GetCommunicationMutex(1000), 0);
    // Taking the lock again on the holding thread succeeds at once, so releases must match takes;
    // hence the two releases below.
    ASSERT_EQ(cells.GetCommunicationMutex(0), 0); // the holder may take it again
    std::atomic<int> lockResult{-1}, sendResult{-1};
    std::thread other([&] {
        lockResult = cells.GetCommunicationMutex(50);
        char reply[64];
        int length = 0, host = 0;
        char error[64];
        // From another thread the lock is busy, and GpibSend must fail too, since it cannot get
        // the bus within its own 50 ms wait.
        sendResult = cells.GpibSend(15, "TEMP?;", 6, reply, sizeof reply, &length, &host, error, sizeof error, 0, 50);
    });
    other.join();
    EXPECT_EQ(lockResult, 1);
    EXPECT_NE(sendResult, 0); // the transfer could not get the bus
    cells.ReleaseCommunicationMutex();
    cells.ReleaseCommunicationMutex();

    std::thread after([&] {
        lockResult = cells.GetCommunicationMutex(1000);
        cells.ReleaseCommunicationMutex();
    });
    // After both releases, another thread gets the lock without waiting.
    after.join();
    EXPECT_EQ(lockResult, 0);
}

struct Delivered {
    QString Window;
    unsigned Message = 0;
    long long LParam = 0;
};
// RecordRedirect is a plain function with no captured state, so it records into this global, which
// each test clears before use.
std::vector<Delivered> g_delivered;

void RecordRedirect(const char* window, unsigned message, long long, long long lParam) {
    g_delivered.push_back({QString::fromLatin1(window), message, lParam});
}

TEST(HostRedirects, RegisteredWindowsGetTheRedirectMessage) {
    KyroStandIn host;
    g_delivered.clear();
    host.SetRedirectHook(&RecordRedirect);
    const auto& cells = kyrocomm::HostEntryPoints();
    // A window text of "0" gets handle 0, which means no registration.
    EXPECT_EQ(cells.RegisterForRedirects("0", 0x0505, 0), 0); // no window, no registration
    const int handle = cells.RegisterForRedirects(":1.42/quelvo/window/7", 0x0505, 0);
    EXPECT_NE(handle, 0);
    // TriggerRedirect answers the number of windows reached, and its argument arrives as the
    // message's LParam.
    EXPECT_EQ(host.TriggerRedirect(3), 1);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].Window, ":1.42/quelvo/window/7");
    EXPECT_EQ(g_delivered[0].Message, 0x0505u);
    EXPECT_EQ(g_delivered[0].LParam, 3);
    cells.UnregisterFromRedirects(handle);
    // After unregistering, a trigger reaches no window and records nothing.
    EXPECT_EQ(host.TriggerRedirect(1), 0);
    EXPECT_EQ(g_delivered.size(), 1u);
}

// While temperature redirection is on, the controller hands every TEMP
// command to the option: the registered windows get the message of a new
// set point, which they then read with "TEMP?". Off, a TEMP command is the
// controller's own.
TEST(HostRedirects, ATemperatureCommandIsHandedOverWhileRedirectionIsOn) {
    KyroStandIn host;
    g_delivered.clear();
    host.SetRedirectHook(&RecordRedirect);
    const auto& cells = kyrocomm::HostEntryPoints();
    const int handle = cells.RegisterForRedirects(":1.42/quelvo/window/7", 0x0505, 0);
    ASSERT_NE(handle, 0);
    const auto send = [&](const char* command) {
        char reply[256], error[256];
        int length = 0, hostError = 0;
        EXPECT_EQ(cells.GpibSend(15, command, int(std::strlen(command)), reply, sizeof reply, &length, &hostError,
                                 error, sizeof error, 0, 1000),
                  0);
        EXPECT_EQ(hostError, 0) << command;
        return QByteArray(reply, length);
    };
    // These are the delivered counts after each command. A TEMP before $REDIR is handled by the
    // controller, and after the first $REDIR a TEMP delivers one message. DO TEMP adds none, and
    // after the second $REDIR a TEMP adds none.
    const struct {
        const char* command;
        std::size_t delivered;
    } steps[] = {
        {"TEMP 250,10,0;", 0},    {"$REDIR temp He3 2 0 0;", 0}, {"TEMP 0.4,20,0;", 1},
        {"DO TEMP 1.7,10,0;", 1}, {"$REDIR temp He3 0 0 0;", 1}, {"TEMP 300,10,0;", 1},
    };
    for (const auto& step : steps) {
        send(step.command);
        EXPECT_EQ(g_delivered.size(), step.delivered) << step.command;
    }
    EXPECT_EQ(g_delivered.front().LParam, 0) << "a new set point, no abort";
    cells.UnregisterFromRedirects(handle);
}

TEST(HostRedirects, TheRedirectMessageReachesAWindowOverTheBus) {
    KyroStandIn host;
    std::vector<Delivered> received;
    platform::MessageWindow window(QStringLiteral("Redirect receiver %1").arg(getpid()),
                                   [&](quint32 msg, qint64, qint64 lParam) {
                                       received.push_back({QString(), msg, lParam});
                                       return qint64(0);
                                   });
    // Without a session bus the window cannot be published, so the test is skipped rather than
    // failed.
    if (!window.IsPublished())
        GTEST_SKIP() << "no session bus";
    // The window's handle text is what RegisterForRedirects takes as the window.
    const QByteArray handle = window.Handle().ToText().toLatin1();
    const int registration = kyrocomm::HostEntryPoints().RegisterForRedirects(handle.constData(), 0x0505, 0);
    ASSERT_NE(registration, 0);
    EXPECT_EQ(host.TriggerRedirect(2), 1);
    // The post travels through the bus daemon: wait, bounded, for its arrival.
    QDeadlineTimer deadline(5000);
    // The post arrives later, so the event loop runs in 50 ms slices until the message comes or 5
    // s pass.
    while (received.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Message, 0x0505u);
    EXPECT_EQ(received[0].LParam, 2);
    kyrocomm::HostEntryPoints().UnregisterFromRedirects(registration);
}

} // namespace
