#include "platform/termination_signal.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t g_requested = 0;
// A program started to outlive its terminal (nohup) finds SIGHUP ignored and
// keeps it so; known once the handlers are first installed.
bool g_hangupChecked = false;
bool g_hangupIgnored = false;
// Made once and never closed, so that a handler can always write to it.
int g_pipe[2] = {-1, -1};

// One signal as the handler saw it. Written whole by one write (far below
// PIPE_BUF), so a read of whole records never splits one.
struct TRecord {
    int Signal;
    qint64 ArrivalMs;
};

// Read from the pipe, not yet handed to the callback: a signal that came
// while the callback of the one before it runs waits here for its turn.
std::deque<TRecord> g_pending;
bool g_delivering = false;
// The arrival of the signal whose callback runs; none outside one.
std::optional<qint64> g_arrivalMs;

// CLOCK_MONOTONIC: safe inside a signal handler, and the pace of a person's
// hand whatever clock the process runs on.
qint64 SystemMonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::function<void(int)>& Callback() {
    static std::function<void(int)> callback;
    return callback;
}

QPointer<QSocketNotifier>& Notifier() {
    static QPointer<QSocketNotifier> notifier;
    return notifier;
}

extern "C" void OnSignal(int signal) {
    const int savedErrno = errno;
    g_requested = 1;
    const TRecord record{signal, SystemMonotonicMs()};
    // A full pipe drops the record; the flag still tells.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &record, sizeof record);
    errno = savedErrno;
}

void MakePipe() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
}

// Moves what the pipe holds to the pending records.
void Drain() {
    TRecord records[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], records, sizeof records);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        g_pending.insert(g_pending.end(), records, records + std::size_t(n) / sizeof(TRecord));
    }
}

void Deliver();

void DeliverLater() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { Deliver(); }, Qt::QueuedConnection);
}

void Deliver() {
    Drain();
    // One signal at a time, in the order they came: a callback that lets the
    // event loop run (one that writes a log line, or waits for a host) comes
    // back here; the signal read then is served once that callback returned,
    // so that nothing it writes comes before what the callback before writes.
    if (g_delivering)
        return;
    g_delivering = true;
    struct TDelivery {
        ~TDelivery() {
            g_delivering = false;
            g_arrivalMs.reset();
            // A callback that raised leaves the rest for the next pass of the loop.
            if (!g_pending.empty())
                DeliverLater();
        }
    } delivery;
    while (!g_pending.empty()) {
        const TRecord record = g_pending.front();
        g_pending.pop_front();
        g_arrivalMs = record.ArrivalMs;
        // A copy: the callback may put another in place.
        const std::function<void(int)> callback = Callback();
        if (callback)
            callback(record.Signal);
        Drain();
    }
}

bool Ignored(int signal) { return signal == SIGHUP && g_hangupIgnored; }

void InstallHandlers() {
    MakePipe();
    // A write to a peer that went away (the X server at a logout, the reader
    // of a pipe the output goes to) fails as an error the program handles,
    // instead of ending the program wherever it stands.
    ::signal(SIGPIPE, SIG_IGN);
    if (!g_hangupChecked) {
        struct sigaction current {};
        g_hangupIgnored = ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        g_hangupChecked = true;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        if (!Ignored(signal))
            ::sigaction(signal, &action, nullptr);
}

} // namespace

void OnTerminationSignal(std::function<void(int signal)> onSignal) {
    Callback() = std::move(onSignal);
    InstallHandlers();
    QPointer<QSocketNotifier>& notifier = Notifier();
    if (!notifier && g_pipe[0] >= 0 && QCoreApplication::instance()) {
        notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier.data(), &QSocketNotifier::activated, notifier.data(), [] { Deliver(); });
    }
}

void ServeTerminationSignalsWithoutEventLoop() {
    if (g_pipe[0] < 0)
        return;
    g_delivering = false;
    Deliver();
}

void CatchTerminationSignals() { InstallHandlers(); }

bool TerminationRequested() { return g_requested != 0; }

qint64 TerminationSignalArrivalMs() { return g_arrivalMs ? *g_arrivalMs : SystemMonotonicMs(); }

qint64 TerminationSignalAgeMs() { return g_arrivalMs ? std::max<qint64>(0, SystemMonotonicMs() - *g_arrivalMs) : 0; }

const char* TerminationSignalName(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "another signal";
    }
}

void ResetTerminationSignals() {
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = Ignored(signal) ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    ::signal(SIGPIPE, SIG_DFL);
    delete Notifier().data();
    Callback() = nullptr;
    if (g_pipe[0] >= 0)
        Drain();
    g_pending.clear();
    g_requested = 0;
}

} // namespace platform
