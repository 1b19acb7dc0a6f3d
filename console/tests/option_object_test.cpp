/*
 * Tests TOption and the registration of its bus server. OptionObjectTest builds TOption over a
 * FakeConsole that reports whether the engine is enabled or created and records closes and
 * refusals. It also replaces the host connection with a lambda answering hostRuns. Install and
 * InstallEx are expected to set the hardware type from a simulation flag, mark activation by the
 * host, and store the option handle. They must refuse handle 0, an unreachable host, and an engine
 * already created. OptionServerRegistration, parameterised through QUELVO_UNDER_BOTH_SETTINGS,
 * writes, replaces and removes the per-user service file and the class registry values.
 */
#include "console/he3_configuration.h"
#include "console/option_object.h"
#include "console/server_registration.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_sim.h"
#include "platform/automation.h"
#include "platform/automation_server.h"
#include "platform/bus_call.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/session_bus.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// TOption reads the engine flags from here. CloseConsole and ShowDeactivationRefused are counted
// or recorded, so a test can see what Uninstall did.
class FakeConsole : public IOptionConsole {
public:
    bool enabled = false;
    bool created = false;
    int closes = 0;
    QStringList refusals;
    bool EngineEnabled() override { return enabled; }
    bool EngineCreated() override { return created; }
    void CloseConsole() override { ++closes; }
    void ShowDeactivationRefused(const QString& text) override { refusals.append(text); }
};

// Counts HandleRedirects calls, so a test can check that SetTemperature handed a new set point to
// the hardware once.
class CountingSim : public THe3_Sim {
public:
    int redirects = 0;
    void HandleRedirects(int) override { ++redirects; }
};

class OptionObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStateEngineGlobals();
        // The host connection answers hostRuns, so a test decides whether the host is reachable
        // without a real host.
        option.SetConnectHost([this] { return hostRuns; });
    }
    // Install and SetTemperature change globals such as the configuration, activation and console
    // flags. Resetting after each test keeps later tests from reading them.
    void TearDown() override { testing_support::ResetProcessWide(); }
    // Install and InstallEx (simulation asked for) both fail with a message
    // holding every one of the words.
    void ExpectBothInstallsRefused(qint32 hOption, const QStringList& words) {
        // Each entry point must raise EOleSysError, and reaching ADD_FAILURE means a call returned
        // instead. InstallEx passes 0x8000 in simFlags, and Install passes 1 as its simulate
        // value.
        for (bool ex : {false, true}) {
            try {
                ex ? option.InstallEx(hOption, 0, 0, 0x8000) : option.Install(hOption, 0, 1);
                ADD_FAILURE() << "Install answered; ex " << ex;
            } catch (const EOleSysError& e) {
                for (const QString& w : words)
                    EXPECT_TRUE(e.Message().contains(w)) << e.Message().toStdString();
            }
        }
    }
    FakeConsole console;
    TOption option{console};
    bool hostRuns = true;
};

// Install reads only the low 16 bits of simulate: 0x10000 gives type 3, and 1 gives type 4.
// InstallEx ignores simulate and uses simFlags: 0x8000 gives 4, while simulate 1 with simFlags 0
// gives 3.
TEST_F(OptionObjectTest, InstallChoosesTheHardwareFromTheSimulateFlag) {
    struct Case {
        bool ex;
        qint32 simulate;
        quint64 simFlags;
        qint32 type;
    } cases[] = {
        {false, 0x10000, 0, 3}, // only the low 16 bits count
        {false, 1, 0, 4},
        {true, 0, 0x8000, 4},
        {true, 1, 0, 3}, // InstallEx takes the flag from simFlags alone
    };
    for (const Case& c : cases) {
        // The configuration and activation are reset per row, so each row's type and activation
        // come from its own install.
        ResetHe3Configuration();
        SetActivatedByHost(false);
        const qint32 value = c.ex ? option.InstallEx(7, 0, c.simulate, c.simFlags) : option.Install(7, 0, c.simulate);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(He3Config().He3HardwareType, c.type) << c.ex << " " << c.simulate << " " << c.simFlags;
        EXPECT_TRUE(ActivatedByHost());
        EXPECT_EQ(theHe3ConsoleFlags().HostOptionHandle, 7);
    }
}

