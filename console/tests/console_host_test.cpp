// The console and its host. The console serves while one of its calls to the
// host waits (as an automation peer does): what arrives meanwhile (the
// host's calls on the option, its close request, the engine timer, the
// console's close) is answered, but never runs a second tick nor changes the
// engine under the reading that waits. A host that died takes the console
// down the safe way.

#include "console/he3_configuration.h"
#include "console/non_blocking_message_logic.h"
#include "console/option_object.h"
#include "console/state_engine.h"
#include "console/states/spin_down_pump_state.h"
#include "console/ui/cryostan_form.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_console_flags.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/bus_call.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/session_bus.h"
#include "platform/testing/test_support.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace {

// A peer that answers from a thread of its own, but only once the console's
// thread has been told what reaches it meanwhile and has let it go.
class SlowPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.test.SlowPeer")
public:
    // Runs once, on the console's thread, while its next call waits.
    std::function<void()> Meanwhile;
    QObject* ConsoleThread = nullptr;
    QSemaphore Released;

public slots:
    int Answer() {
        QMetaObject::invokeMethod(
            ConsoleThread,
            [this] {
                if (const std::function<void()> meanwhile = std::exchange(Meanwhile, nullptr))
                    meanwhile();
                Released.release();
            },
            Qt::QueuedConnection);
        // Only a console that does not serve leaves this to its bound.
        Released.tryAcquire(1, testing_support::kPeerDeadlineMs);
        return 0;
    }
};

// A back-end whose chamber reading asks the slow peer and records what
// happens around it.
class WaitingHardware : public THe3_Base {
public:
    WaitingHardware(QStringList& events, std::function<void()> call) : m_events(events), m_call(std::move(call)) {}
    bool GetHe3ProbeInserted() override { return ProbeInserted; }
    int ChamberStatus() override {
        if (m_bReadNow) {
            m_events << QStringLiteral("read");
            m_call();
            m_events << QStringLiteral("read answered");
        }
        return m_iChamberStatus;
    }
    void HandleRedirects(int) override {
        m_events << QStringLiteral("set point %1").arg(theHe3ConsoleFlags().RedirectSetPoint);
    }
    void SetRedirectionsEnabled(bool enabled) override {
        if (!enabled)
            m_events << QStringLiteral("redirections off");
    }

    bool ProbeInserted = false;

private:
    QStringList& m_events;
    std::function<void()> m_call;
};

class ConsoleHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::ResetProcessWide();
        ui::LendModalUi(&modal);
        platform::SetClock(std::make_unique<platform::ManualClock>());
        platform::SetServeCallsWhileWaiting(true);
        m_thread.start();
        m_peer.moveToThread(&m_thread);
        m_peer.ConsoleThread = &m_context;
        m_peerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("slow-peer"));
        ASSERT_TRUE(m_peerBus.registerObject(QStringLiteral("/Peer"), &m_peer, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        m_peerBus.unregisterObject(QStringLiteral("/Peer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("slow-peer"));
        m_thread.quit();
        m_thread.wait();
        ResetStateEngineGlobals();
        testing_support::ResetProcessWide();
    }

    // The reading's call to the peer.
    void CallPeer() {
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_peerBus.baseService(), QStringLiteral("/Peer"),
                                           QStringLiteral("org.quelvo.test.SlowPeer"), QStringLiteral("Answer"));
        const QDBusMessage reply =
            platform::CallAndWait(platform::SessionBus(), call, testing_support::kPeerDeadlineMs);
        events << (reply.type() == QDBusMessage::ReplyMessage ? QStringLiteral("peer answered")
                                                              : QStringLiteral("peer failed"));
    }

    // An engine on the waiting back-end whose next tick reads the chamber.
    void MakeEngine() {
        SetHe3HardwareFactory(
            [this](qint32) { return std::make_unique<WaitingHardware>(events, [this] { CallPeer(); }); });
        SetTheStateEngine(std::make_unique<TStateEngine>());
        ASSERT_NE(theHe3Hardware(), nullptr);
    }
    void NextTickReadsTheChamber() { theHe3Hardware()->m_iDataPoint = 22; }
    // The crash record's note of a shut-down asked for (-1: none).
    static int RecordedShutDownNote() {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)) ||
            !reg.ValueExists(QString::fromLatin1(kShutDownAskedValue)))
            return -1;
        return reg.ReadInteger(QString::fromLatin1(kShutDownAskedValue));
    }

    testing_support::TempRegistry registry;
    FakeModalUi modal;
    QStringList events;
    QObject m_context;
    QThread m_thread;
    SlowPeer m_peer;
    QDBusConnection m_peerBus{QString()};
};

