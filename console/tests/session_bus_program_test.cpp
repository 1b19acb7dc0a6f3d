// The console in a terminal without a session bus (an ssh login, a bare X
// server): scripts/run.sh gives it a private bus, which outlives the
// terminal's signals and ends with the console.

#include "console/tests/console_installation.h"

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

// scripts/run.sh in a terminal without a bus starts a private one for the
// console and says where it is. The terminal's Ctrl+C reaches the console,
// which shuts the insert down and closes, and not the bus: the console never
// loses it on the way (as it would under dbus-run-session, whose bus the
// same Ctrl+C ends). The bus ends with the console, and so does the script.
TEST(ConsoleSessionBusProgramTest, RunShStartsAPrivateBusThatEndsWithTheConsole) {
    Installation inst;
    QProcessEnvironment env = WithoutABus(inst, NoBus::Unset);
    env.insert(QStringLiteral("QUELVO_SKIP_BUILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUELVO_BUILD_DIR"), QFileInfo(ProgramBinDir()).path());
    QProcess script;
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(inst.dir.path());
    // A terminal's foreground job: Ctrl+C reaches every process of the group.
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
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("run-sh-bus"));
        ASSERT_TRUE(bus.isConnected()) << qPrintable(address);
        ASSERT_TRUE(WaitUntil([&] {
            QDBusMessage call = QDBusMessage::createMethodCall(
                platform::CaptionBusName(QStringLiteral("Helium-3")), QStringLiteral("/org/quelvo/windows"),
                QStringLiteral("org.quelvo.Windows"), QStringLiteral("FindWindow"));
            call << QStringLiteral("Helium-3");
            return bus.call(call, QDBus::Block, kAnswerMs).type() == QDBusMessage::ReplyMessage;
        })) << "the console is not on the private bus: "
            << err.constData();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("run-sh-bus"));
    ASSERT_TRUE(WaitUntil([&] { return inst.EngineRuns(); })) << err.constData();

    ASSERT_EQ(::kill(-pid_t(script.processId()), SIGINT), 0);
    ASSERT_TRUE(script.waitForFinished(kAnswerMs)) << err.constData();
    err += script.readAllStandardError();
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0) << err.constData();
    EXPECT_TRUE(err.contains("cryostan: SIGINT: shutting the He3 insert down")) << err.constData();
    EXPECT_FALSE(err.contains("cryostan: no session bus")) << err.constData();
    EXPECT_FALSE(err.contains("the session bus went away")) << err.constData();
    EXPECT_FALSE(QDBusConnection::connectToBus(address, QStringLiteral("run-sh-bus-after")).isConnected());
    QDBusConnection::disconnectFromBus(QStringLiteral("run-sh-bus-after"));
}

} // namespace