TEST_F(OptionObjectTest, InstallWithoutTheHostChangesNothing) {
    hostRuns = false;
    // A false answer from the host connection, and an exception thrown from it, both make the
    // install raise EOleSysError. Activation stays off and the hardware type stays -1.
    EXPECT_THROW(option.Install(7, 0, 0), EOleSysError);
    option.SetConnectHost([]() -> bool { throw EOleSysError(QStringLiteral("Server execution failed")); });
    EXPECT_THROW(option.InstallEx(7, 0, 0, 0x8000), EOleSysError);
    EXPECT_FALSE(ActivatedByHost());
    EXPECT_EQ(He3Config().He3HardwareType, -1);
}

// To the host, handle 0 ends the set-point redirection the console
// registers under the handle: an install with it would answer 0 and the
// operator's set points would never arrive.
TEST_F(OptionObjectTest, InstallWithHandleZeroIsRefusedAndChangesNothing) {
    ExpectBothInstallsRefused(0, {"option handle 0"});
    EXPECT_FALSE(ActivatedByHost());
    EXPECT_EQ(He3Config().He3HardwareType, -1);
    // Any other number is the host's to choose.
    EXPECT_EQ(option.InstallEx(-5, 0, 0, 0x8000), 0);
    // A negative handle is accepted and stored as given.
    EXPECT_EQ(theHe3ConsoleFlags().HostOptionHandle, -5);
}

// The engine takes hardware and activation when it is made: a later
// Install is refused with its reason rather than answered 0 with no effect.
TEST_F(OptionObjectTest, InstallAfterTheEngineStartedIsRefusedAndChangesNothing) {
    int installed = 0;
    option.Installed = [&installed] { ++installed; };
    console.created = true;
    // Both phrases must appear in the refusal text. Nothing is stored, and the Installed callback
    // does not run.
    ExpectBothInstallsRefused(7, {"He3 engine has started already", "within 10 s of its creation"});
    EXPECT_FALSE(ActivatedByHost());
    EXPECT_EQ(He3Config().He3HardwareType, -1);
    EXPECT_EQ(theHe3ConsoleFlags().HostOptionHandle, 0);
    EXPECT_EQ(installed, 0);

    // No engine yet (before the first tick, or after a failed creation): it takes effect.
    console.created = false;
    EXPECT_EQ(option.InstallEx(7, 0, 0, 0x8000), 0);
    // With no engine created, InstallEx succeeds, sets type 4 from simFlags 0x8000, and runs
    // Installed once.
    EXPECT_EQ(He3Config().He3HardwareType, 4);
    EXPECT_EQ(installed, 1);
}

// While the engine is enabled, Uninstall answers 0, closes nothing and shows the refusal text.
// Once it is disabled, Uninstall answers 1 and closes the console once.
TEST_F(OptionObjectTest, UninstallClosesOnlyAnIdleConsole) {
    console.enabled = true;
    EXPECT_EQ(option.Uninstall(), 0);
    EXPECT_EQ(console.closes, 0);
    EXPECT_EQ(console.refusals, QStringList{QStringLiteral("Cryostan must be shut-down before de-activation.")});
    console.enabled = false;
    EXPECT_EQ(option.Uninstall(), 1);
    EXPECT_EQ(console.closes, 1);
}

// GetTemperature raises EOleSysError while no hardware is installed. With a simulator at tsStable
// it answers 0, temperature 0.0 and status 1.
TEST_F(OptionObjectTest, TemperatureNeedsHardwareAndReportsTheMaskedStatus) {
    double t = 5;
    qint32 status = 0;
    EXPECT_THROW(option.GetTemperature(t, status), EOleSysError);
    auto sim = std::make_unique<CountingSim>();
    CountingSim* hardware = sim.get();
    SetTheHe3Hardware(std::move(sim));
    hardware->SetTemperatureStatus(tsStable);
    EXPECT_EQ(option.GetTemperature(t, status), 0);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(status, 1);

    // SetTemperature stores the set point, ramp rate and approach code in the console flags, then
    // calls HandleRedirects once.
    EXPECT_EQ(option.SetTemperature(0.3, 0.5, 1), 0);
    EXPECT_EQ(theHe3ConsoleFlags().RedirectSetPoint, 0.3);
    EXPECT_EQ(theHe3ConsoleFlags().RedirectRampRate, 0.5);
    EXPECT_EQ(theHe3ConsoleFlags().RedirectApproachCode, 1);
    EXPECT_EQ(hardware->redirects, 1);
}

