#include "platform/window_messages.h"

#include "platform/errors.h"
#include "platform/process_list.h"
#include "platform/session_bus.h"
#include "platform/testing/test_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// A window that is published on the bus but never answers while its thread is busy.
class SilentWindow : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.Window")
public slots:
    qlonglong Send(uint, qlonglong, qlonglong) { return 1; }
};

TEST(WindowHandleTest, TextRoundTripAndNullForms) {
    const WindowHandle h(QStringLiteral(":1.42"), QStringLiteral("/org/quelvo/window/cTessaro_1"));
    EXPECT_EQ(h.ToText(), QStringLiteral(":1.42/org/quelvo/window/cTessaro_1"));
    EXPECT_EQ(WindowHandle::FromText(h.ToText()), h);
    EXPECT_EQ(WindowHandle::FromText(QStringLiteral(" :1.42/org/quelvo/window/cTessaro_1 ")), h);
    for (const char* text : {"", "0", "1234", ":1.42", ":1.42/"})
        EXPECT_TRUE(WindowHandle::FromText(QString::fromLatin1(text)).IsNull()) << text;
    EXPECT_EQ(WindowHandle().ToText(), QStringLiteral("0"));
}

TEST(WindowHandleTest, CaptionNamesAreValidAndDistinct) {
    const QRegularExpression busName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$"));
    const QStringList captions{QStringLiteral("Quelvo Maintenance Utility"),
                               QStringLiteral("Quelvo_Maintenance Utility"),
                               QStringLiteral("Option Control Console"),
                               QStringLiteral("Grad °C / ümlaut"),
                               QStringLiteral("1st"),
                               QString(300, QLatin1Char('x')),
                               QString()};
    QStringList names;
    for (const QString& c : captions) {
        const QString name = CaptionBusName(c);
        EXPECT_TRUE(busName.match(name).hasMatch()) << qPrintable(name);
        EXPECT_LE(name.size(), 255);
        names.append(name);
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), captions.size());
}

TEST(WindowMessagesTest, InProcessSendIsDirectAndPostIsQueued) {
    QList<QString> seen;
    MessageWindow window(QStringLiteral("Local Test Window"), [&seen](quint32 msg, qint64 w, qint64 l) -> qint64 {
        seen.append(QStringLiteral("%1,%2,%3").arg(msg).arg(w).arg(l));
        return msg == 0x0500 ? 2 : 0;
    });
    const WindowHandle h = FindWindowByCaption(QStringLiteral("Local Test Window"));
    ASSERT_EQ(h, window.Handle());
    EXPECT_TRUE(IsWindow(h));

    const SendResult r = SendMessage(h, 0x0500, 1, 0);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(seen.size(), 1);

    EXPECT_TRUE(PostMessage(h, 0x0505, 0, -1));
    EXPECT_EQ(seen.size(), 1); // not before the window thread runs its events
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.last(), QStringLiteral("1285,0,-1"));

    // A handle read back from its text still reaches the window.
    EXPECT_EQ(SendMessage(WindowHandle::FromText(h.ToText()), 0x0500, 1, 0).Result, 2);
    EXPECT_TRUE(FindWindowByCaption(QStringLiteral("No Such Window")).IsNull());
}

namespace {
QStringList g_warnings;
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        g_warnings.append(text);
}
} // namespace

TEST(WindowMessagesTest, AWindowProcedureThatThrowsIsCaughtAndReported) {
    MessageWindow window(QStringLiteral("Throwing Test Window"), [](quint32 msg, qint64, qint64) -> qint64 {
        if (msg == 0x0501)
            throw EConvertError(QStringLiteral("'x' is not a valid floating point value"));
        return 7;
    });
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);

    const SendResult sent = SendMessage(window.Handle(), 0x0501, 0, 0);
    EXPECT_TRUE(PostMessage(window.Handle(), 0x0501, 0, 0));
    QCoreApplication::processEvents(); // a queued message that throws does not escape the event loop
    qInstallMessageHandler(previous);

    EXPECT_TRUE(sent.Ok);
    EXPECT_EQ(sent.Result, 0);
    ASSERT_EQ(g_warnings.size(), 2);
    EXPECT_TRUE(g_warnings[0].contains(QStringLiteral("Throwing Test Window")));
    EXPECT_TRUE(g_warnings[0].contains(QStringLiteral("not a valid floating point value")));
    EXPECT_EQ(SendMessage(window.Handle(), 0x0500, 0, 0).Result, 7); // the window goes on answering
}

