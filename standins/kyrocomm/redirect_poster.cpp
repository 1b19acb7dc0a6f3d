/*
 * Sends a redirect message to a window as a session-bus method call that is queued, not awaited:
 * the handle text splits at its first slash into the bus name and the object path, and the message
 * with both parameters travels as the call's arguments.
 */
#include "standins/kyrocomm/redirect_poster.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace kyrocomm {

bool PostToWindow(const std::string& window, unsigned message, long long wParam, long long lParam) {
    // Without an application object the process has no event loop to carry bus traffic.
    if (!QCoreApplication::instance())
        return false;
    const QString text = QString::fromStdString(window).trimmed();
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // ":1.42/w/3" gives ":1.42" and "/w/3"; a handle with no bus name or with a bare "/" path is
    // refused.
    if (slash <= 0 || slash + 1 >= text.size())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(text.left(slash), text.mid(slash),
                                                       QStringLiteral("org.quelvo.Window"), QStringLiteral("Post"));
    call << static_cast<uint>(message) << static_cast<qlonglong>(wParam) << static_cast<qlonglong>(lParam);
    call.setAutoStartService(false);
    return bus.send(call);
}

} // namespace kyrocomm
