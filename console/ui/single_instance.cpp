#include "console/ui/single_instance.h"

#include "platform/session_bus.h"
#include "platform/window_messages.h"

#include <QDBusConnectionInterface>
#include <cstdio>

namespace {

// A console that holds the name but ends just as it is asked for its
// process id lets the name go: it is claimed again, this many times at most.
constexpr int kClaims = 3;

} // namespace

bool FindRunningConsole(qint64* runningPid) {
    if (runningPid)
        *runningPid = 0;
    const QString caption = QLatin1String(kConsoleWindowClass);
    QDBusConnection bus = platform::SessionBus();
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return true;
    const QString name = platform::CaptionBusName(caption);
    for (int claim = 0; claim < kClaims; ++claim) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = names->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid()) {
            // A bus that refuses the name: a console there has its window
            // to find, as the only sign of it.
            if (platform::FindWindowByCaption(caption).IsNull())
                return true;
            break;
        }
        if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
            return true;
        const QDBusReply<uint> pid = names->servicePid(name);
        if (pid.isValid()) {
            if (runningPid)
                *runningPid = pid.value();
            break;
        }
    }
    // The running console may not have made its window yet (it started a
    // moment before): it then shows it by itself.
    const platform::WindowHandle running = platform::FindWindowByCaption(caption);
    if (!running.IsNull())
        platform::PostMessage(running, WM_RAISE_CONSOLE, 0, 0);
    return false;
}

bool CheckSingleInstance() {
    qint64 pid = 0;
    if (FindRunningConsole(&pid))
        return true;
    const QString which = pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString();
    std::fprintf(stderr,
                 "cryostan: another console runs on this session bus%s: one console runs per session, so this "
                 "one ends.\n",
                 qPrintable(which));
    return false;
}
