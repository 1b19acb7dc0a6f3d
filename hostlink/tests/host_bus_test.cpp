// The bus layer against the host stand-in as a real peer: late-bound calls
// with bad input, and window messages in both directions.

#include "hostlink/tests/tessaro_standin.h"
#include "platform/automation.h"
#include "platform/automation_server.h"
#include "platform/bus_call.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "platform/window_messages.h"

#include <QDBusConnectionInterface>

#include <QThread>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>

using namespace platform;
using testing_support::TessaroStandin;

namespace {

// The console's Option object as the host sees it, served from its own thread.
class FakeOption : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.IOption")
public:
    std::atomic<double> setPoint{0};
public slots:
    int SetTemperature(double dSetpoint, double, int) {
        setPoint = dSetpoint;
        return 0;
    }
};

// The option served on the test's own thread: it records each set point as
// it serves it, and as the work it leaves for when no call waits.
class RecordingOption : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.IOption")
public:
    QStringList events;
public slots:
    int SetTemperature(double dSetpoint, double, int) {
        events << QStringLiteral("served %1").arg(dSetpoint);
        platform::RunOutsideCalls([this, dSetpoint] { events << QStringLiteral("deferred %1").arg(dSetpoint); });
        return 0;
    }
};

// Serving while a call waits, for one test.
struct ServingWhileWaiting {
    ServingWhileWaiting() { platform::SetServeCallsWhileWaiting(true); }
    ~ServingWhileWaiting() { platform::SetServeCallsWhileWaiting(false); }
};

QString OleErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EOleSysError& e) {
        return e.Message();
    }
    return QStringLiteral("<no EOleSysError>");
}

class HostBusTest : public testing_support::HostileSettingsTest {};

TEST_P(HostBusTest, LateBoundCallsCheckNameCountAndType) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    const AutomationObject o = CreateOleObject(QStringLiteral("zv.tessaro.nivora.1"));

    // Names resolve without regard to case; numbers convert between types.
    host.Control(QStringLiteral("PinMainTemperature"), {7.5, 2});
    QVariantList args{0, QStringLiteral("0")};
    EXPECT_EQ(o.Invoke(QStringLiteral("gettemperature"), args).toInt(), 0);
    EXPECT_DOUBLE_EQ(args[0].toDouble(), 7.5);
    EXPECT_EQ(args[1].toInt(), 2);
    QVariantList chamber{2.5}; // rounded to the nearest even integer
    o.Invoke(QStringLiteral("SetChamber"), chamber);
    EXPECT_EQ(host.CallLog().last(), QStringLiteral("SetChamber(2)"));

    struct Case {
        const char* method;
        QVariantList args;
        const char* message;
    };
    const Case cases[] = {
        {"NoSuchMethod", {}, "Unknown name: NoSuchMethod"},
        {"GetTemperature", {0.0}, "Invalid number of parameters: GetTemperature (1 given, 2 expected)"},
        {"SetTemperature", {QStringLiteral("warm"), 1.0, 0}, "Type mismatch: SetTemperature, argument 1"},
        {"SetChamber", {QVariant()}, "Type mismatch: SetChamber, argument 1"},
        {"SetChamber", {1e12}, "Type mismatch: SetChamber, argument 1"},
    };
    const int calls = host.CallLog().size();
    for (const Case& c : cases) {
        QVariantList a = c.args;
        EXPECT_EQ(OleErrorOf([&] { o.Invoke(QString::fromLatin1(c.method), a); }), QString::fromLatin1(c.message));
    }
    EXPECT_EQ(host.CallLog().size(), calls); // none of them reached the host
}

// Each failure raises with its cause, which the bus or the caller knows at
// once: none of them is a call's time-out.
TEST_P(HostBusTest, CreationFailuresRaiseWithoutBlocking) {
    EXPECT_EQ(OleErrorOf([] { CreateOleObject(QStringLiteral("No.Such.ProgId")); }),
              QStringLiteral("Invalid class string: \"No.Such.ProgId\""));
    // No server runs under this test's private names, and the bus cannot start one.
    const QString noServer = OleErrorOf([] { CreateOleObject(QStringLiteral("ZV.TESSARO.KYRO.1")); });
    EXPECT_TRUE(noServer.startsWith(QStringLiteral("Server execution failed: ZV.TESSARO.KYRO.1 (")) &&
                noServer.contains(QStringLiteral("was not provided by any .service files")))
        << qPrintable(noServer);
    EXPECT_EQ(OleErrorOf([] { AutomationObject().Call(QStringLiteral("GetChamber"), {0}); }),
              QStringLiteral("GetChamber: the automation variant holds no object"));
}

