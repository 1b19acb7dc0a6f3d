/*
 * Hooks Qt's message handler so that the display-loss warning, when it arrives on the main thread,
 * runs the registered callback and then ends the process through EndProcessWithoutDisplay.
 * OnDisplayLoss stores the callback and installs the hook once. The hook passes every message to
 * the handler that was there before.
 */
#include "widgets/display_loss.h"

#include "platform/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QThread>
#include <cstdio>
#include <unistd.h>
#include <xcb/xcb.h>

namespace ui {

namespace {

QtMessageHandler g_before = nullptr;
bool g_installed = false;

std::function<void()>& Lost() {
    static std::function<void()> lost;
    return lost;
}

void DisplayLossMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The message is forwarded first, so the warning is still logged before the process may end.
    if (g_before)
        g_before(type, context, text);
    if (type != QtWarningMsg || !IsDisplayLossReport(text))
        return;
    const QCoreApplication* app = QCoreApplication::instance();
    // Warnings from other threads, before the application exists or before a callback is set, only
    // pass through.
    if (!app || QThread::currentThread() != app->thread() || !Lost())
        return;
    Lost()();
    // Reached only if the callback returns.
    EndProcessWithoutDisplay(1);
}

} // namespace

bool IsDisplayLossReport(const QString& text) { return text.startsWith(QLatin1String("The X11 connection broke")); }

bool DisplayConnectionBroken() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* const connection = x11 ? x11->connection() : nullptr;
    return connection && xcb_connection_has_error(connection) != 0;
}

void OnDisplayLoss(std::function<void()> lost) {
    Lost() = std::move(lost);
    // A second install would make g_before point at DisplayLossMessages itself, and each message
    // would recurse without end.
    if (!g_installed)
        g_before = qInstallMessageHandler(DisplayLossMessages);
    g_installed = true;
}

void EndProcessWithoutDisplay(int exitCode) {
    const QDBusConnection bus = platform::SessionBus();
    // This blocking call waits at most 2000 ms. The bus answers only after the earlier messages,
    // so these leave first. It is skipped without a connection.
    if (bus.isConnected())
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
                 QDBus::Block, 2000);
    // _exit skips the stdio flush, so all streams are flushed here.
    std::fflush(nullptr);
    ::_exit(exitCode);
}

} // namespace ui
