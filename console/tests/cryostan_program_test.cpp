// The console as a program: started by the host application stand-in through
// bus activation on a private session bus, installed, driven and closed as the
// host does it; a second console; the registration switches.

#include "hostlink/tests/tessaro_standin.h"
#include "platform/automation.h"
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
#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testing_support::ProgramBinDir;
using testing_support::WaitUntil;

// Bounds on a program's start and a peer's answer: only a hang runs into them,
// however loaded the machine is.
constexpr int kStartMs = testing_support::kPeerDeadlineMs;
constexpr int kAnswerMs = testing_support::kPeerDeadlineMs;

double HexDouble(const QString& value) {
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
    static bool Runs(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
    }

    static void Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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

    bool StartHost() {
        const QString link = dir.path() + QStringLiteral("/Nivora.exe");
        QFile::link(hostProgram, link);
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(link);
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

    QTemporaryDir dir;
    // The programs the bus and the host start (test builds may run on a fast clock).
    QString cryostanProgram = ProgramBinDir() + QStringLiteral("/cryostan");
    QString hostProgram = ProgramBinDir() + QStringLiteral("/tessaro-standin");
    QString reg, config, data, address, busName;
    QProcessEnvironment env;
    QProcess daemon, host;
    QDBusConnection bus{QString()};
};

TEST(CryostanProgramTest, TheHostActivatesDrivesAndClosesTheOption) {
    Installation inst;
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());

    // The creation starts "cryostan --automation" through the bus.
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    EXPECT_EQ(inst.ControlText(QStringLiteral("OptionInstallEx"), {7, 0, 0, qulonglong(0x8000)}), QStringLiteral("0"));

    // The engine runs on the host-coupled simulator and registers with the host.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QStringList log = inst.CallLog();
            return log.contains(QStringLiteral("RegisterTempSetpointRedir(7)")) &&
                   // limits travel in single precision
                   log.contains(QStringLiteral("SetOptionTempLimits(2,0.300000011920929,350,0.00999999977648258,20)"));
        },
        60000))
        << qPrintable(inst.CallLog().join(QLatin1Char('\n')));

    // An operator set point of the host becomes the console's set point.
    EXPECT_TRUE(inst.WaitUntilControlling()) << qPrintable(inst.RunningValue(QStringLiteral("State")));
    EXPECT_TRUE(inst.OperatorSets(250.0, 1.0)) << qPrintable(inst.RunningValue(QStringLiteral("SetPoint")));

    const QString temperature = inst.ControlText(QStringLiteral("OptionGetTemperature"));
    EXPECT_TRUE(temperature.startsWith(QStringLiteral("0,"))) << qPrintable(temperature);

    // Controlling: the console refuses to be deactivated.
    EXPECT_EQ(inst.ControlText(QStringLiteral("OptionUninstall")), QStringLiteral("0"));

    // The host's close request shuts the engine down and ends the process.
    const QString relay = inst.WindowHandleText(QStringLiteral("Option Control Console"));
    ASSERT_FALSE(relay.isEmpty());
    EXPECT_TRUE(inst.Control(QStringLiteral("PostCloseRequest"), {relay}).value(0).toBool());
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const QString& m : inst.Control(QStringLiteral("ReceivedMessages")).value(0).toStringList())
                if (m.startsWith(QStringLiteral("33032,"))) // $8108
                    return true;
            return false;
        },
        120000));
    EXPECT_TRUE(WaitUntil([&] { return inst.RunningValue(QStringLiteral("State")).isEmpty(); }, 10000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return !inst.bus.interface()
                        ->isServiceRegistered(platform::CaptionBusName(QStringLiteral("Helium-3")))
                        .value();
        },
        10000));
}