// A set point that waits in the request box is not applied yet: the option
// does not answer "near" or "stable" for it, whatever the hardware says of
// the set point before.
TEST_F(OptionObjectTest, WhileASetPointWaitsTheTemperatureIsNeverNearNorStable) {
    auto sim = std::make_unique<CountingSim>();
    CountingSim* hardware = sim.get();
    SetTheHe3Hardware(std::move(sim));
    SetTheUser(std::make_unique<TUser>(hardware));
    const struct {
        TTempStatusCode hardware;
        qint32 waiting, applied;
    } cases[] = {{tsStable, 6, 1}, {tsNear, 6, 5}, {tsChasing, 6, 6}, {tsPotFill, 7, 7}, {tsUnknown, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.hardware));
        hardware->SetTemperatureStatus(c.hardware);
        double t = 0;
        qint32 status = -1;
        // SetSetPoint leaves a set point waiting in the request box. ResetHaveSetPointFlag clears
        // it before the second read.
        theUser()->SetSetPoint(0.4f);
        option.GetTemperature(t, status);
        EXPECT_EQ(status, c.waiting);
        theUser()->ResetHaveSetPointFlag();
        option.GetTemperature(t, status);
        EXPECT_EQ(status, c.applied);
    }
}

TEST_F(OptionObjectTest, SetPointsOutsideTheRangeAreRefusedAndNotStored) {
    // -0.1, 400.5, NaN and infinity are refused with EConvertError, and RedirectSetPoint stays 0.0
    // after each one.
    for (double bad : {-0.1, 400.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(option.SetTemperature(bad, 0, 0), EConvertError) << bad;
        EXPECT_EQ(theHe3ConsoleFlags().RedirectSetPoint, 0.0);
    }
}

// The object on the bus: a creation by one connection, calls from another refused.
TEST_F(OptionObjectTest, TheBusObjectServesItsCreatorOnly) {
    // The server side needs a session bus connection, and the ASSERT ends the test without one.
    QDBusConnection server = platform::SessionBus();
    ASSERT_TRUE(server.isConnected());
    TOptionBusObject* busObject = nullptr;
    // busObject is set when the factory callback runs. The callback exports a TOptionBusObject
    // over this test's option at /Option on the server connection.
    platform::AutomationClassFactory factory(QStringLiteral("Cryostan.Option"), [&] {
        busObject = new TOptionBusObject(option, factory);
        return server.registerObject(QStringLiteral("/Option"), busObject, QDBusConnection::ExportAllSlots);
    });
    ASSERT_TRUE(factory.Register()) << qPrintable(factory.Error());
    const QString name = platform::ProgIdBusName(QStringLiteral("Cryostan.Option"));

    // Two separately named connections give two distinct bus peers: one that creates the object
    // and one that never did.
    QDBusConnection creator = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("creator"));
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    // The object lives on this thread: its calls are served while the client waits.
    platform::SetServeCallsWhileWaiting(true);
    auto call = [](QDBusConnection& bus, const QString& service, const QString& path, const QString& iface,
                   const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
        m.setArguments(args);
        return platform::CallAndWait(bus, m, 60000); // only a hang runs into it
    };
    const QDBusMessage created = call(creator, name, QStringLiteral("/Factory"),
                                      QStringLiteral("org.quelvo.ClassFactory"), QStringLiteral("CreateInstance"), {});
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << qPrintable(created.errorMessage());
    // CreateInstance answers with the bus name of the connection serving the object, here the
    // server's unique name.
    const QString service = created.arguments().value(0).toString();
    EXPECT_EQ(service, server.baseService());
    // The name is given up: the next creation starts a new server.
    EXPECT_FALSE(server.interface()->isServiceRegistered(name).value());

    const QString iface = QStringLiteral("org.quelvo.IOption");
    // The stranger's Install gets an error reply and leaves activation off. The same call from the
    // creator answers 0, and with 0x10000 as simulate it sets type 3.
    const QDBusMessage refused =
        call(stranger, service, QStringLiteral("/Option"), iface, QStringLiteral("Install"), {7, 0, 0x10000});
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_FALSE(ActivatedByHost());

    const QDBusMessage installed =
        call(creator, service, QStringLiteral("/Option"), iface, QStringLiteral("Install"), {7, 0, 0x10000});
    ASSERT_EQ(installed.type(), QDBusMessage::ReplyMessage) << qPrintable(installed.errorMessage());
    EXPECT_EQ(installed.arguments().value(0).toInt(), 0);
    EXPECT_EQ(He3Config().He3HardwareType, 3);

    // Without hardware GetTemperature fails with an automation error reply.
    const QDBusMessage noHardware =
        call(creator, service, QStringLiteral("/Option"), iface, QStringLiteral("GetTemperature"), {0.0, 0});
    EXPECT_EQ(noHardware.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(noHardware.errorName(), QLatin1String(platform::kAutomationErrorName));

    // Stops serving during waits, unregisters /Option before deleting busObject, then drops both
    // client connections by name.
    platform::SetServeCallsWhileWaiting(false);
    server.unregisterObject(QStringLiteral("/Option"));
    delete busObject;
    QDBusConnection::disconnectFromBus(QStringLiteral("creator"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

} // namespace

namespace {

// A private registry and service folder for each test.
class OptionServerRegistration : public testing_support::HostileSettingsTest {
protected:
    // m_previous was read when the fixture was built, before this override, so TearDown can put
    // the earlier XDG_DATA_HOME back.
    void SetUp() override { qputenv("XDG_DATA_HOME", m_data.path().toUtf8()); }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previous); }

    testing_support::TempRegistry m_registry;
    QTemporaryDir m_data;
    QByteArray m_previous = qgetenv("XDG_DATA_HOME");
};

// Registering writes a service file whose Exec line quotes the program path and adds --automation.
// It also stores the path as the default value of the class's LocalServer32 key. Unregistering
// answers the removed file's name and deletes both the file and the class key. A second call
// answers an empty string.
TEST_P(OptionServerRegistration, WritesAndRemovesTheServiceFileAndClassValues) {
    const TOptionServerRegistration done = RegisterOptionServer(QStringLiteral("/opt/quelvo dir/cryostan"));
    EXPECT_EQ(done.Program, QStringLiteral("/opt/quelvo dir/cryostan"));
    EXPECT_EQ(done.ServiceFile, platform::ServiceFilePath(QStringLiteral("Cryostan.Option")));
    EXPECT_EQ(done.Replaced, QString());
    QFile file(platform::ServiceFilePath(QStringLiteral("Cryostan.Option")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[D-BUS Service]\nName=")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/quelvo dir/cryostan\" --automation\n")));
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Classes\\CLSID\\") + QLatin1String(kOptionClassId) +
                                    QStringLiteral("\\LocalServer32")));
    EXPECT_EQ(reg.ReadString(QString()), QStringLiteral("/opt/quelvo dir/cryostan"));
    reg.CloseKey();

    EXPECT_EQ(UnregisterOptionServer(), file.fileName());
    EXPECT_FALSE(QFile::exists(file.fileName()));
    EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Classes\\Cryostan.Option")));
    EXPECT_EQ(UnregisterOptionServer(), QString()); // nothing left to remove is no error
}