TEST(WindowMessagesTest, SendFromAnotherThreadRunsOnTheWindowThread) {
    std::thread::id procThread;
    MessageWindow window(QStringLiteral("Threaded Test Window"), [&procThread](quint32, qint64 w, qint64) -> qint64 {
        procThread = std::this_thread::get_id();
        return w * 2;
    });
    const WindowHandle h = window.Handle();
    SendResult answered;
    std::thread sender([&] { answered = SendMessage(h, 0x8000, 21, 0, 5000); });
    // The main (window) thread runs its events until the answer is there.
    QElapsedTimer t;
    t.start();
    while (!answered.Ok && t.elapsed() < 5000)
        QCoreApplication::processEvents();
    sender.join();
    EXPECT_TRUE(answered.Ok);
    EXPECT_EQ(answered.Result, 42);
    EXPECT_EQ(procThread, std::this_thread::get_id());

    // While the window thread is busy the sender gives up after its time-out.
    SendResult late;
    QElapsedTimer t2;
    t2.start();
    std::thread busy([&] { late = SendMessage(h, 0x8000, 1, 0, 200); });
    busy.join(); // the window thread runs no events meanwhile
    EXPECT_FALSE(late.Ok);
    EXPECT_FALSE(late.Error.isEmpty());
    EXPECT_LT(t2.elapsed(), 3000);
    QCoreApplication::processEvents(); // the late message still arrives, unanswered
}

TEST(WindowMessagesTest, SendToAWindowThatDoesNotAnswerTimesOut) {
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
    ASSERT_TRUE(other.isConnected());
    SilentWindow silent;
    ASSERT_TRUE(
        other.registerObject(QStringLiteral("/org/quelvo/window/silent"), &silent, QDBusConnection::ExportAllSlots));
    const WindowHandle h(other.baseService(), QStringLiteral("/org/quelvo/window/silent"));
    QElapsedTimer t;
    t.start();
    const SendResult r = SendMessage(h, 0x0500, 1, 0, 300);
    EXPECT_FALSE(r.Ok);
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 3000);

    // A window whose process has gone answers at once with a failure.
    const QString gone = other.baseService();
    other.unregisterObject(QStringLiteral("/org/quelvo/window/silent"));
    QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    t.restart();
    EXPECT_FALSE(SendMessage(WindowHandle(gone, QStringLiteral("/org/quelvo/window/silent")), 0x0500, 1, 0).Ok);
    EXPECT_FALSE(PostMessage(WindowHandle(), 0x0500, 1, 0));
    EXPECT_LT(t.elapsed(), 3000);
}

// Each case starts with the peer check's answers forgotten, as in a fresh
// process: a peer that an earlier case let go may still be known until the
// bus's notice of its leaving comes in.
class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::ResetProcessWide(); }
};

TEST_F(SessionBusTest, PeerCheckKnowsTheOwnUserOnly) {
    QDBusConnection bus = SessionBus();
    ASSERT_TRUE(bus.isConnected());
    EXPECT_TRUE(SenderIsSameUser(bus, bus.baseService()));
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer"));
    EXPECT_TRUE(SenderIsSameUser(bus, other.baseService()));
    QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    EXPECT_FALSE(SenderIsSameUser(bus, QString()));
    EXPECT_FALSE(SenderIsSameUser(bus, QStringLiteral(":1.999999")));
}

// A server that many short-lived clients call keeps no entry for a client
// that has left the bus.
TEST_F(SessionBusTest, PeerCheckForgetsClientsThatLeft) {
    QDBusConnection bus = SessionBus();
    ASSERT_TRUE(bus.isConnected());
    QDBusConnection stays = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stays"));
    ASSERT_TRUE(SenderIsSameUser(bus, stays.baseService()));
    const qsizetype before = KnownSenderCount(bus);
    ASSERT_GE(before, 1);

    QStringList gone;
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("short-lived-%1").arg(i);
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        ASSERT_TRUE(client.isConnected());
        EXPECT_TRUE(SenderIsSameUser(bus, client.baseService()));
        gone << client.baseService();
        QDBusConnection::disconnectFromBus(name);
        QCoreApplication::processEvents();
    }
    QDeadlineTimer deadline(30000);
    while (KnownSenderCount(bus) > before && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(KnownSenderCount(bus), before);

    // The client that stays is still known; a name that left is asked again
    // of the bus, which no longer knows it.
    EXPECT_TRUE(SenderIsSameUser(bus, stays.baseService()));
    EXPECT_FALSE(SenderIsSameUser(bus, gone.last()));
    EXPECT_EQ(KnownSenderCount(bus), before);
    QDBusConnection::disconnectFromBus(QStringLiteral("stays"));
}

