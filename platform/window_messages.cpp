/*
 * Builds Windows-style message windows on the session D-Bus. Each MessageWindow enters itself in a
 * process-wide table keyed by a unique object path. It publishes a WindowBusAdaptor at that path
 * and queues for a bus name derived from its caption, while one finder object per process answers
 * caption lookups. SendMessage, PostMessage and IsWindow first decide whether a handle names this
 * process: local windows are reached through the table, and remote ones through bus method calls
 * with auto-start off. Every route ends in Dispatch, which turns exceptions from the procedure
 * into warnings.
 */
#include "platform/window_messages.h"

#include "platform/bus_call.h"
#include "platform/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

namespace {

const QString kWindowInterface = QStringLiteral("org.quelvo.Window");
const QString kFinderInterface = QStringLiteral("org.quelvo.Windows");
const QString kFinderPath = QStringLiteral("/org/quelvo/windows");

// All access goes through the mutex because sends arrive from other threads; QPointer makes an
// entry read as null once its window is destroyed.
struct LocalWindows {
    QMutex mutex;
    QHash<QString, QPointer<MessageWindow>> byPath;
    QList<QString> order; // registration order, so the first window of a caption wins
};

// A function-local static, constructed on first use.
LocalWindows& Locals() {
    static LocalWindows locals;
    return locals;
}

// The serial makes each object path unique even for windows sharing a caption; because the
// constructor pre-increments it, the first window gets 1.
std::atomic<quint64> g_serial{0};

// Gives nullptr both for an unknown path and for a window already destroyed.
MessageWindow* LocalWindowForPath(const QString& path) {
    LocalWindows& l = Locals();
    QMutexLocker lock(&l.mutex);
    return l.byPath.value(path).data();
}

// True when the handle names a window of this process.
bool IsLocal(const WindowHandle& window) {
    // Handle() gives an empty service to an unpublished window, so such a handle is treated as
    // local and in-process sends still reach it.
    if (window.Service().isEmpty())
        return true;
    const QDBusConnection bus = SessionBus();
    // Without a bus connection, no handle that carries a service can be local.
    return bus.isConnected() && window.Service() == bus.baseService();
}

WindowHandle LocalWindowByCaption(const QString& caption) {
    LocalWindows& l = Locals();
    QMutexLocker lock(&l.mutex);
    // Walking order rather than byPath makes the earliest live window win, since QHash iteration
    // order is unspecified.
    for (const QString& path : l.order) {
        MessageWindow* w = l.byPath.value(path).data();
        if (w && w->Caption() == caption)
            return w->Handle();
    }
    return WindowHandle();
}

// Counts the other live windows with this caption, so Unpublish releases the caption's bus name
// only when the last of them goes. For example, with two windows titled A, unpublishing one gives
// 1 and the name is kept.
int CaptionUsers(const QString& caption, const MessageWindow* except) {
    LocalWindows& l = Locals();
    QMutexLocker lock(&l.mutex);
    int n = 0;
    for (const auto& w : l.byPath)
        if (w && w.data() != except && w->Caption() == caption)
            ++n;
    return n;
}

} // namespace

// The bus face of one window. Commands are accepted only from the own user.
class WindowBusAdaptor : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.Window")
public:
    // The adaptor is a child of the window and is deleted with it.
    explicit WindowBusAdaptor(MessageWindow* window) : QObject(window), m_window(window) {}

public slots:
    qlonglong Send(uint msg, qlonglong wParam, qlonglong lParam) {
        // message().service() is the caller's unique name; on refusal the error reply goes back in
        // place of a normal answer.
        if (!SenderIsSameUser(connection(), message().service())) {
            sendErrorReply(QDBusError::AccessDenied,
                           QStringLiteral("Window messages are accepted from the own user only"));
            return 0;
        }
        return m_window->Dispatch(msg, wParam, lParam);
    }
    // With Q_NOREPLY no reply is sent, so a refused post can only be logged, not reported to the
    // caller.
    Q_NOREPLY void Post(uint msg, qlonglong wParam, qlonglong lParam) {
        if (!SenderIsSameUser(connection(), message().service())) {
            qWarning("Window message %u from another user ignored", msg);
            return;
        }
        m_window->Dispatch(msg, wParam, lParam);
    }
    // IsWindow calls this only to learn whether the object answers at all.
    QString Caption() { return m_window->Caption(); }

private:
    MessageWindow* m_window;
};

// Answers which window of this process carries a caption.
class WindowFinderAdaptor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.Windows")
public slots:
    // Answers "0" when no window here carries the caption, which the caller's FromText reads as a
    // null handle.
    QString FindWindow(const QString& caption) { return LocalWindowByCaption(caption).ToText(); }
};

namespace {

// One finder per process, published with the first window and freed at
// exit with the other static objects.
std::unique_ptr<WindowFinderAdaptor>& Finder() {
    static std::unique_ptr<WindowFinderAdaptor> finder;
    return finder;
}
// Makes the finder be created and registered once, even when windows are made on several threads.
std::once_flag g_finderOnce;

} // namespace

