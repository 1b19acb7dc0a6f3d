// A program that closes at once waits no longer than its limit for a peer
// that hangs: the call waiting when the limit is set ends there without its
// answer, and so does every call after it.

#include "platform/bus_call.h"
#include "platform/event_loops.h"
#include "platform/session_bus.h"
#include "platform/testing/test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace {

// A peer that answers from a thread of its own only once the test lets it.
class HangingPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.test.HangingPeer")
public:
    QSemaphore Released;

public slots:
    int Answer() {
        Released.tryAcquire(1, testing_support::kPeerDeadlineMs);
        return 7;
    }
};

class BusCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::ResetProcessWide();
        platform::SetServeCallsWhileWaiting(true);
        m_thread.start();
        m_peer.moveToThread(&m_thread);
        m_peerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("hanging-peer"));
        ASSERT_TRUE(m_peerBus.registerObject(QStringLiteral("/Peer"), &m_peer, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        m_peer.Released.release(100);
        m_peerBus.unregisterObject(QStringLiteral("/Peer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("hanging-peer"));
        m_thread.quit();
        m_thread.wait();
        testing_support::ResetProcessWide();
    }

    QDBusMessage CallPeer() {
        const QDBusMessage call =
            QDBusMessage::createMethodCall(m_peerBus.baseService(), QStringLiteral("/Peer"),
                                           QStringLiteral("org.quelvo.test.HangingPeer"), QStringLiteral("Answer"));
        return platform::CallAndWait(platform::SessionBus(), call, testing_support::kPeerDeadlineMs);
    }

    HangingPeer m_peer;
    QThread m_thread;
    QDBusConnection m_peerBus{QString()};
};

TEST_F(BusCallTest, ALimitEndsTheCallThatWaitsAndTheCallsAfterIt) {
    // Set from inside the wait, as a close at once served meanwhile does.
    QTimer::singleShot(0, [] { platform::LimitCallWaits(QDeadlineTimer(300)); });
    QElapsedTimer waited;
    waited.start();
    const QDBusMessage reply = CallPeer();
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_LT(waited.elapsed(), testing_support::kPeerDeadlineMs / 2);

    // Past the limit a call gets no answer at once, even from a peer that would give one.
    m_peer.Released.release(100);
    EXPECT_EQ(CallPeer().type(), QDBusMessage::ErrorMessage);
}

// A person who presses Ctrl+C again while the console closes at once asks
// for the close again: the wait the first close named holds.
TEST_F(BusCallTest, ALaterLimitThatEndsLaterNeverExtendsTheOneInForce) {
    QTimer::singleShot(0, [] { platform::LimitCallWaits(QDeadlineTimer(300)); });
    QTimer::singleShot(100, [] { platform::LimitCallWaits(QDeadlineTimer(testing_support::kPeerDeadlineMs)); });
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(CallPeer().type(), QDBusMessage::ErrorMessage);
    EXPECT_LT(waited.elapsed(), testing_support::kPeerDeadlineMs / 2);
    m_peer.Released.release(100);
    EXPECT_EQ(CallPeer().type(), QDBusMessage::ErrorMessage);
}

// Where the limit comes from, and where the calls it ends wait.
enum class Nesting {
    // Set before a call that blocks without serving (a program whose
    // display is gone).
    BlockingCallAfterTheLimit,
    // Set while a call waits; a call served in that wait starts after it.
    ServedCallAfterTheLimit,
    // Set inside the wait of a call served while another one waits.
    LimitInTheServedCallsWait,
};

std::string NestingName(Nesting nesting) {
    switch (nesting) {
    case Nesting::BlockingCallAfterTheLimit: return "BlockingCallAfterTheLimit";
    case Nesting::ServedCallAfterTheLimit: return "ServedCallAfterTheLimit";
    case Nesting::LimitInTheServedCallsWait: return "LimitInTheServedCallsWait";
    }
    return std::string();
}

void PrintTo(Nesting nesting, std::ostream* os) { *os << NestingName(nesting); }

class BusCallNestingTest : public BusCallTest, public ::testing::WithParamInterface<Nesting> {};

// Every call ends at the limit, the outer one and the one served inside it
// alike, long before the peer would answer.
TEST_P(BusCallNestingTest, EveryCallEndsAtTheLimit) {
    const auto limit = [] { platform::LimitCallWaits(QDeadlineTimer(300)); };
    QElapsedTimer waited;
    waited.start();
    if (GetParam() == Nesting::BlockingCallAfterTheLimit) {
        platform::SetServeCallsWhileWaiting(false);
        limit();
        EXPECT_EQ(CallPeer().type(), QDBusMessage::ErrorMessage);
    } else {
        std::optional<QDBusMessage> inner;
        QTimer::singleShot(0, [&] {
            if (GetParam() == Nesting::ServedCallAfterTheLimit) {
                limit();
                QTimer::singleShot(100, [&] { inner = CallPeer(); });
            } else {
                QTimer::singleShot(0, limit); // runs in the inner call's wait
                inner = CallPeer();
            }
        });
        EXPECT_EQ(CallPeer().type(), QDBusMessage::ErrorMessage);
        ASSERT_TRUE(inner.has_value());
        EXPECT_EQ(inner->type(), QDBusMessage::ErrorMessage);
    }
    EXPECT_LT(waited.elapsed(), testing_support::kPeerDeadlineMs / 2);
}

INSTANTIATE_TEST_SUITE_P(Nestings, BusCallNestingTest,
                         ::testing::Values(Nesting::BlockingCallAfterTheLimit, Nesting::ServedCallAfterTheLimit,
                                           Nesting::LimitInTheServedCallsWait),
                         [](const ::testing::TestParamInfo<Nesting>& info) { return NestingName(info.param); });

// A program that is ending (its event loops told to quit) still waits for
// the answer within the limit.
TEST_F(BusCallTest, ACallWhoseLoopWasToldToQuitGetsItsAnswerWithinTheLimit) {
    QTimer::singleShot(0, [&] {
        platform::LimitCallWaits(QDeadlineTimer(testing_support::kPeerDeadlineMs));
        platform::ExitEventLoops(0);
        m_peer.Released.release();
    });
    const QDBusMessage reply = CallPeer();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toInt(), 7);
}

} // namespace

#include "bus_call_test.moc"
