// A private installation for tests that run the console as a program: its
// registry, configuration file and service folder, a session bus of its own,
// the host application stand-in, and readers of what the programs leave.

#pragma once

#include "hostlink/tests/tessaro_standin.h"
#include "platform/automation.h"
#include "platform/delphi_datetime.h"
#include "platform/process_list.h"
#include "platform/session_bus.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace console_program_testing {

using testing_support::ProgramBinDir;
using testing_support::WaitUntil;

// Bounds on a program's start and a peer's answer: only a hang runs into them,
// however loaded the machine is.
inline constexpr int kStartMs = testing_support::kPeerDeadlineMs;
inline constexpr int kAnswerMs = testing_support::kPeerDeadlineMs;

// A double as the registry files write it: "hex:" and its little-endian bytes.
inline QString HexOf(double value) {
    QByteArray bytes(int(sizeof value), '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return QStringLiteral("hex:") + QString::fromLatin1(bytes.toHex());
}

inline double HexDouble(const QString& value) {
    // "hex:<16 hex digits>" of a little-endian double
    const QByteArray bytes = QByteArray::fromHex(value.mid(4).toLatin1());
    double d = 0;
    if (bytes.size() == sizeof d)
        std::memcpy(&d, bytes.constData(), sizeof d);
    return d;
}

// A private installation: registry, configuration file and service folder,
// with a session bus of its own that starts services from that folder.
class Installation {
public:
    Installation() {
        reg = dir.path() + QStringLiteral("/registry");
        QDir().mkpath(reg);
        QFile::setPermissions(reg, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        config = dir.path() + QStringLiteral("/Quelvo.cfg");
        Write(config, "[System]\r\nHardwareType=SIM\r\n");
        Write(reg + QStringLiteral("/HKLM.hive"),
              QStringLiteral("QUELVO-REGISTRY 1\n[SOFTWARE\\Veltrane\\He3\\Configuration]\n"
                             "\"OptionDir\"=str:\"%1\"\n\"ConfigurationFile\"=str:\"%2\"\n")
                  .arg(ProgramBinDir(), config)
                  .toUtf8());
        data = dir.path() + QStringLiteral("/data");
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUELVO_REGISTRY"), reg);
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    ~Installation() {
        EndTheProgramsStartedForTheTest();
        for (QProcess* p : {&host, &daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
        if (!busName.isEmpty())
            QDBusConnection::disconnectFromBus(busName);
    }

    // A console the bus started outlives its host and its bus while it
    // closes (a host that leaves is a failed host), writing its log and
    // crash record: it would write into this folder while the folder is
    // removed, and run on after the test. The test is over, so every program
    // on the test's bus but the test ends here, before the host, the bus and
    // the folder. (The bus starts a service detached, so it is no child.)
    void EndTheProgramsStartedForTheTest() {
        if (!bus.isConnected())
            return;
        QDBusConnectionInterface* const names = bus.interface();
        QList<qint64> started;
        for (const QString& name : names->registeredServiceNames().value()) {
            const qint64 pid = names->servicePid(name).value();
            if (name.startsWith(QLatin1Char(':')) && pid > 0 && pid != QCoreApplication::applicationPid() &&
                pid != daemon.processId() && !started.contains(pid))
                started << pid;
        }
        for (const qint64 pid : started)
            ::kill(pid_t(pid), SIGKILL);
        EXPECT_TRUE(WaitUntil([&] { return std::none_of(started.begin(), started.end(), Runs); }, kAnswerMs));
    }
    // A process that has ended but is not yet reaped writes nothing more.
    static bool Runs(qint64 pid) { return platform::FindProcessById(pid).has_value(); }

    static void Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The test builds of the console and the host on a clock that runs fast,
    // for runs that take minutes at real pace.
    void UseFastClockBuilds() {
        cryostanProgram = QStringLiteral(CRYOSTAN_FAST_CLOCK_PROGRAM);
        hostProgram = QStringLiteral(TESSARO_STANDIN_FAST_CLOCK_PROGRAM);
    }

    int Cryostan(const QStringList& args, int timeoutMs = kAnswerMs) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(cryostanProgram, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return -100;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
    }

    // Starts the console with core dumps allowed, so that an abort would
    // leave a core in the installation's folder; message boxes go to stderr.
    void StartCryostan(QProcess& p, const QStringList& args = {}) {
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quelvo.messagebox.info=true"));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir.path());
        p.setChildProcessModifier([] {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
        });
        p.start(cryostanProgram, args);
    }
    // Starts the console by hand for the host's creation ("--automation"),
    // so that its standard error is the test's to read: the simulated
    // insert's report at its end and the message boxes. extra: more of the
    // environment (a display to show the windows on, say).
    void StartForACreation(QProcess& p, const QProcessEnvironment& extra = QProcessEnvironment()) {
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QStringLiteral("quelvo.messagebox.info=true;quelvo.simulator.info=true"));
        e.insert(extra);
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir.path());
        p.start(cryostanProgram, {QStringLiteral("--automation")});
    }
    bool CoreWritten() const { return !QDir(dir.path()).entryList({QStringLiteral("core*")}, QDir::Files).isEmpty(); }
    // The engine has written the crash record (its time is no longer the default 0).
    bool EngineRuns() {
        const QString time = RunningValue(QStringLiteral("Time"));
        return !time.isEmpty() && time != QStringLiteral("hex:0000000000000000");
    }

    // Starts the private bus; its services are started with env.
    bool StartBus() {
        const QString services = data + QStringLiteral("/dbus-1/services");
        QDir().mkpath(services);
        const QString conf = dir.path() + QStringLiteral("/bus.conf");
        Write(conf,
              QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                             "<servicedir>%2</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                  .arg(dir.path(), services)
                  .toUtf8());
        daemon.setProcessEnvironment(env);
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + conf,
                                                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForReadyRead(kStartMs))
            return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        busName = QStringLiteral("e2e-test");
        bus = QDBusConnection::connectToBus(address, busName);
        return bus.isConnected();
    }

    static QString Name(const QString& base) { return platform::InstanceBusName(base); }

    // The host stand-in, given args (a call log, say).
    bool StartHost(const QStringList& args = {}) {
        const QString link = dir.path() + QStringLiteral("/Nivora.exe");
        QFile::link(hostProgram, link);
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(link, args);
        return WaitUntil(
            [this] {
                return bus.interface()->isServiceRegistered(Name(QStringLiteral("org.quelvo.Tessaro.Nivora"))).value();
            },
            kStartMs);
    }

    QVariantList Control(const QString& method, const QVariantList& args = {}, int timeoutMs = 30000) {
        QDBusMessage call = QDBusMessage::createMethodCall(Name(QStringLiteral("org.quelvo.Tessaro.Nivora")),
                                                           QStringLiteral("/TessaroTest"),
                                                           QStringLiteral("org.quelvo.TessaroTest"), method);
        call.setArguments(args);
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return reply.arguments();
    }
    QString ControlText(const QString& method, const QVariantList& args = {}) {
        return Control(method, args).value(0).toString();
    }
    QStringList CallLog() { return Control(QStringLiteral("CallLog")).value(0).toStringList(); }

    // Once the console controls the temperature (state 400 or 401), it takes a new set point up.
    bool WaitUntilControlling() {
        return WaitUntil(
            [this] { return RunningValue(QStringLiteral("State")).startsWith(QStringLiteral("dword:40")); }, 120000);
    }
    // The host's operator sets a temperature; the console's crash record then
    // holds it. (The host forwards it while the console may be waiting for the
    // host: the console serves the forward meanwhile, so no reading of that
    // tick fails and takes the new set point with it.)
    bool OperatorSets(double kelvin, double rate) {
        EXPECT_EQ(ControlText(QStringLiteral("OperatorSetTemperature"), {kelvin, rate, 0}),
                  QStringLiteral("forwarded"));
        // The console keeps its set point in single precision.
        return WaitUntil([&] { return HexDouble(RunningValue(QStringLiteral("SetPoint"))) == double(float(kelvin)); });
    }

    // A window of a program on the private bus, found by its caption.
    QString WindowHandleText(const QString& caption) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(platform::CaptionBusName(caption), QStringLiteral("/org/quelvo/windows"),
                                           QStringLiteral("org.quelvo.Windows"), QStringLiteral("FindWindow"));
        call << caption;
        const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerMs);
        return reply.arguments().value(0).toString();
    }

    // The crash record is dated now, by the time of day and by its date and
    // time. A console of the fast-clock build dates it by a clock that ran
    // ahead of the real time, from which the next console's clock starts:
    // unchanged, the next console would find it dated in the future.
    void DateTheCrashRecordNow() {
        const QDateTime now = QDateTime::currentDateTime();
        const double timeOfDay = now.time().msecsSinceStartOfDay() / 86400000.0;
        const QString hive = reg + QStringLiteral("/HKLM.hive");
        Write(hive, QString::fromUtf8(ReadAll(hive))
                        .replace(QRegularExpression(QStringLiteral("\"Time\"=hex:[0-9a-f]+")),
                                 QStringLiteral("\"Time\"=") + HexOf(timeOfDay))
                        .replace(QRegularExpression(QStringLiteral("\"DateTime\"=str:\"[^\"]*\"")),
                                 QStringLiteral("\"DateTime\"=str:\"%1\"").arg(platform::FormatIsoDateTime(now)))
                        .toUtf8());
    }

    // A crash record as a console of an earlier release leaves it, dated by
    // the time of day only: written now, in state, for setPoint.
    void AddACrashRecordOfNow(int state, double setPoint) {
        const QString hive = reg + QStringLiteral("/HKLM.hive");
        const double now = QTime::currentTime().msecsSinceStartOfDay() / 86400000.0;
        Write(hive, ReadAll(hive) + QStringLiteral("[SOFTWARE\\Veltrane\\He3\\Running]\n"
                                                   "\"State\"=dword:%1\n\"Time\"=%2\n\"SetPoint\"=%3\n")
                                        .arg(QString::number(state), HexOf(now), HexOf(setPoint))
                                        .toUtf8());
    }

    // The console started for the host's creation has registered its option on the bus.
    bool WaitForTheOptionOnTheBus() {
        return WaitUntil(
            [&] {
                return bus.interface()
                    ->isServiceRegistered(platform::ProgIdBusName(QStringLiteral("Cryostan.Option")))
                    .value();
            },
            kStartMs);
    }

    // The host creates the option and installs it on the host-coupled simulator.
    void CreateAndInstallTheOption() {
        ASSERT_EQ(ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
        ASSERT_EQ(ControlText(QStringLiteral("OptionInstallEx"), {7, 0, 0, qulonglong(0x8000)}), QStringLiteral("0"));
    }

    // The crash record as a peer reads the registry (the programs hold no lock between writes).
    QString RunningValue(const QString& name) {
        QFile f(reg + QStringLiteral("/HKLM.hive"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(f.readAll());
        const qsizetype key = text.indexOf(QStringLiteral("[SOFTWARE\\Veltrane\\He3\\Running]"));
        if (key < 0)
            return {};
        const QString section = text.mid(key).section(QLatin1Char('['), 1, 1);
        for (const QString& line : section.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1Char('"') + name + QLatin1Char('"')))
                return line.section(QLatin1Char('='), 1);
        return {};
    }

    static QByteArray ReadAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    // The programs the bus and the host start (test builds may run on a fast clock).
    QString cryostanProgram = ProgramBinDir() + QStringLiteral("/cryostan");
    QString hostProgram = ProgramBinDir() + QStringLiteral("/tessaro-standin");
    QString reg, config, data, address, busName;
    QProcessEnvironment env;
    QProcess daemon, host;
    QDBusConnection bus{QString()};
};

// A registry whose console keeps the diagnostics log at log (every interval
// seconds, the helium-3 temperature and status among the fields).
inline void LogAt(Installation& inst, const QString& log, qint32 interval = 5) {
    Installation::Write(inst.reg + QStringLiteral("/HKLM.hive"),
                        QStringLiteral("QUELVO-REGISTRY 1\n[SOFTWARE\\Veltrane\\He3\\Configuration]\n"
                                       "\"OptionDir\"=str:\"%1\"\n\"ConfigurationFile\"=str:\"%2\"\n"
                                       "\"LogFile\"=str:\"%3\"\n\"LogInterval\"=dword:%4\n\"DefaultLogOn\"=dword:1\n"
                                       "\"LoggingEnabled\"=dword:1\n\"FieldsToLog\"=dword:7687\n")
                            .arg(ProgramBinDir(), inst.config, log, QString::number(interval))
                            .toUtf8());
}

// The same, continuing an existing file.
inline void KeepTheLogAt(Installation& inst, const QString& log) {
    Installation::Write(log, "[Header]\r\nFILEOPENTIME,    46000.00000000\r\n[Data]\r\n");
    LogAt(inst, log);
}

// The first line of the list that starts with prefix, or -1.
inline qsizetype FirstStartingWith(const QStringList& lines, const QString& prefix) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(prefix))
            return i;
    return -1;
}