// The text is the service followed directly by the path, for example ":1.42" +
// "/org/quelvo/window/x_1". FromText splits it at the first slash, which is the path's own,
// because bus names contain none.
QString WindowHandle::ToText() const {
    if (IsNull())
        return QStringLiteral("0");
    return m_service + m_path;
}

// Trims whitespace, then splits at the first '/'; text with no slash (such as "0") or ending right
// after it yields a null handle.
WindowHandle WindowHandle::FromText(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype slash = t.indexOf(QLatin1Char('/'));
    if (slash < 0 || t.size() == slash + 1)
        return WindowHandle();
    return WindowHandle(t.left(slash), t.mid(slash));
}

// Every window with one caption maps to the same name, so the owner of that name is where a
// caption lookup is sent.
QString CaptionBusName(const QString& caption) {
    return InstanceBusName(QStringLiteral("org.quelvo.Window.") + BusNameElement(caption));
}

QString WindowObjectPath(const QString& caption, quint64 serial) {
    return QStringLiteral("/org/quelvo/window/") + BusNameElement(caption) + QLatin1Char('_') + QString::number(serial);
}

MessageWindow::MessageWindow(const QString& caption, WindowProc proc, QObject* parent)
    : QObject(parent), m_caption(caption), m_proc(std::move(proc)) {
    // The window enters the table before it is published, so a finder call arriving once the name
    // is held can already find it.
    m_path = WindowObjectPath(caption, ++g_serial);
    {
        LocalWindows& l = Locals();
        QMutexLocker lock(&l.mutex);
        l.byPath.insert(m_path, this);
        l.order.append(m_path);
    }
    Publish();
}

MessageWindow::~MessageWindow() {
    Unpublish();
    LocalWindows& l = Locals();
    QMutexLocker lock(&l.mutex);
    l.byPath.remove(m_path);
    l.order.removeAll(m_path);
}

// An unpublished window, or one with no bus, gets an empty service, which IsLocal treats as this
// process.
WindowHandle MessageWindow::Handle() const {
    const QDBusConnection bus = SessionBus();
    return WindowHandle(m_published && bus.isConnected() ? bus.baseService() : QString(), m_path);
}

// The old caption's name is released, if no other local window still uses it, before the new
// caption's name is requested.
void MessageWindow::SetCaption(const QString& caption) {
    if (caption == m_caption)
        return;
    Unpublish();
    m_caption = caption;
    Publish();
}

// Only std::exception is caught; it is logged with the caption and message number, and 0 becomes
// the result, so a throwing same-thread send still reports Ok with Result 0.
qint64 MessageWindow::Dispatch(quint32 msg, qint64 wParam, qint64 lParam) {
    // No exception crosses the event loop or the bus.
    try {
        return m_proc ? m_proc(msg, wParam, lParam) : 0;
    } catch (const std::exception& e) {
        qWarning("Window procedure of \"%s\" failed on message %u: %s", qPrintable(m_caption), msg, e.what());
        return 0;
    }
}