TEST(CryostanProgramTest, CallsFromAnotherConnectionThanTheCreatorsAreRefused) {
    Installation inst;
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    // The option's server: the one connection that owns the main window's name.
    const QString window = inst.WindowHandleText(QStringLiteral("Helium-3"));
    const QString server = platform::WindowHandle::FromText(window).Service();
    ASSERT_FALSE(server.isEmpty());
    QDBusMessage call = QDBusMessage::createMethodCall(server, QStringLiteral("/Option"),
                                                       QStringLiteral("org.quelvo.IOption"), QStringLiteral("Install"));
    call << 7 << 0 << 0x10000;
    const QDBusMessage reply = inst.bus.call(call, QDBus::Block, kAnswerMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    // The creator's own call goes through (type 3: only the low 16 bits count).
    EXPECT_EQ(inst.ControlText(QStringLiteral("OptionInstall"), {7, 0, 0x10000}), QStringLiteral("0"));
    inst.Control(QStringLiteral("ReleaseOption"));
}

TEST(CryostanProgramTest, ASecondConsoleRaisesTheFirstAndEnds) {
    Installation inst;
    ASSERT_TRUE(inst.StartBus());
    QProcess first;
    first.setProcessEnvironment(inst.env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(ProgramBinDir() + QStringLiteral("/cryostan"));
    ASSERT_TRUE(first.waitForStarted());
    // Once its engine runs (the crash record is written), the console answers.
    ASSERT_TRUE(WaitUntil([&] { return !inst.RunningValue(QStringLiteral("State")).isEmpty(); }, 60000));
    EXPECT_EQ(inst.Cryostan({}, 30000), 1);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(5000))
        first.kill();
    first.waitForFinished(5000);
}

// Errors before the event loop runs are shown (the box's text reaches
// stderr), and the program ends with exit code 1 once the box closes (here by
// a logout's SIGTERM): never an abort with a core.
TEST(CryostanProgramTest, StartUpErrorsAreShownAndEndTheProgramWithoutACore) {
    struct Case {
        const char* what;
        std::function<void(Installation&)> setUp;
        std::function<QString(const Installation&)> message;
        QStringList args;
    };
    const Case cases[] = {
        {"a configuration value that is no number",
         [](Installation& i) {
             Installation::Write(i.config, "[System]\r\nHardwareType=SIM\r\n[Transition temperatures]\r\n"
                                           "HiToLowTransPoint=abc\r\n");
         },
         [](const Installation&) { return QStringLiteral("'abc' is not a valid floating point value."); },
         {}},
        {"a registry hive other users can write",
         [](Installation& i) {
             QFile::setPermissions(i.reg + QStringLiteral("/HKLM.hive"),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                       QFileDevice::WriteOther);
         },
         [](const Installation& i) {
             return QStringLiteral("Registry file %1/HKLM.hive is writable by other users.").arg(i.reg);
         },
         {}},
        {"an installation without its registry key",
         [](Installation& i) { Installation::Write(i.reg + QStringLiteral("/HKLM.hive"), "QUELVO-REGISTRY 1\n"); },
         [](const Installation&) {
             return QStringLiteral("Quelvo not properly installed. He3 Registry section missing.");
         },
         {}},
        {"the automation server's name taken",
         [](Installation& i) {
             ASSERT_TRUE(i.StartBus());
             ASSERT_TRUE(i.bus.registerService(platform::ProgIdBusName(QStringLiteral("Cryostan.Option"))));
         },
         [](const Installation&) {
             return QStringLiteral("Cryostan cannot serve Cryostan.Option: the name %1 is taken.")
                 .arg(platform::ProgIdBusName(QStringLiteral("Cryostan.Option")));
         },
         {QStringLiteral("--automation")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        c.setUp(inst);
        QProcess p;
        inst.StartCryostan(p, c.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        QByteArray err;
        EXPECT_TRUE(testing_support::AwaitProgramOutput(p, QProcess::StandardError, c.message(inst).toUtf8(), err))
            << err.constData();
        testing_support::SignalAndAwaitEnd(p, SIGTERM); // a program that aborted has ended already
        ASSERT_EQ(p.state(), QProcess::NotRunning);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_FALSE(inst.CoreWritten());
    }
}

// Started by the bus for a creation, a console whose start fails answers the
// creator with the cause at once (not after the call's time-out).
TEST(CryostanProgramTest, AStartFailureAnswersTheCreatorWithItsCause) {
    Installation inst;
    Installation::Write(inst.config, "[System]\r\nHardwareType=SIM\r\n[Transition temperatures]\r\n"
                                     "HiToLowTransPoint=abc\r\n");
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    // The cause, which a creation that ran into its time-out would not know.
    const QString created = inst.ControlText(QStringLiteral("CreateOption"));
    EXPECT_TRUE(created.startsWith(QStringLiteral("failed: "))) << qPrintable(created);
    EXPECT_TRUE(created.contains(QStringLiteral("'abc' is not a valid floating point value."))) << qPrintable(created);

    // The console shows the error meanwhile; a logout ends it.
    const QString name = platform::ProgIdBusName(QStringLiteral("Cryostan.Option"));
    const QDBusReply<uint> pid = inst.bus.interface()->servicePid(name);
    ASSERT_TRUE(pid.isValid()) << qPrintable(pid.error().message());
    ASSERT_GT(pid.value(), 0u);
    ::kill(pid_t(pid.value()), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return !inst.bus.interface()->isServiceRegistered(name).value(); }, 30000));
}

// A logout (SIGTERM), Ctrl+C or a closed terminal (SIGHUP) closes a running
// console as its window's close does: the engine is freed and the crash
// record deleted.
TEST(CryostanProgramTest, ASignalClosesTheConsoleAsItsWindowDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Installation inst;
        ASSERT_TRUE(inst.StartBus());
        QProcess p;
        inst.StartCryostan(p);
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(WaitUntil([&] { return inst.EngineRuns(); }, 60000));
        testing_support::SignalAndAwaitEnd(p, signal); // a program the signal killed has ended too
        ASSERT_EQ(p.state(), QProcess::NotRunning);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // It says which build ran: the bus may start another clone's.
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(
            err.contains("cryostan: running " + QFileInfo(inst.cryostanProgram).canonicalFilePath().toUtf8() + "\n"))
            << err.constData();
        EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty()) << "the crash record is deleted";
        EXPECT_FALSE(inst.CoreWritten());
    }
}

