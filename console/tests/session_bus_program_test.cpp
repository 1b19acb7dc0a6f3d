// The console in a terminal without a session bus (an ssh login, a bare X
// server): started by hand it says at once what it lacks, and on the host
// controller's hardware that it takes no set point; scripts/run.sh gives it a
// private bus instead, which outlives the signals to the console and ends
// after it. A bus that goes away under a running console is told too.

#include "console/tests/console_installation.h"
#include "platform/termination_signal.h"

#include <QScopeGuard>

namespace {

using namespace console_program_testing;

// How a terminal lacks its bus: none named (and none in the usual place, nor
// a display for an autolaunch), or one named that is not there.
enum class NoBus { Unset, Unreachable };

// The environment of a program started in such a terminal.
QProcessEnvironment WithoutABus(const Installation& inst, NoBus how) {
    QProcessEnvironment e = inst.env;
    e.remove(QStringLiteral("DISPLAY"));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), inst.dir.path());
    if (how == NoBus::Unset)
        e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + inst.dir.path() + QStringLiteral("/no-bus"));
    return e;
}

struct WithoutABusCase {
    const char* Name;
    const char* HardwareType;
    NoBus How;
    const char* Says;         // on standard error at once
    const char* StartMessage; // in the start message (the log's comment), "" for none
};

void PrintTo(const WithoutABusCase& c, std::ostream* os) { *os << c.Name; }

class ConsoleWithoutABus : public ::testing::TestWithParam<WithoutABusCase> {};

// On the host controller's hardware every set point comes back over the bus:
// the console says so on standard error before its windows open and in its
// start message. The stand-alone simulator runs as ever, with one line.
TEST_P(ConsoleWithoutABus, SaysAtOnceWhatItLacks) {
    const WithoutABusCase& c = GetParam();
    Installation inst;
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    Installation::Write(inst.config, QByteArray("[System]\r\nHardwareType=") + c.HardwareType + "\r\n");
    inst.env = WithoutABus(inst, c.How);
    const QString lack =
        c.How == NoBus::Unset
            ? QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set")
            : QStringLiteral("the session bus unix:path=%1/no-bus cannot be reached").arg(inst.dir.path());

    QProcess console;
    inst.StartCryostan(console);
    ASSERT_TRUE(console.waitForStarted(kStartMs));
    QByteArray err;
    EXPECT_TRUE(testing_support::AwaitProgramOutput(
        console, QProcess::StandardError, QByteArray("cryostan: no session bus (") + lack.toUtf8(), err, kAnswerMs))
        << err.constData();
    EXPECT_TRUE(testing_support::AwaitProgramOutput(console, QProcess::StandardError, c.Says, err, kAnswerMs))
        << err.constData();

    // The engine starts all the same: it holds the insert, and a set point
    // from a crash record would still reach it.
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Controlling"); }))
        << ReadAll(log).constData() << err.constData();
    const QByteArray start = LogFrom(log, "Starting He3 engine version ");
    const QByteArray startMessage = start.left(start.indexOf('\n'));
    if (*c.StartMessage)
        EXPECT_TRUE(startMessage.contains(c.StartMessage)) << startMessage.constData();
    else
        EXPECT_FALSE(startMessage.contains("session bus")) << startMessage.constData();
    console.kill();
    console.waitForFinished(kAnswerMs);
}

INSTANTIATE_TEST_SUITE_P(
    , ConsoleWithoutABus,
    ::testing::Values(
        WithoutABusCase{"FirstGenerationCan_Unset", "CAN", NoBus::Unset,
                        "on a first-generation CAN module (HardwareType=CAN) the host controller hands every set "
                        "point back to the console over the session bus, so none can reach the He3 engine: the "
                        "console refuses set points. Start the console on a session bus: scripts/run.sh starts a "
                        "private one when there is none; or start a shell on one, dbus-run-session -- bash, and ",
                        "No session bus (DBUS_SESSION_BUS_ADDRESS is not set): no set point can reach the He3 engine."},
        WithoutABusCase{"FirstGenerationCan_Unreachable", "CAN", NoBus::Unreachable, "the console refuses set points.",
                        "no-bus cannot be reached"},
        WithoutABusCase{"StandAloneSimulator_Unset", "SIM", NoBus::Unset,
                        "the stand-alone simulator runs without one, but no other program can reach this console", ""},
        WithoutABusCase{"StandAloneSimulator_Unreachable", "SIM", NoBus::Unreachable,
                        "the stand-alone simulator runs without one", ""}),
    [](const ::testing::TestParamInfo<WithoutABusCase>& info) { return std::string(info.param.Name); });

// A console on the host controller's hardware whose bus goes away (its
// daemon ended) says that set points no longer reach it, on standard error
// and in its log.
TEST(ConsoleSessionBusProgramTest, ABusThatGoesAwayIsTold) {
    Installation inst;
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    Installation::Write(inst.config, "[System]\r\nHardwareType=CAN\r\n");
    ASSERT_TRUE(inst.StartBus());
    QProcess console;
    inst.StartCryostan(console);
    ASSERT_TRUE(console.waitForStarted(kStartMs));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Controlling"); })) << ReadAll(log).constData();
    EXPECT_FALSE(LogFrom(log, "Starting He3 engine").contains("session bus"));

    inst.daemon.kill();
    ASSERT_TRUE(inst.daemon.waitForFinished(kAnswerMs));
    const QByteArray lost = "the session bus went away: set points no longer reach the He3 engine";
    QByteArray err;
    EXPECT_TRUE(
        testing_support::AwaitProgramOutput(console, QProcess::StandardError, "cryostan: " + lost, err, kAnswerMs))
        << err.constData();
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(log).contains(lost); })) << ReadAll(log).right(3000).constData();
    console.kill();
    console.waitForFinished(kAnswerMs);
}