TEST_P(HostBusTest, WindowsFindAndMessageEachOtherAcrossProcesses) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    const WindowHandle tessaro = FindWindowByCaption(QStringLiteral("Tessaro"));
    ASSERT_FALSE(tessaro.IsNull());
    EXPECT_EQ(tessaro.ToText(), host.Control(QStringLiteral("WindowHandle")).value(0).toString());
    const SendResult r = SendMessage(tessaro, 0x8108, 0, 5);
    EXPECT_TRUE(r.Ok) << qPrintable(r.Error);
    EXPECT_EQ(host.Messages(), QStringList{QStringLiteral("33032,0,5")});

    // The host asks the console to close through the handle the console left.
    QList<qint64> closes;
    MessageWindow relay(QStringLiteral("Option Control Console"), [&closes](quint32 msg, qint64, qint64) -> qint64 {
        closes.append(msg);
        return 0;
    });
    TRegistry reg(RegHive::LocalMachine);
    reg.OpenKey(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration"), true);
    reg.WriteString(QStringLiteral("OptionHandle"), relay.Handle().ToText());
    EXPECT_TRUE(host.Control(QStringLiteral("PostCloseRequest"), {QString()}).value(0).toBool());
    EXPECT_TRUE(testing_support::WaitUntil([&closes] { return !closes.isEmpty(); }));
    EXPECT_EQ(closes, QList<qint64>{0x8109});
}

TEST_P(HostBusTest, OperatorSetPointsGoToTheOptionWhileRedirected) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    QThread thread;
    thread.start();
    FakeOption option;
    option.moveToThread(&thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("option"));
    int creations = 0;
    AutomationClassFactory factory(
        QStringLiteral("Cryostan.Option"),
        [&] {
            ++creations;
            return bus.registerObject(QStringLiteral("/Option"), &option, QDBusConnection::ExportAllSlots);
        },
        bus);
    factory.moveToThread(&thread);
    ASSERT_TRUE(factory.Register()) << qPrintable(factory.Error());

    const QVariantList set{3.5, 1.0, 0};
    EXPECT_EQ(host.Control(QStringLiteral("OperatorSetTemperature"), set).value(0).toString(), QStringLiteral("kept"));
    EXPECT_EQ(option.setPoint.load(), 0.0);
    const AutomationObject tessaro =
        CreateOleObject(QStringLiteral("ZV.TESSARO.NIVORA.1"), testing_support::kPeerDeadlineMs);
    tessaro.Call(QStringLiteral("RegisterTempSetpointRedir"), {7}, testing_support::kPeerDeadlineMs);
    EXPECT_EQ(host.Control(QStringLiteral("OperatorSetTemperature"), set).value(0).toString(),
              QStringLiteral("forwarded"));
    EXPECT_EQ(option.setPoint.load(), 3.5);
    tessaro.Call(QStringLiteral("RegisterTempSetpointRedir"), {0}, testing_support::kPeerDeadlineMs);
    EXPECT_EQ(host.Control(QStringLiteral("OperatorSetTemperature"), set).value(0).toString(), QStringLiteral("kept"));
    // The host keeps the one object it created for every later forward.
    tessaro.Call(QStringLiteral("RegisterTempSetpointRedir"), {7}, testing_support::kPeerDeadlineMs);
    const QVariantList again{4.5, 1.0, 0};
    EXPECT_EQ(host.Control(QStringLiteral("OperatorSetTemperature"), again).value(0).toString(),
              QStringLiteral("forwarded"));
    EXPECT_EQ(option.setPoint.load(), 4.5);
    EXPECT_EQ(creations, 1);

    bus.unregisterObject(QStringLiteral("/Option"));
    QDBusConnection::disconnectFromBus(QStringLiteral("option"));
    thread.quit();
    thread.wait();
}