// While a reading waits inside a tick: the timer's next tick, the host's new
// set point and its temperature query, its close request and its release of
// the option. The query is answered at once; the tick is not run twice; the
// set point, the close and the release wait until the reading has its answer.
TEST_F(ConsoleHostTest, WhatArrivesDuringAReadingWaitsForItsAnswer) {
    MakeEngine();
    TCryostanForm form;
    form.EngineTick->stop();
    TOption option(form);
    NextTickReadsTheChamber();
    bool engineDuringTheCall = false;
    m_peer.Meanwhile = [&] {
        events << QStringLiteral("served");
        form.EngineCycle(); // the timer's tick, due meanwhile
        double temperature = -1;
        qint32 status = -1;
        EXPECT_EQ(option.GetTemperature(temperature, status), 0);
        events << QStringLiteral("temperature answered");
        EXPECT_EQ(option.SetTemperature(3.5, 1.0, 0), 0);
        form.CloseFromTessaro();
        form.CloseConsole();
        engineDuringTheCall = theStateEngine() != nullptr;
    };
    form.EngineCycle();
    events << QStringLiteral("tick returned");
    ASSERT_TRUE(testing_support::WaitUntil([&] { return theStateEngine() == nullptr; }));

    EXPECT_TRUE(engineDuringTheCall);
    EXPECT_EQ(events.count(QStringLiteral("read")), 1) << qPrintable(events.join(QLatin1Char('|')));
    const QStringList expected{
        QStringLiteral("read"),          QStringLiteral("served"),          QStringLiteral("temperature answered"),
        QStringLiteral("peer answered"), QStringLiteral("read answered"),   QStringLiteral("tick returned"),
        QStringLiteral("set point 3.5"), QStringLiteral("redirections off")};
    EXPECT_EQ(events.mid(0, expected.size()), expected) << qPrintable(events.join(QLatin1Char('|')));
    EXPECT_TRUE(ClosingFromTessaro());
}

// A termination signal while a reading waits inside a tick: the console says
// at once that it shuts down, but switches the host's redirections off and
// asks for the shut-down only once the reading has its answer. A person
// insisting during the shut-down closes at once, and the crash record stays
// for the next console.
TEST_F(ConsoleHostTest, ASignalDuringAReadingShutsDownAfterItAndASecondClosesKeepingTheRecord) {
    MakeEngine();
    theStateEngine()->WriteCrashRecoveryInfo();
    TCryostanForm form;
    form.EngineTick->stop();
    NextTickReadsTheChamber();
    std::optional<TEndAction> first;
    bool closingDuringTheCall = true;
    m_peer.Meanwhile = [&] {
        first = form.EndFromOutside(TOutsideEnd::Signal, QStringLiteral("Signal SIGTERM"));
        closingDuringTheCall = ClosingFromTessaro();
    };
    form.EngineCycle();
    EXPECT_EQ(first, TEndAction::ShutDownThenClose);
    EXPECT_FALSE(closingDuringTheCall);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return events.contains(QStringLiteral("redirections off")); }));
    EXPECT_TRUE(ClosingFromTessaro());
    EXPECT_EQ(events.mid(events.indexOf(QStringLiteral("read answered"))),
              (QStringList{QStringLiteral("read answered"), QStringLiteral("redirections off")}))
        << qPrintable(events.join(QLatin1Char('|')));
    ASSERT_NE(theStateEngine(), nullptr);
    EXPECT_TRUE(theStateEngine()->ShutingDown());
    // In the record before the engine evolves: a kill from now on leaves it.
    EXPECT_EQ(RecordedShutDownNote(), 1);

    EXPECT_EQ(form.EndFromOutside(TOutsideEnd::InsistingSignal, QStringLiteral("Signal SIGTERM")),
              TEndAction::CloseAtOnceKeepingCrashRecord);
    EXPECT_EQ(theStateEngine(), nullptr);
    EXPECT_EQ(RecordedShutDownNote(), 1) << "the console started next finishes the shut-down";
}