// The bus starts the server for any call to the factory's name, an
// introspection too: without a creation it ends without starting its engine.
TEST(CryostanProgramTest, ABusStartWithoutACreationEndsWithoutAnEngine) {
    Installation inst;
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        platform::ProgIdBusName(QStringLiteral("Cryostan.Option")), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    EXPECT_EQ(inst.bus.call(introspect, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
    const QString window = platform::CaptionBusName(QStringLiteral("Helium-3"));
    ASSERT_TRUE(WaitUntil([&] { return inst.bus.interface()->isServiceRegistered(window).value(); }, 30000));
    bool engineRan = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
            engineRan = engineRan || inst.EngineRuns();
            return !inst.bus.interface()->isServiceRegistered(window).value();
        },
        60000));
    EXPECT_FALSE(engineRan);
    EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty()) << "no crash record stays";
}

// An Install after the engine has started would change nothing: the host
// gets an error reply saying so, and the console stays as it was.
TEST(CryostanProgramTest, ALateInstallIsRefusedWithItsReason) {
    Installation inst;
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    ASSERT_TRUE(WaitUntil([&] { return inst.EngineRuns(); }, 60000));
    const QString answer = inst.ControlText(QStringLiteral("OptionInstallEx"), {7, 0, 0, qulonglong(0x8000)});
    EXPECT_TRUE(answer.startsWith(QStringLiteral("failed: "))) << qPrintable(answer);
    EXPECT_TRUE(answer.contains(QStringLiteral("the option must be installed within 10 s of its creation")))
        << qPrintable(answer);
    EXPECT_FALSE(inst.CallLog().contains(QStringLiteral("RegisterTempSetpointRedir(7)")));
    EXPECT_EQ(inst.ControlText(QStringLiteral("OperatorSetTemperature"), {250.0, 1.0, 0}), QStringLiteral("kept"));
    inst.Control(QStringLiteral("ReleaseOption"));
}