// Without a bus this does nothing and m_published stays false.
void MessageWindow::Publish() {
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return;
    std::call_once(g_finderOnce, [&bus] {
        Finder() = std::make_unique<WindowFinderAdaptor>();
        bus.registerObject(kFinderPath, Finder().get(), QDBusConnection::ExportAllSlots);
    });
    // The adaptor survives Unpublish, so a caption change reuses it.
    if (!m_adaptor)
        m_adaptor = new WindowBusAdaptor(this);
    // If the path cannot be registered, the window stays unpublished and requests no name.
    if (!bus.registerObject(m_path, m_adaptor, QDBusConnection::ExportAllSlots))
        return;
    m_published = true;
    QDBusConnectionInterface* iface = bus.interface();
    if (iface) {
        // With QueueService and DontAllowReplacement, a caption name already owned elsewhere is
        // waited for in the queue rather than taken over. m_ownsName is then true both for
        // ownership and for a place in the queue.
        const auto reply = iface->registerService(CaptionBusName(m_caption), QDBusConnectionInterface::QueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
        m_ownsName = reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceNotRegistered;
    }
}

void MessageWindow::Unpublish() {
    if (!m_published)
        return;
    QDBusConnection bus = SessionBus();
    bus.unregisterObject(m_path);
    // The name is held per connection, not per window, so it is released only if this window
    // requested it and no other local window shares the caption.
    if (m_ownsName && CaptionUsers(m_caption, this) == 0 && bus.interface())
        bus.interface()->unregisterService(CaptionBusName(m_caption));
    m_published = false;
    m_ownsName = false;
}

// Lets a thread blocked outside an event loop still answer bus calls. Only queued meta-calls for
// the finder and for adaptors of windows living on this thread are delivered; all other posted
// events stay queued.
void ServeWindowMessagesWithoutEventLoop() {
    // The bus hands a call to the object it is registered for as an event
    // posted to that object: only those events run.
    if (Finder())
        QCoreApplication::sendPostedEvents(Finder().get(), QEvent::MetaCall);
    QList<QPointer<MessageWindow>> windows;
    {
        LocalWindows& l = Locals();
        QMutexLocker lock(&l.mutex);
        // Copied out under the lock so that dispatching runs without holding it.
        windows = l.byPath.values();
    }
    for (const QPointer<MessageWindow>& window : windows)
        if (window && window->m_adaptor && window->thread() == QThread::currentThread())
            QCoreApplication::sendPostedEvents(window->m_adaptor, QEvent::MetaCall);
}

// A local window of that caption wins. Otherwise the finder of the process owning the caption's
// name is asked, and with no owner or no answer within timeoutMs the handle is null.
WindowHandle FindWindowByCaption(const QString& caption, int timeoutMs) {
    const WindowHandle local = LocalWindowByCaption(caption);
    if (!local.IsNull())
        return local;
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return WindowHandle();
    QDBusMessage call = QDBusMessage::createMethodCall(CaptionBusName(caption), kFinderPath, kFinderInterface,
                                                       QStringLiteral("FindWindow"));
    call << caption;
    // With auto-start off, a name nobody owns fails at once instead of starting a service.
    call.setAutoStartService(false);
    const QDBusMessage reply = CallAndWait(bus, call, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return WindowHandle();
    return WindowHandle::FromText(reply.arguments().first().toString());
}

SendResult SendMessage(const WindowHandle& window, quint32 msg, qint64 wParam, qint64 lParam, int timeoutMs) {
    SendResult result;
    if (window.IsNull()) {
        result.Error = QStringLiteral("Invalid window handle");
        return result;
    }
    if (IsLocal(window)) {
        QPointer<MessageWindow> target = LocalWindowForPath(window.Path());
        if (!target) {
            result.Error = QStringLiteral("Invalid window handle");
            return result;
        }
        // On the window's own thread the procedure runs directly; waiting for a queued call here
        // would block the very thread meant to run it.
        if (QThread::currentThread() == target->thread()) {
            result.Ok = true;
            result.Result = target->Dispatch(msg, wParam, lParam);
            return result;
        }
        // Pending is shared so that the queued lambda can still write to it after the sender has
        // timed out and returned.
        struct Pending {
            QSemaphore done;
            qint64 value = 0;
        };
        auto pending = std::make_shared<Pending>();
        MessageWindow* w = target.data();
        QMetaObject::invokeMethod(
            w,
            [w, pending, msg, wParam, lParam] {
                pending->value = w->Dispatch(msg, wParam, lParam);
                pending->done.release();
            },
            Qt::QueuedConnection);
        // The queued call is not withdrawn on a time-out: it runs later, and its value is
        // discarded.
        if (!pending->done.tryAcquire(1, timeoutMs)) {
            result.Error = QStringLiteral("The window did not answer within %1 ms").arg(timeoutMs);
            return result;
        }
        result.Ok = true;
        result.Result = pending->value;
        return result;
    }
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected()) {
        result.Error = QStringLiteral("No session bus");
        return result;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(window.Service(), window.Path(), kWindowInterface, QStringLiteral("Send"));
    call << static_cast<uint>(msg) << static_cast<qlonglong>(wParam) << static_cast<qlonglong>(lParam);
    call.setAutoStartService(false);
    const QDBusMessage reply = CallAndWait(bus, call, timeoutMs);
    // Covers an error reply or a time-out; the bus's own error text is preferred when there is
    // one.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        result.Error =
            reply.errorMessage().isEmpty() ? QStringLiteral("The window did not answer") : reply.errorMessage();
        return result;
    }
    result.Ok = true;
    result.Result = reply.arguments().first().toLongLong();
    return result;
}

// True means only that the message was queued or sent, not that it was handled.
bool PostMessage(const WindowHandle& window, quint32 msg, qint64 wParam, qint64 lParam) {
    if (window.IsNull())
        return false;
    if (IsLocal(window)) {
        MessageWindow* w = LocalWindowForPath(window.Path());
        if (!w)
            return false;
        return QMetaObject::invokeMethod(
            w, [w, msg, wParam, lParam] { w->Dispatch(msg, wParam, lParam); }, Qt::QueuedConnection);
    }
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(window.Service(), window.Path(), kWindowInterface, QStringLiteral("Post"));
    call << static_cast<uint>(msg) << static_cast<qlonglong>(wParam) << static_cast<qlonglong>(lParam);
    call.setAutoStartService(false);
    // send only queues the message, so a remote window that is missing goes unnoticed here.
    return bus.send(call);
}

// A local handle is checked against the table only; a remote one counts as a window if its Caption
// call gets any normal reply in time.
bool IsWindow(const WindowHandle& window, int timeoutMs) {
    if (window.IsNull())
        return false;
    if (IsLocal(window))
        return LocalWindowForPath(window.Path()) != nullptr;
    QDBusMessage call =
        QDBusMessage::createMethodCall(window.Service(), window.Path(), kWindowInterface, QStringLiteral("Caption"));
    call.setAutoStartService(false);
    const QDBusMessage reply = CallAndWait(SessionBus(), call, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace platform

#include "window_messages.moc"