// A peer that calls back before it answers: asked to forward its operator's
// set point, the host creates the option and calls it while this thread, the
// option's server, still waits for the host's answer. Served meanwhile, both
// answer at once (blocking, each would wait for the other's time-out); the
// work the served call leaves runs after the call, in order.
TEST_P(HostBusTest, APeerThatCallsBackIsServedWhileTheCallWaits) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    const ServingWhileWaiting serving;
    RecordingOption option;
    QDBusConnection bus = SessionBus();
    AutomationClassFactory factory(QStringLiteral("Cryostan.Option"), [&] {
        return bus.registerObject(QStringLiteral("/Option"), &option, QDBusConnection::ExportAllSlots);
    });
    ASSERT_TRUE(factory.Register()) << qPrintable(factory.Error());
    const AutomationObject tessaro =
        CreateOleObject(QStringLiteral("ZV.TESSARO.NIVORA.1"), testing_support::kPeerDeadlineMs);
    tessaro.Call(QStringLiteral("RegisterTempSetpointRedir"), {7}, testing_support::kPeerDeadlineMs);

    for (double kelvin : {3.5, 4.5}) {
        const QString answer =
            host.Control(QStringLiteral("OperatorSetTemperature"), {kelvin, 1.0, 0}).value(0).toString();
        option.events << QStringLiteral("answered %1").arg(kelvin);
        EXPECT_EQ(answer.toStdString(), "forwarded");
        EXPECT_EQ(CallsWaiting(), 0);
        EXPECT_TRUE(testing_support::WaitUntil([&] { return option.events.size() % 3 == 0; }));
    }
    EXPECT_EQ(option.events, (QStringList{"served 3.5", "answered 3.5", "deferred 3.5", "served 4.5", "answered 4.5",
                                          "deferred 4.5"}));
    // Work asked for while no call waits runs at once.
    platform::RunOutsideCalls([&] { option.events << QStringLiteral("now"); });
    EXPECT_EQ(option.events.last(), QStringLiteral("now"));
    host.Control(QStringLiteral("ReleaseOption"));
    bus.unregisterObject(QStringLiteral("/Option"));
}

// The server of a created object tells its creator's release apart from a
// creator that leaves the bus without one (quit or killed while it held it).
TEST_P(HostBusTest, ACreatorsReleaseIsToldApartFromItsEnd) {
    const ServingWhileWaiting serving;
    struct Case {
        const char* what;
        std::function<void(TessaroStandin&)> end;
        bool released;
    };
    const Case cases[] = {
        {"released", [](TessaroStandin& h) { h.Control(QStringLiteral("ReleaseOption")); }, true},
        {"quit", [](TessaroStandin& h) { h.Control(QStringLiteral("Quit")); }, false},
        {"killed", [](TessaroStandin& h) { ::kill(pid_t(h.Pid()), SIGKILL); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TessaroStandin host(QStringLiteral("Nivora.exe"));
        ASSERT_TRUE(host.Started());
        FakeOption option;
        QDBusConnection bus = SessionBus();
        AutomationClassFactory factory(QStringLiteral("Cryostan.Option"), [&] {
            return bus.registerObject(QStringLiteral("/Option"), &option, QDBusConnection::ExportAllSlots);
        });
        ASSERT_TRUE(factory.Register()) << qPrintable(factory.Error());
        int released = 0, gone = 0;
        QObject::connect(&factory, &AutomationClassFactory::CreatorReleased, [&] { ++released; });
        QObject::connect(&factory, &AutomationClassFactory::CreatorGone, [&] { ++gone; });
        ASSERT_EQ(host.Control(QStringLiteral("CreateOption")).value(0).toString(), QStringLiteral("created"));
        c.end(host);
        // A release is followed by the creator's end all the same: one of the two is told, once.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return released + gone > 0; }));
        host.Stop();
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] { return !bus.interface()->isServiceRegistered(factory.Creator()).value(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(released, c.released ? 1 : 0);
        EXPECT_EQ(gone, c.released ? 0 : 1);
        bus.unregisterObject(QStringLiteral("/Option"));
    }
}

} // namespace

#include "host_bus_test.moc"

QUELVO_UNDER_BOTH_SETTINGS(HostBusTest);
