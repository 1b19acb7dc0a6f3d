#include "platform/bus_call.h"

#include "platform/process_wide.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace platform {

namespace {

struct TServing {
    bool Serve = false;
    std::deque<std::function<void()>> Later;
    bool FlushQueued = false;
    std::optional<QDeadlineTimer> Limit;
};

// QtDBus's own time-out of a call given none.
constexpr int kDefaultCallTimeoutMs = 25000;

TServing& Serving() {
    static TServing serving;
    static const int enrolment = detail::EnrollProcessWide([] { serving = TServing(); });
    (void)enrolment;
    return serving;
}

thread_local int t_waiting = 0;

// The loops of the main thread's calls that serve while they wait.
thread_local std::vector<QEventLoop*> t_calls;

QDBusMessage NoAnswer(const QDBusMessage& call) {
    return call.createErrorReply(QDBusError::NoReply,
                                 QStringLiteral("No answer in the time the program still waits: it is closing."));
}

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void Flush() {
    TServing& s = Serving();
    s.FlushQueued = false;
    // A piece of work that waits for a call of its own has the rest run
    // after it, in order, once its answer came.
    while (t_waiting == 0 && !s.Later.empty()) {
        std::function<void()> work = std::move(s.Later.front());
        s.Later.pop_front();
        work();
    }
}

void QueueFlush() {
    TServing& s = Serving();
    if (s.FlushQueued || s.Later.empty() || !QCoreApplication::instance())
        return;
    s.FlushQueued = true;
    // From the event loop, never from inside the code whose call just ended.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { Flush(); }, Qt::QueuedConnection);
}

} // namespace

void SetServeCallsWhileWaiting(bool serve) { Serving().Serve = serve; }
bool ServeCallsWhileWaiting() { return Serving().Serve; }

int CallsWaiting() { return t_waiting; }

QDBusMessage CallAndWait(QDBusConnection bus, const QDBusMessage& call, int timeoutMs) {
    const TServing& s = Serving();
    qint64 waitMs = timeoutMs < 0 ? kDefaultCallTimeoutMs : timeoutMs;
    if (s.Limit) {
        waitMs = std::min(waitMs, s.Limit->remainingTime());
        // QtDBus would read a time-out of 0 as its default of 25 s.
        if (waitMs <= 0)
            return NoAnswer(call);
    }
    if (!ServeCallsWhileWaiting() || !OnMainThread())
        return bus.call(call, QDBus::Block, int(waitMs));
    QDBusPendingCall pending = bus.asyncCall(call, int(waitMs));
    struct TWaiting {
        TWaiting() { ++t_waiting; }
        ~TWaiting() {
            if (--t_waiting == 0)
                QueueFlush();
        }
    } waiting;
    if (!pending.isFinished()) {
        // The watcher, not a loop on the call itself: it learns of an answer
        // that came before it was made.
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        t_calls.push_back(&loop);
        struct TListed {
            ~TListed() { t_calls.pop_back(); }
        } listed;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // A program that is ending has told its loops to quit, this one too;
        // one that closes at once waits no longer than its limit.
        if (!pending.isFinished() && !s.Limit)
            pending.waitForFinished();
        while (!pending.isFinished()) {
            if (s.Limit && s.Limit->hasExpired())
                return NoAnswer(call);
            QThread::msleep(2);
        }
    }
    return pending.reply();
}

void LimitCallWaits(QDeadlineTimer deadline) {
    TServing& s = Serving();
    if (deadline.isForever())
        return;
    // The earliest holds: a program told again to close at once (a person
    // who presses Ctrl+C again and again) waits no longer than it said first.
    if (s.Limit && *s.Limit <= deadline)
        return;
    s.Limit = deadline;
    // The calls waiting now stop waiting there.
    for (QEventLoop* loop : t_calls)
        QTimer::singleShot(std::max<qint64>(0, deadline.remainingTime()), loop, [loop] { loop->quit(); });
}

void RunOutsideCalls(std::function<void()> work) {
    if (!work)
        return;
    TServing& s = Serving();
    if (t_waiting == 0) {
        // Work that waited for a call runs first.
        Flush();
        work();
        return;
    }
    s.Later.push_back(std::move(work));
}

} // namespace platform