// One service file per user: a registration names the program it takes the
// place of, so the operator learns that the bus no longer starts that one.
TEST_P(OptionServerRegistration, ARegistrationNamesTheProgramItReplaces) {
    // A path with a space and embedded quotes must come back exactly as Replaced from the next
    // registration.
    const QString clone = QStringLiteral("/home/lab/other \"clone\"/build/bin/cryostan");
    EXPECT_EQ(RegisterOptionServer(clone).Replaced, QString());
    EXPECT_EQ(RegisterOptionServer(QStringLiteral("/opt/quelvo/cryostan")).Replaced, clone);
    EXPECT_EQ(RegisterOptionServer(QStringLiteral("/opt/quelvo/cryostan")).Replaced, QString()) << "the same program";
    EXPECT_EQ(RegisterOptionServer(clone).Replaced, QStringLiteral("/opt/quelvo/cryostan"));
    // Service text without an Exec line yields an empty program.
    EXPECT_EQ(ServiceFileProgram(QStringLiteral("[D-BUS Service]\nName=x\n")), QString());
}

TEST_P(OptionServerRegistration, AFullDiskKeepsTheServiceFileAndRaises) {
    RegisterOptionServer(QStringLiteral("/opt/quelvo/cryostan"));
    QFile file(platform::ServiceFilePath(QStringLiteral("Cryostan.Option")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    {
        // The size limit equals the current file's size, so the longer Exec line cannot be
        // written. The registration must raise EInOutError naming the file with File too large.
        testing_support::ScopedFileSizeLimit full(before.size());
        try {
            RegisterOptionServer(QStringLiteral("/opt/a much longer folder name/for quelvo/cryostan"));
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot write %1: File too large").arg(file.fileName()));
        }
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old file must be unchanged byte for byte, and its folder must hold no file beside it.
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QDir(QFileInfo(file.fileName()).path()).entryList(QDir::Files).size(), 1);
}

// Runs every TEST_P of OptionServerRegistration once for each parameter the macro supplies.
QUELVO_UNDER_BOTH_SETTINGS(OptionServerRegistration);

} // namespace