// The switches say what they did: the service file is one per user, and the
// program registered last is the one the bus starts for every creation.
TEST(CryostanProgramTest, RegistrationSwitchesWriteNoWindowAndEnd) {
    Installation inst;
    const QString program = QFileInfo(inst.cryostanProgram).canonicalFilePath();
    const QString serviceFile = inst.data + QStringLiteral("/dbus-1/services/") +
                                platform::ProgIdBusName(QStringLiteral("Cryostan.Option")) + QStringLiteral(".service");
    auto run = [&](const QString& option) {
        QProcess p;
        p.setProcessEnvironment(inst.env);
        p.start(inst.cryostanProgram, {option});
        EXPECT_TRUE(p.waitForFinished(kAnswerMs));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    EXPECT_EQ(run(QStringLiteral("--regserver")),
              QStringLiteral("Registered %1 as the server of Cryostan.Option for this user: the session bus starts it "
                             "for every creation.\nService file: %2\n")
                  .arg(program, serviceFile));
    EXPECT_TRUE(QFile::exists(serviceFile));
    EXPECT_EQ(run(QStringLiteral("--unregserver")), QStringLiteral("Removed the service file %1.\n").arg(serviceFile));
    EXPECT_FALSE(QDir(inst.data + QStringLiteral("/dbus-1/services")).entryList(QDir::Files).size() > 0);
    EXPECT_EQ(run(QStringLiteral("--unregserver")),
              QStringLiteral("No service file of Cryostan.Option to remove for this user.\n"));
    // No configuration was read: the missing file would have been reported.
    EXPECT_FALSE(QFile::exists(inst.reg + QStringLiteral("/HKCU.hive")));
}

// A registry whose console keeps the diagnostics log at log (every 5 s, the
// helium-3 temperature and status among the fields), continuing the file: a
// log the console starts anew has no time stamp before the hardware exists.
void KeepTheLogAt(Installation& inst, const QString& log) {
    Installation::Write(log, "[Header]\r\nFILEOPENTIME,    46000.00000000\r\n[Data]\r\n");
    Installation::Write(inst.reg + QStringLiteral("/HKLM.hive"),
                        QStringLiteral("QUELVO-REGISTRY 1\n[SOFTWARE\\Veltrane\\He3\\Configuration]\n"
                                       "\"OptionDir\"=str:\"%1\"\n\"ConfigurationFile\"=str:\"%2\"\n"
                                       "\"LogFile\"=str:\"%3\"\n\"LogInterval\"=dword:5\n\"DefaultLogOn\"=dword:1\n"
                                       "\"LoggingEnabled\"=dword:1\n\"FieldsToLog\"=dword:7687\n")
                            .arg(ProgramBinDir(), inst.config, log)
                            .toUtf8());
}

// The first line of the list that starts with prefix, or -1.
qsizetype FirstStartingWith(const QStringList& lines, const QString& prefix) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(prefix))
            return i;
    return -1;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The host creates the option on the host-coupled simulator, installs it,
// and waits until the console controls the temperature.
void ControlOnTheHostCoupledSimulator(Installation& inst) {
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    ASSERT_EQ(inst.ControlText(QStringLiteral("OptionInstallEx"), {7, 0, 0, qulonglong(0x8000)}), QStringLiteral("0"));
    ASSERT_TRUE(inst.WaitUntilControlling()) << qPrintable(inst.RunningValue(QStringLiteral("State")));
}

