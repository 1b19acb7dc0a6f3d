#include "platform/termination_signal.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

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
// The clock's count when the signals being delivered were read from the
// pipe; none outside a delivery.
std::optional<qint64> g_arrivalMs;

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
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte; the flag still tells.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void MakePipe() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
}

void Drain(unsigned char* bytes, int size, int& count) {
    count = 0;
    while (count < size) {
        const ssize_t n = ::read(g_pipe[0], bytes + count, std::size_t(size - count));
        if (n > 0)
            count += int(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

void Deliver() {
    unsigned char bytes[64];
    int count = 0;
    Drain(bytes, int(sizeof bytes), count);
    // Signals read together came together, whatever the callback of the
    // first does before the next one's turn. A delivery from inside a
    // callback (one that let the event loop run) has its own.
    // Put back however the callbacks end, an exception among them.
    struct ArrivalScope {
        std::optional<qint64> outer = std::exchange(g_arrivalMs, Clock().MonotonicMs());
        ~ArrivalScope() { g_arrivalMs = outer; }
    } arrival;
    for (int i = 0; i < count; ++i) {
        // A copy: the callback may put another in place.
        const std::function<void(int)> callback = Callback();
        if (callback)
            callback(bytes[i]);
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

void CatchTerminationSignals() { InstallHandlers(); }

bool TerminationRequested() { return g_requested != 0; }

qint64 TerminationSignalArrivalMs() { return g_arrivalMs ? *g_arrivalMs : Clock().MonotonicMs(); }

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
    if (g_pipe[0] >= 0) {
        unsigned char bytes[64];
        int count = 0;
        do
            Drain(bytes, int(sizeof bytes), count);
        while (count == int(sizeof bytes));
    }
    g_requested = 0;
}

} // namespace platform