// Ctrl+C again during a tick, with the spin-down about to end (the pump has
// stopped): the tick evolves no further, and the console closes where the
// person found the shut-down, its record kept with the note, as its line
// says, not in a stand-by the rest of the tick would have reached.
TEST_F(ConsoleHostTest, ACloseAtOnceDuringATickEvolvesNoFurther) {
    MakeEngine();
    TStateEngine& engine = *theStateEngine();
    static_cast<WaitingHardware*>(theHe3Hardware())->ProbeInserted = true;
    theUser()->SetWantsToShutDown(true);
    engine.theState = std::make_unique<TCSpinDownPumpState>();
    engine.theEvent = TCTestEvent;
    engine.WriteCrashRecoveryInfo();
    TCryostanForm form;
    form.EngineTick->stop();
    theHe3Hardware()->m_iDataPoint = TEngineCycle::kDataPoints - 1; // this tick evolves
    std::optional<TEndAction> action;
    // Served by the tick, as a signal is, when it lets the window messages run.
    QMetaObject::invokeMethod(
        &form, [&] { action = form.EndFromOutside(TOutsideEnd::InsistingSignal, QStringLiteral("Signal SIGINT")); },
        Qt::QueuedConnection);
    form.EngineCycle();
    EXPECT_EQ(action, TEndAction::CloseAtOnceKeepingCrashRecord);
    EXPECT_EQ(theStateEngine(), nullptr);
    EXPECT_EQ(form.ExitCode(), kExitClosedWhileControlling);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("State")), 107);
    EXPECT_EQ(RecordedShutDownNote(), 1);
}

// A call that waits outside a tick (a button's, the close's) holds the
// engine's timer back: the tick due meanwhile runs once the call has its
// answer, never inside it.
TEST_F(ConsoleHostTest, TheTickDueDuringACallRunsAfterIt) {
    MakeEngine();
    TCryostanForm form;
    form.EngineTick->stop();
    NextTickReadsTheChamber();
    m_peer.Meanwhile = [&] {
        events << QStringLiteral("tick due");
        form.EngineCycle();
    };
    CallPeer(); // as a button's call to the host would
    events << QStringLiteral("call returned");
    EXPECT_TRUE(testing_support::WaitUntil([&] { return events.contains(QStringLiteral("read answered")); }));
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("tick due"), QStringLiteral("peer answered"), QStringLiteral("call returned"),
                           QStringLiteral("read"), QStringLiteral("peer answered"), QStringLiteral("read answered")}))
        << qPrintable(events.join(QLatin1Char('|')));
    form.EngineTick->stop();
}

// The host application died (it left without releasing the option): the
// message, the engine's shut-down asked for, logging stopped; the window
// stays until the engine is no longer enabled.
TEST_F(ConsoleHostTest, AHostThatDiedShutsTheEngineDown) {
    MakeEngine();
    ASSERT_TRUE(theStateEngine()->Enabled());
    TCryostanForm form;
    form.show();
    form.EngineTick->stop();
    form.TessaroCrashHandler();
    const TNonBlockingMessageLogic& window = NonBlockingMessageLogic();
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(window.Lines.join(QLatin1Char('\r')), QStringLiteral("Tessaro failure - shuting down."));
    EXPECT_EQ(form.StatusLine->text(), QStringLiteral("Shutting Down"));
    EXPECT_TRUE(theStateEngine()->ShutingDown());
    EXPECT_TRUE(form.Cycle().CloseButtonPressed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(theStateEngine(), nullptr);
}

} // namespace

#include "console_host_test.moc"