// The main use: the host creates and installs the option in simulation mode,
// its operator asks for 0.4 K, and the console takes the insert down through
// high vacuum and the hand-over to the helium-3 heater to circulation, stable
// at 0.4 K. The programs are the test builds on a clock that runs fast; at
// real pace the same path takes about 16 minutes.
TEST(CryostanProgramTest, TheHostsOperatorCoolsTheInsertToCirculationAtFourTenthsKelvin) {
    Installation inst;
    inst.cryostanProgram = QStringLiteral(CRYOSTAN_FAST_CLOCK_PROGRAM);
    inst.hostProgram = QStringLiteral(TESSARO_STANDIN_FAST_CLOCK_PROGRAM);
    // The diagnostics log records the helium-3 temperature and its status
    // (fields 9 to 12) every 5 s. A log the console starts anew has no time
    // stamp before the hardware exists, so it continues an existing one.
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    // A lab's name for its configuration, in the Windows code page as the
    // configuration file and the log both are.
    Installation::Write(inst.config, "[System]\r\nHardwareType=SIM\r\n[Version Information]\r\n"
                                     "ConfigFileID=Pr\xFC"
                                     "fstand M\xFC"
                                     "nchen\r\n");
    ControlOnTheHostCoupledSimulator(inst);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(inst.OperatorSets(0.4, 20.0)) << qPrintable(inst.RunningValue(QStringLiteral("SetPoint")));

    // The last record of the log: the host's set point, the helium-3
    // temperature and the temperature status the console reports.
    const auto lastRecord = [&log] {
        QFile f(log);
        QStringList fields;
        if (!f.open(QIODevice::ReadOnly))
            return fields;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QStringList items = QString::fromLatin1(line).trimmed().split(QLatin1Char(','));
            if (items.size() > 12 && !items.value(11).isEmpty())
                fields = items.mid(1);
        }
        return fields;
    };
    const auto circulatingStable = [&] {
        const QStringList r = lastRecord();
        return inst.RunningValue(QStringLiteral("State")) == QStringLiteral("dword:600") &&
               r.value(0).endsWith(QStringLiteral(".600")) && r.value(11) == QStringLiteral("1");
    };
    EXPECT_TRUE(WaitUntil(circulatingStable, 600000)) << qPrintable(lastRecord().join(QLatin1Char(',')));
    const QStringList record = lastRecord();
    EXPECT_DOUBLE_EQ(record.value(9).toDouble(), 0.4);
    EXPECT_NEAR(record.value(10).toDouble(), 0.4, 0.005);
    EXPECT_EQ(inst.ControlText(QStringLiteral("OptionGetTemperature")), QStringLiteral("0,1"));

    // On the way: high vacuum as the host runs it, then the helium-3 heater.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    qsizetype at = 0;
    for (const char* state : {"--> Starting high vacuum", "--> Waiting to achieve low temp.",
                              "--> Temp. control using He3 heater", "--> Circulating He3"}) {
        const qsizetype next = text.indexOf(state, at);
        EXPECT_GE(next, at) << state;
        at = std::max(at, next);
    }
    const QStringList calls = inst.CallLog();
    EXPECT_TRUE(calls.contains(QStringLiteral("SetChamber(5)")));
    EXPECT_TRUE(text.contains(":Config file Pr\xFC"
                              "fstand M\xFC"
                              "nchen\r\n"));
}

// The host asks the option for its temperature and messages the console's
// window while it answers one of the console's own calls, as a host does
// that serves its other clients meanwhile. The console serves both while its
// call waits, so every call is answered at once. Blocking, the two programs
// would wait for each other until the console's call ran into its time-out
// and failed; the console logs every failed host call, so the log holds none.
TEST(CryostanProgramTest, AHostThatCallsBackWhileItAnswersIsServed) {
    Installation inst;
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
    KeepTheLogAt(inst, log);
    ControlOnTheHostCoupledSimulator(inst);
    ASSERT_FALSE(HasFatalFailure());

    // One call of a reading, one of the engine's set-up of the host's loop.
    for (const QString& method : {QStringLiteral("GetChamber"), QStringLiteral("GetTemperatureSetpoints")}) {
        SCOPED_TRACE(qPrintable(method));
        inst.Control(QStringLiteral("ClearLog"));
        inst.Control(QStringLiteral("CallBackOnNextCall"), {method});
        // The console's next call after the callbacks: a call that failed
        // has been logged by then.
        QStringList calls;
        ASSERT_TRUE(WaitUntil(
            [&] {
                calls = inst.CallLog();
                const qsizetype window = FirstStartingWith(calls, QStringLiteral("callback:window="));
                return window >= 0 && window + 1 < calls.size();
            },
            kAnswerMs))
            << qPrintable(calls.join(QLatin1Char('\n')));
        const qsizetype asked = FirstStartingWith(calls, method + QLatin1Char('('));
        ASSERT_GE(asked, 0);
        EXPECT_TRUE(
            calls.value(asked + 1).contains(QRegularExpression(QStringLiteral("^callback:GetTemperature=0,\\d+$"))))
            << qPrintable(calls.join(QLatin1Char('\n')));
        EXPECT_EQ(calls.value(asked + 2), QStringLiteral("callback:window=0"));
    }
    const QByteArray text = ReadAll(log);
    EXPECT_TRUE(text.contains("--> Controlling temperature")) << "the log runs";
    EXPECT_FALSE(text.contains("EOleSysError")) << text.constData();
    inst.Control(QStringLiteral("ReleaseOption"));
}

