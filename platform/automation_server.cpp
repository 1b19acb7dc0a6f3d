/*
 * Serves the bus side of factory-created automation. An AutomationClassFactory exports itself at
 * kClassFactoryPath, claims the ProgID's bus name and hands out one object to the first caller of
 * the same user. It then gives the name up, so that the bus starts a fresh process for the next
 * creator. After a creation it watches the creator and reports the creator's end once, either as a
 * release or as a departure from the bus. The free functions build the session-bus activation file
 * through which the bus starts such a server.
 */
#include "platform/automation_server.h"

#include "platform/automation.h"
#include "platform/session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QStandardPaths>

namespace platform {

AutomationClassFactory::AutomationClassFactory(const QString& progId, std::function<bool()> create, QObject* parent)
    : AutomationClassFactory(progId, std::move(create), SessionBus(), parent) {}

AutomationClassFactory::AutomationClassFactory(const QString& progId, std::function<bool()> create,
                                               const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus), m_progId(progId), m_busName(ProgIdBusName(progId)), m_create(std::move(create)) {}

// The name is given up only when no object was created, since CreateInstance already gave it up
// otherwise.
AutomationClassFactory::~AutomationClassFactory() {
    QDBusConnection bus = m_bus;
    if (bus.isConnected()) {
        bus.unregisterObject(QLatin1String(kClassFactoryPath));
        if (!Created() && !m_busName.isEmpty())
            bus.interface()->unregisterService(m_busName);
    }
}

bool AutomationClassFactory::Register() {
    const auto entry = LookupProgId(m_progId);
    if (!entry || !entry->Factory) {
        m_error = QStringLiteral("%1 is not created through a class factory").arg(m_progId);
        return false;
    }
    QDBusConnection bus = m_bus;
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no session bus");
        return false;
    }
    // The object is exported before the name is claimed, so a caller that reaches the name finds
    // the factory; a taken name undoes the export.
    if (!bus.registerObject(QLatin1String(kClassFactoryPath), this, QDBusConnection::ExportAllSlots)) {
        m_error = QStringLiteral("cannot export the class factory");
        return false;
    }
    // DontQueueService makes a taken name fail at once instead of waiting in line for it.
    const auto reply = bus.interface()->registerService(m_busName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QLatin1String(kClassFactoryPath));
        m_error = QStringLiteral("the name %1 is taken").arg(m_busName);
        return false;
    }
    return true;
}

bool AutomationClassFactory::IsCreator(const QDBusMessage& message) const {
    return Created() && message.service() == m_creator;
}

// The checks run in this order: refusal, a second creation, a caller of another user, a failing
// create callback. On any of them the error reply takes the place of the empty return value.
QString AutomationClassFactory::CreateInstance() {
    const QString sender = message().service();
    if (Refusing()) {
        sendErrorReply(QLatin1String(kAutomationErrorName), m_refusal);
        emit CreationRefused();
        return {};
    }
    if (Created()) {
        sendErrorReply(QLatin1String(kAutomationErrorName),
                       QStringLiteral("This server has created its object already"));
        return {};
    }
    if (!SenderIsSameUser(connection(), sender)) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Creations are accepted from the own user only"));
        return {};
    }
    if (!m_create || !m_create()) {
        sendErrorReply(QLatin1String(kAutomationErrorName), QStringLiteral("The object could not be created"));
        return {};
    }
    m_creator = sender;
    QDBusConnection bus = connection();
    // Watch before anything else can happen: a creator that is already gone
    // is reported at once.
    m_watcher = new QDBusServiceWatcher(sender, bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &AutomationClassFactory::NoteCreatorGone);
    // Giving the name up makes the next creation start a new server process.
    bus.interface()->unregisterService(m_busName);
    // A creator that left before the watcher existed would never be reported, so this check queues
    // the report instead.
    if (!bus.interface()->isServiceRegistered(sender).value())
        QMetaObject::invokeMethod(this, &AutomationClassFactory::NoteCreatorGone, Qt::QueuedConnection);
    emit ObjectCreated();
    // The client accepts this name only when it equals the sender of the reply, that is, this
    // connection's own unique name.
    return bus.baseService();
}

void AutomationClassFactory::Release() {
    // Only the creator's release counts, and only once.
    if (!IsCreator(message()) || m_released || m_goneReported)
        return;
    m_released = true;
    emit CreatorReleased();
}

void AutomationClassFactory::NoteCreatorGone() {
    // The bus tells of the creator's leaving after its last message, a
    // release among them.
    if (m_released || m_goneReported)
        return;
    // Together with the checks in Release, this makes CreatorReleased and CreatorGone exclude each
    // other, each firing at most once.
    m_goneReported = true;
    emit CreatorGone();
}

QString ServiceFileText(const QString& progId, const QString& execLine) {
    // An exec line of "/usr/bin/srv --automation" yields a header line, then a Name line with the
    // ProgID's bus name and an Exec line with that command, each ending in a newline.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(ProgIdBusName(progId), execLine);
}

QString UserServiceFolder() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME falls back to the home folder, so with home /home/u the
    // folder is /home/u/.local/share/dbus-1/services.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/dbus-1/services");
}

QString ServiceFilePath(const QString& progId) {
    return UserServiceFolder() + QLatin1Char('/') + ProgIdBusName(progId) + QStringLiteral(".service");
}

} // namespace platform