inline QByteArray ReadAll(const QString& path) { return Installation::ReadAll(path); }

// The log at log from the first line holding text on (empty: no such line).
inline QByteArray LogFrom(const QString& log, const QByteArray& text) {
    const QByteArray all = ReadAll(log);
    const qsizetype at = all.indexOf(text);
    return at < 0 ? QByteArray() : all.mid(at);
}

// The host creates the option on the host-coupled simulator, installs it,
// and waits until the console controls the temperature.
inline void ControlOnTheHostCoupledSimulator(Installation& inst) {
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    inst.CreateAndInstallTheOption();
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(inst.WaitUntilControlling()) << qPrintable(inst.RunningValue(QStringLiteral("State")));
}

// The process that serves the console's main window (-1: none answers).
inline qint64 ConsolePid(Installation& inst) {
    const QString window = inst.WindowHandleText(QStringLiteral("Helium-3"));
    const QDBusReply<uint> pid = inst.bus.interface()->servicePid(platform::WindowHandle::FromText(window).Service());
    return pid.isValid() ? qint64(pid.value()) : -1;
}

// The host-coupled simulator under control, cooling to the operator's 0.4 K
// and well into the cool-down (high vacuum has started, the pump spins: the
// log at log tells); pid is the console's.
inline void CoolDownOnTheHostCoupledSimulator(Installation& inst, const QString& log, qint64& pid,
                                              int timeoutMs = 600000) {
    ControlOnTheHostCoupledSimulator(inst);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(inst.OperatorSets(0.4, 20.0)) << qPrintable(inst.RunningValue(QStringLiteral("State")));
    pid = ConsolePid(inst);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Starting high vacuum"); }, timeoutMs))
        << qPrintable(inst.RunningValue(QStringLiteral("State")));
}

} // namespace console_program_testing