TEST(ProcessListTest, NameMatchesExecutableCommandOrComm) {
    struct Case {
        ProcessEntry p;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {{1, "/usr/bin/tessaro-standin", "/tmp/x/Nivora.exe", "Nivora.exe"}, "nivora.exe", true},
        {{1, "", "/opt/Some Folder/NIVORA.EXE", ""}, "nivora.exe", true},
        {{1, "", "/opt/Some Folder/NIVORA.EXE", ""}, "/opt/some folder/nivora.exe", true},
        {{1, "/opt/KyroTrv.exe", "", ""}, "KYROTRV.EXE", true},
        {{1, "", "", "KyroTrv.exe"}, "kyrotrv.exe", true},
        // comm is cut at 15 characters: a longer name only matches by path.
        {{1, "", "", "AVeryLongProces"}, "AVeryLongProcessName.exe", false},
        {{1, "", "/usr/bin/Nivora.exe.bak", "Nivora.exe.bak"}, "Nivora.exe", false},
        {{1, "", "", ""}, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessMatchesName(c.p, QString::fromLatin1(c.name)), c.match) << c.name;
}

TEST(ProcessListTest, FindsThisProcessByItsExecutableName) {
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_TRUE(FindProcessesByName(self.toUpper()).contains(QCoreApplication::applicationPid()));
    EXPECT_TRUE(FindProcessesByName(QStringLiteral("no-such-program.exe")).isEmpty());
}

// A process looked up by its id is there while it runs, with the user it runs
// as; one that has ended is not, even before its parent has reaped it.
TEST(ProcessListTest, FindsARunningProcessByItsIdOnly) {
    const auto self = FindProcessById(QCoreApplication::applicationPid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->Uid, qint64(::getuid()));
    EXPECT_EQ(self->ParentPid, qint64(::getppid()));
    EXPECT_TRUE(ProcessMatchesName(*self, QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    // Ended, not yet reaped: a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(FindProcessById(ended));
    ::waitpid(ended, nullptr, 0);
    EXPECT_FALSE(FindProcessById(ended));
    EXPECT_FALSE(FindProcessById(0));
    EXPECT_FALSE(FindProcessById(-1));
}

// The test main limits lookups to the test's own processes: a program of the
// same name that is no descendant (here one left to the system by its
// parent, as another test run's would be) is not seen.
TEST(ProcessListTest, TestsSeeOnlyTheProcessesTheyStarted) {
    QTemporaryDir dir;
    const QString name = QStringLiteral("LookupProbe.exe");
    const QString program = dir.filePath(name);
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), program));
    QProcess child;
    child.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QProcess orphanParent;
    orphanParent.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("\"$0\" 60 & echo $!"), program});
    ASSERT_TRUE(orphanParent.waitForFinished(10000));
    const qint64 orphan = orphanParent.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_GT(orphan, 0);

    // Both run under that name (the orphan once its shell has started it);
    // the child's parent is this process.
    QList<qint64> named;
    for (QDeadlineTimer deadline(10000); !named.contains(orphan) && !deadline.hasExpired(); QThread::msleep(5)) {
        named.clear();
        for (const ProcessEntry& p : ProcessSnapshot()) {
            if (ProcessMatchesName(p, name)) {
                named << p.Pid;
                if (p.Pid == child.processId()) {
                    EXPECT_EQ(p.ParentPid, QCoreApplication::applicationPid());
                }
            }
        }
    }
    EXPECT_TRUE(named.contains(child.processId()) && named.contains(orphan)) << named.size();
    EXPECT_EQ(FindProcessesByName(name), QList<qint64>{child.processId()});

    ::kill(pid_t(orphan), SIGKILL);
    child.kill();
    child.waitForFinished(10000);
}

} // namespace

#include "window_messages_test.moc"
