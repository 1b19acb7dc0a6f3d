#include "platform/session_bus.h"

#include "platform/process_wide.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <optional>
#include <unistd.h>

namespace platform {

QDBusConnection SessionBus() { return QDBusConnection::sessionBus(); }

QString SessionBusLack() {
    const QDBusConnection bus = SessionBus();
    if (bus.isConnected())
        return QString();
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // The library's own words for an unset address speak of an X11
    // autolaunch helper the operator never asked for.
    if (address.isEmpty())
        return QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set");
    const QString error = bus.lastError().message();
    return error.isEmpty() ? QStringLiteral("the session bus %1 cannot be reached").arg(address)
                           : QStringLiteral("the session bus %1 cannot be reached: %2").arg(address, error);
}

QString BusNameElement(const QString& text) {
    static const char* hex = "0123456789ABCDEF";
    QString out = QStringLiteral("c");
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QLatin1Char('_');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    // Bus names are limited to 255 characters in all; leave room for the
    // prefix and the instance suffix.
    if (out.size() > 120)
        out =
            QStringLiteral("h") + QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Sha1).toHex());
    return out;
}

QString BusInstanceSuffix() {
    const QString raw = qEnvironmentVariable("QUELVO_DBUS_INSTANCE");
    if (raw.isEmpty())
        return QString();
    return BusNameElement(raw);
}

QString InstanceBusName(const QString& base) {
    const QString suffix = BusInstanceSuffix();
    return suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix;
}

namespace {

// The user of each unique name that called, forgotten when the name leaves
// its bus: a server that many short-lived clients call must not keep one
// entry per client for ever. One cache per connection, since each bus
// numbers its own clients.
class SenderCache : public QObject {
    Q_OBJECT
public:
    explicit SenderCache(const QDBusConnection& connection) {
        // Subscribed before the first question, so that a name that leaves
        // while it is asked about is still forgotten. The daemon sends only
        // the losses of a name: NameOwnerChanged(name, old owner, "").
        QDBusConnection bus = connection;
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                    {QString(), QString(), QLatin1String("")}, QString(), this,
                    SLOT(NameOwnerChanged(QString, QString, QString)));
    }

    std::optional<uint> Find(const QString& sender) const {
        QMutexLocker lock(&m_mutex);
        const auto it = m_known.constFind(sender);
        return it == m_known.constEnd() ? std::nullopt : std::optional<uint>(it.value());
    }
    void Insert(const QString& sender, uint uid) {
        QMutexLocker lock(&m_mutex);
        m_known.insert(sender, uid);
    }
    qsizetype Size() const {
        QMutexLocker lock(&m_mutex);
        return m_known.size();
    }
    void Clear() {
        QMutexLocker lock(&m_mutex);
        m_known.clear();
    }

private slots:
    void NameOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
        if (!newOwner.isEmpty())
            return;
        QMutexLocker lock(&m_mutex);
        m_known.remove(name);
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, uint> m_known;
};

QMutex g_cachesMutex;

// The caches live on the application's thread, whose event loop delivers
// the bus's signals; they go with the application object.
QHash<QString, QPointer<SenderCache>>& Caches();

// Back to a fresh process: the caches forget every answer (the bus is asked
// again). A peer that has left the bus is forgotten only once the bus's
// notice of it is delivered, which may be after the case that used it ended.
void ForgetKnownSenders() {
    QMutexLocker lock(&g_cachesMutex);
    for (const QPointer<SenderCache>& cache : std::as_const(Caches()))
        if (cache)
            cache->Clear();
}

QHash<QString, QPointer<SenderCache>>& Caches() {
    static QHash<QString, QPointer<SenderCache>> caches;
    static const int enrolment = detail::EnrollProcessWide(ForgetKnownSenders);
    (void)enrolment;
    return caches;
}

SenderCache* CacheOf(const QDBusConnection& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    QMutexLocker lock(&g_cachesMutex);
    QPointer<SenderCache>& cache = Caches()[connection.name()];
    if (!cache) {
        cache = new SenderCache(connection);
        if (cache->thread() != app->thread())
            cache->moveToThread(app->thread());
        cache->setParent(app);
    }
    return cache;
}

} // namespace

bool SenderIsSameUser(const QDBusConnection& connection, const QString& sender) {
    if (sender.isEmpty())
        return false;
    if (sender == connection.baseService())
        return true;
    SenderCache* cache = CacheOf(connection);
    if (cache)
        if (const std::optional<uint> uid = cache->Find(sender))
            return *uid == static_cast<uint>(::getuid());
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus)
        return false;
    const QDBusReply<uint> uid = bus->serviceUid(sender);
    if (!uid.isValid())
        return false;
    // Only unique names are cached: a well-known name can change hands.
    if (cache && sender.startsWith(QLatin1Char(':')))
        cache->Insert(sender, uid.value());
    return uid.value() == static_cast<uint>(::getuid());
}

qsizetype KnownSenderCount(const QDBusConnection& connection) {
    QMutexLocker lock(&g_cachesMutex);
    const QPointer<SenderCache> cache = Caches().value(connection.name());
    return cache ? cache->Size() : 0;
}

} // namespace platform

#include "session_bus.moc"
