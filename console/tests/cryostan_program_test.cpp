// The console as a program: started by the host application stand-in through
// bus activation on a private session bus, installed, driven and closed as the
// host does it; a second console; the registration switches.

#include "console/tests/console_installation.h"

namespace {

using namespace console_program_testing;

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

// One console runs per session (per session bus). Of consoles started at
// the same moment exactly one keeps running; each of the others, and one
// started later, ends with exit code 1 before it touches anything and says
// on standard error that another console runs on its bus, and which.
TEST(CryostanProgramTest, OneConsolePerSessionAndTheOthersSayWhyTheyEnd) {
    Installation inst;
    ASSERT_TRUE(inst.StartBus());
    const auto start = [&inst](QProcess& console) {
        console.setProcessEnvironment(inst.env);
        console.start(ProgramBinDir() + QStringLiteral("/cryostan"));
    };
    QProcess consoles[3];
    for (QProcess& console : consoles)
        start(console);
    for (QProcess& console : consoles)
        ASSERT_TRUE(console.waitForStarted(kStartMs));
    const auto ended = [&consoles] {
        return std::count_if(std::begin(consoles), std::end(consoles),
                             [](const QProcess& c) { return c.state() == QProcess::NotRunning; });
    };
    ASSERT_TRUE(WaitUntil([&] { return ended() >= 2; }, kAnswerMs)) << ended() << " of 3 ended";
    // The one left keeps running: its engine takes the insert over.
    ASSERT_TRUE(WaitUntil([&] { return inst.EngineRuns(); }));
    ASSERT_EQ(ended(), 2);
    QProcess& running = *std::find_if(std::begin(consoles), std::end(consoles),
                                      [](const QProcess& c) { return c.state() == QProcess::Running; });
    EXPECT_EQ(inst.bus.interface()->servicePid(platform::CaptionBusName(QStringLiteral("TCryostanForm"))).value(),
              uint(running.processId()));

    const QByteArray why = "cryostan: another console runs on this session bus (process " +
                           QByteArray::number(running.processId()) + "): ";
    const auto saysWhyItEnds = [&why](QProcess& console) {
        EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(console.exitCode(), 1);
        const QByteArray err = console.readAllStandardError();
        EXPECT_TRUE(err.contains(why)) << err.constData();
        EXPECT_FALSE(err.contains("cryostan: running ")) << "it went on to start:\n" << err.constData();
    };
    for (QProcess& console : consoles)
        if (&console != &running)
            saysWhyItEnds(console);
    QProcess later;
    start(later);
    ASSERT_TRUE(later.waitForFinished(kAnswerMs));
    saysWhyItEnds(later);
    EXPECT_EQ(running.state(), QProcess::Running);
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
// creator with the cause at once (not after the call's time-out): a
// configuration it cannot read (the console shows the error meanwhile, and a
// logout ends it), or a bus whose environment names no display (the window
// system would have aborted the console without a word).
TEST(CryostanProgramTest, AStartFailureAnswersTheCreatorWithItsCause) {
    const struct {
        const char* name;
        QByteArray config;
        bool display;
        const char* cause;
    } cases[] = {
        {"a value that is no number",
         "[System]\r\nHardwareType=SIM\r\n[Transition temperatures]\r\nHiToLowTransPoint=abc\r\n", true,
         "'abc' is not a valid floating point value."},
        {"no display", "[System]\r\nHardwareType=SIM\r\n", false,
         "No display: the console opens windows, and the session bus that started it has no DISPLAY in its "
         "environment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        Installation::Write(inst.config, c.config);
        if (!c.display)
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                inst.env.remove(QString::fromLatin1(name));
        ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
        ASSERT_TRUE(inst.StartBus());
        ASSERT_TRUE(inst.StartHost());
        // The cause, which a creation that ran into its time-out would not know.
        const QString created = inst.ControlText(QStringLiteral("CreateOption"));
        EXPECT_TRUE(created.startsWith(QStringLiteral("failed: "))) << qPrintable(created);
        EXPECT_TRUE(created.contains(QString::fromUtf8(c.cause))) << qPrintable(created);

        // A console that shows the error meanwhile ends at a logout; one
        // without a display has ended already.
        const QString name = platform::ProgIdBusName(QStringLiteral("Cryostan.Option"));
        if (const QDBusReply<uint> pid = inst.bus.interface()->servicePid(name); pid.isValid() && pid.value() > 0)
            ::kill(pid_t(pid.value()), SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return !inst.bus.interface()->isServiceRegistered(name).value(); }, 30000));
    }
}

// A logout (SIGTERM), Ctrl+C or a closed terminal (SIGHUP) closes a running
// console: its engine, which controls at room temperature, is shut down
// first (no pump runs, so that takes a moment), then the engine is freed and
// the crash record deleted.
TEST(CryostanProgramTest, ASignalClosesTheConsoleOnceItsEngineIsShutDown) {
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
        EXPECT_TRUE(err.contains("shutting the He3 insert down")) << err.constData();
        EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty()) << "the crash record is deleted";
        EXPECT_FALSE(inst.CoreWritten());
    }
}