// How a run of scripts/run.sh is ended from outside.
struct RunShEndCase {
    const char* Name;
    int Signal;
    // A terminal's Ctrl+C reaches every process of its foreground job; a
    // kill (a lab script, a pid file, a supervisor) only the script's own.
    bool ToItsProcessGroup;
};

void PrintTo(const RunShEndCase& c, std::ostream* os) { *os << c.Name; }

class RunShOnAPrivateBus : public ::testing::TestWithParam<RunShEndCase> {};

// The pid of the connection that owns a name, as the bus daemon tells it.
qint64 OwnerPid(QDBusConnection& bus, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerMs);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toLongLong() : 0;
}

// scripts/run.sh in a terminal without a bus starts a private one for the
// console and says where it is. A signal sent to the script then is the
// console's own, as it is with a bus: it reaches the console once, which
// shuts the insert down and closes with its own exit code, and not the bus,
// which the console never loses on the way and which ends after it. Killed
// outright, the script leaves neither a console nor a bus behind.
TEST_P(RunShOnAPrivateBus, ASignalToTheScriptIsTheConsoles) {
    const RunShEndCase& c = GetParam();
    Installation inst;
    QProcessEnvironment env = WithoutABus(inst, NoBus::Unset);
    env.insert(QStringLiteral("QUELVO_SKIP_BUILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUELVO_BUILD_DIR"), QFileInfo(ProgramBinDir()).path());
    QProcess script;
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(inst.dir.path());
    script.setChildProcessModifier([] { ::setpgid(0, 0); });
    script.start(QStringLiteral("bash"), {QStringLiteral(QUELVO_SOURCE_DIR "/scripts/run.sh")});
    ASSERT_TRUE(script.waitForStarted(kStartMs));

    QByteArray err;
    ASSERT_TRUE(testing_support::AwaitProgramOutput(script, QProcess::StandardError, "' in their environment.\n", err,
                                                    kAnswerMs))
        << err.constData();
    EXPECT_TRUE(err.contains("run.sh: no session bus (DBUS_SESSION_BUS_ADDRESS is not set): started a private one "
                             "for cryostan, which ends with it."))
        << err.constData();
    const QByteArray marker = "DBUS_SESSION_BUS_ADDRESS='";
    const qsizetype from = err.indexOf(marker) + marker.size();
    const QString address = QString::fromUtf8(err.mid(from, err.indexOf('\'', from) - from));
    qint64 console = 0;
    qint64 daemon = 0;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("run-sh-bus"));
        ASSERT_TRUE(bus.isConnected()) << qPrintable(address);
        ASSERT_TRUE(WaitUntil([&] {
            console = OwnerPid(bus, platform::CaptionBusName(QStringLiteral("Helium-3")));
            return console > 0;
        })) << "the console is not on the private bus: "
            << err.constData();
        daemon = OwnerPid(bus, QStringLiteral("org.freedesktop.DBus"));
        ASSERT_GT(daemon, 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("run-sh-bus"));
    // Whatever happens below, no console of this test outlives it.
    const auto endTheConsole = qScopeGuard([console] {
        if (Installation::Runs(console))
            ::kill(pid_t(console), SIGKILL);
    });
    ASSERT_TRUE(WaitUntil([&] { return inst.EngineRuns(); })) << err.constData();

    const pid_t target = c.ToItsProcessGroup ? -pid_t(script.processId()) : pid_t(script.processId());
    ASSERT_EQ(::kill(target, c.Signal), 0);
    ASSERT_TRUE(script.waitForFinished(kAnswerMs)) << err.constData();
    err += script.readAllStandardError();
    if (c.Signal == SIGKILL) {
        EXPECT_EQ(script.exitStatus(), QProcess::CrashExit);
    } else {
        EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(script.exitCode(), 0) << err.constData();
        const QByteArray shutDown = QByteArray("cryostan: ") + platform::TerminationSignalName(c.Signal) +
                                    ": shutting the He3 insert down; the console closes once it is in stand-by.";
        EXPECT_EQ(err.count(shutDown), 1) << err.constData();
        EXPECT_FALSE(err.contains("being shut down already")) << err.constData();
        EXPECT_FALSE(err.contains("cryostan: no session bus")) << err.constData();
        EXPECT_FALSE(err.contains("the session bus went away")) << err.constData();
    }
    EXPECT_TRUE(WaitUntil([&] { return !Installation::Runs(console) && !Installation::Runs(daemon); }, kAnswerMs))
        << "console " << console << (Installation::Runs(console) ? " runs" : " ended") << ", bus " << daemon
        << (Installation::Runs(daemon) ? " runs" : " ended");
    EXPECT_FALSE(QDBusConnection::connectToBus(address, QStringLiteral("run-sh-bus-after")).isConnected());
    QDBusConnection::disconnectFromBus(QStringLiteral("run-sh-bus-after"));
}

INSTANTIATE_TEST_SUITE_P(
    , RunShOnAPrivateBus,
    ::testing::Values(RunShEndCase{"CtrlCInItsTerminal", SIGINT, true}, RunShEndCase{"SIGTERM", SIGTERM, false},
                      RunShEndCase{"SIGHUP", SIGHUP, false}, RunShEndCase{"SIGKILL", SIGKILL, false}),
    [](const ::testing::TestParamInfo<RunShEndCase>& info) { return std::string(info.param.Name); });

} // namespace
