#include "platform/session_bus.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QHash>
#include <QMutex>
#include <unistd.h>

namespace platform {

QDBusConnection SessionBus() { return QDBusConnection::sessionBus(); }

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

bool SenderIsSameUser(const QDBusConnection& connection, const QString& sender) {
    if (sender.isEmpty())
        return false;
    if (sender == connection.baseService())
        return true;
    static QMutex mutex;
    static QHash<QString, uint> known;
    {
        QMutexLocker lock(&mutex);
        const auto it = known.constFind(sender);
        if (it != known.constEnd())
            return it.value() == static_cast<uint>(::getuid());
    }
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus)
        return false;
    const QDBusReply<uint> uid = bus->serviceUid(sender);
    if (!uid.isValid())
        return false;
    // Only unique names are cached: a well-known name can change hands.
    if (sender.startsWith(QLatin1Char(':'))) {
        QMutexLocker lock(&mutex);
        known.insert(sender, uid.value());
    }
    return uid.value() == static_cast<uint>(::getuid());
}

} // namespace platform