// The host application dies while the console cools the insert (the
// host-coupled simulator takes the host's set point; the stand-alone one
// takes none from the host). The console shows and logs "Tessaro failure -
// shuting down.", shuts its engine down through the pump's spin-down to
// stand-by, and ends by itself. A host that quits holding the option, or is
// killed, is the same to it; one that releases the option ends it at once.
TEST(CryostanProgramTest, AHostThatDiesLeavesTheInsertSafe) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        Installation inst;
        inst.cryostanProgram = QStringLiteral(CRYOSTAN_FAST_CLOCK_PROGRAM);
        inst.hostProgram = QStringLiteral(TESSARO_STANDIN_FAST_CLOCK_PROGRAM);
        const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
        KeepTheLogAt(inst, log);
        ControlOnTheHostCoupledSimulator(inst);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(inst.OperatorSets(0.4, 20.0)) << qPrintable(inst.RunningValue(QStringLiteral("State")));
        // Well into the cool-down: high vacuum has started, the pump
        // spins...
        const QString window = inst.WindowHandleText(QStringLiteral("Helium-3"));
        const QString server = platform::WindowHandle::FromText(window).Service();
        const QDBusReply<uint> pid = inst.bus.interface()->servicePid(server);
        ASSERT_TRUE(pid.isValid()) << qPrintable(pid.error().message());
        ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("--> Starting high vacuum"); }, 600000));

        if (killed)
            ::kill(pid_t(inst.host.processId()), SIGKILL);
        else
            inst.Control(QStringLiteral("Quit"));
        // ... spins its pump down to stand-by, and ends.
        QStringList states;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const QString state = inst.RunningValue(QStringLiteral("State"));
                if (states.value(states.size() - 1) != state)
                    states << state;
                return ::kill(pid_t(pid.value()), 0) != 0;
            },
            600000))
            << qPrintable(states.join(QLatin1Char(' ')));
        // The window closes once the engine is no longer enabled: after the
        // spin-down, in stand-by; the crash record goes with the close.
        EXPECT_TRUE(states.contains(QStringLiteral("dword:107"))) << qPrintable(states.join(QLatin1Char(' ')));
        EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty()) << qPrintable(states.join(QLatin1Char(' ')));
        const QByteArray text = ReadAll(log);
        EXPECT_TRUE(text.contains("Tessaro failure - shuting down.")) << text.right(2000).constData();
    }
}

// A host that deactivated the option (Uninstall while the engine was idle)
// and then dies without releasing it leaves a console with nothing to shut
// down: it ends.
TEST(CryostanProgramTest, AnUninstalledConsoleEndsWithItsHost) {
    Installation inst;
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    EXPECT_EQ(inst.ControlText(QStringLiteral("OptionUninstall")), QStringLiteral("1"));
    const QString window = platform::CaptionBusName(QStringLiteral("Helium-3"));
    ASSERT_TRUE(inst.bus.interface()->isServiceRegistered(window).value());
    ::kill(pid_t(inst.host.processId()), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !inst.bus.interface()->isServiceRegistered(window).value(); }, kAnswerMs));
    EXPECT_FALSE(inst.EngineRuns());
}

} // namespace