// The bus starts the server for any call to the factory's name, an
// introspection too: without a creation it ends without starting its engine.
// The crash record its start made goes with it; the record of a crashed
// console stays as it was, for the console that takes the insert over.
TEST(CryostanProgramTest, ABusStartWithoutACreationEndsWithoutAnEngine) {
    for (const bool crashed : {false, true}) {
        SCOPED_TRACE(crashed ? "a crashed console's record" : "no record");
        Installation inst;
        if (crashed)
            inst.AddACrashRecordOfNow(600, 0.4);
        const QString found = inst.RunningValue(QStringLiteral("Time"));
        ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
        ASSERT_TRUE(inst.StartBus());
        QDBusMessage introspect = QDBusMessage::createMethodCall(
            platform::ProgIdBusName(QStringLiteral("Cryostan.Option")), QStringLiteral("/"),
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        EXPECT_EQ(inst.bus.call(introspect, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
        const QString window = platform::CaptionBusName(QStringLiteral("Helium-3"));
        ASSERT_TRUE(WaitUntil([&] { return inst.bus.interface()->isServiceRegistered(window).value(); }, 30000));
        // An engine writes the record's time.
        bool engineRan = false;
        EXPECT_TRUE(WaitUntil(
            [&] {
                engineRan =
                    engineRan || (crashed ? inst.RunningValue(QStringLiteral("Time")) != found : inst.EngineRuns());
                return !inst.bus.interface()->isServiceRegistered(window).value();
            },
            60000));
        EXPECT_FALSE(engineRan);
        if (crashed) {
            EXPECT_EQ(inst.RunningValue(QStringLiteral("State")), QStringLiteral("dword:600"));
            EXPECT_EQ(inst.RunningValue(QStringLiteral("Time")), found) << "the record stays as it was";
        } else {
            EXPECT_TRUE(inst.RunningValue(QStringLiteral("State")).isEmpty()) << "no crash record stays";
        }
    }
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

// The main use: the host creates and installs the option in simulation mode,
// its operator asks for 0.4 K, and the console takes the insert down through
// high vacuum and the hand-over to the helium-3 heater to circulation, stable
// at 0.4 K. The programs are the test builds on a clock that runs fast; at
// real pace the same path takes about 16 minutes.
TEST(CryostanProgramTest, TheHostsOperatorCoolsTheInsertToCirculationAtFourTenthsKelvin) {
    Installation inst;
    inst.UseFastClockBuilds();
    // The diagnostics log records the helium-3 temperature and its status
    // (fields 9 to 12) every 5 s, continuing an existing file.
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
// killed, is the same to it; one that releases the option ends it after the
// same shut-down, without the failure message.
TEST(CryostanProgramTest, AHostThatDiesLeavesTheInsertSafe) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        Installation inst;
        inst.UseFastClockBuilds();
        const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
        KeepTheLogAt(inst, log);
        // Well into the cool-down: high vacuum has started, the pump
        // spins...
        qint64 pid = -1;
        CoolDownOnTheHostCoupledSimulator(inst, log, pid);
        ASSERT_FALSE(HasFatalFailure());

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
                return ::kill(pid_t(pid), 0) != 0;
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
