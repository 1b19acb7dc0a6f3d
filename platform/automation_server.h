#pragma once
// The server side of factory-created automation objects (see automation.h).
//
// A server started for automation claims its ProgID's bus name and exports a
// class factory there. The factory serves exactly one creation: it makes the
// object, gives the bus name up (so the next creation starts a new server
// process) and remembers the creating connection. It reports the creator's
// release of the object (AutomationObject::Release: the client is done with
// it) apart from a creator that leaves the bus without one (killed, crashed,
// ended while it held the object): the server decides what each means. Calls
// on the object are accepted from the creator only (IsCreator); a creator of
// another user is refused at creation. A server whose own start failed refuses every
// creation with the cause (Refuse), so the creator learns it at once.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>

class QDBusServiceWatcher;

namespace platform {

class AutomationClassFactory : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.ClassFactory")
public:
    // create exports the object (at the ProgID's object path) and answers
    // false when it cannot; it runs once, at the first creation.
    // The factory lives on the given connection (the process's session bus
    // connection unless told otherwise).
    AutomationClassFactory(const QString& progId, std::function<bool()> create, QObject* parent = nullptr);
    AutomationClassFactory(const QString& progId, std::function<bool()> create, const QDBusConnection& bus,
                           QObject* parent = nullptr);
    ~AutomationClassFactory() override;

    // Exports the factory and claims the ProgID's bus name. False (with the
    // reason in Error) when the name is taken or no bus is reachable.
    bool Register();
    QString Error() const { return m_error; }

    // From now on every creation is answered with an error reply carrying
    // the cause, and no object is made.
    void Refuse(const QString& cause) { m_refusal = cause; }
    bool Refusing() const { return !m_refusal.isEmpty(); }

    bool Created() const { return !m_creator.isEmpty(); }
    QString Creator() const { return m_creator; }
    bool Released() const { return m_released; }
    // True when the message comes from the connection that created the object.
    bool IsCreator(const QDBusMessage& message) const;
    // The creator has left the bus: CreatorGone, once, unless it released
    // the object before. The factory's own watch calls it; so may a server
    // that asked the bus itself.
    void NoteCreatorGone();

signals:
    void ObjectCreated();
    void CreationRefused();
    // The creator released the object.
    void CreatorReleased();
    // The creator left the bus without releasing the object.
    void CreatorGone();

public slots:
    // Answers the unique bus name of the connection that serves the object.
    QString CreateInstance();
    // The creator is done with the object (sent without awaiting an answer).
    void Release();

private:
    QDBusConnection m_bus;
    QString m_progId;
    QString m_busName;
    std::function<bool()> m_create;
    QString m_creator;
    QString m_error;
    QString m_refusal;
    bool m_released = false;
    bool m_goneReported = false;
    QDBusServiceWatcher* m_watcher = nullptr;
};

// The D-Bus service file that lets the session bus start the server of a
// factory ProgID: "[D-BUS Service]", Name= the ProgID's bus name (with the
// instance suffix), Exec= the command line.
QString ServiceFileText(const QString& progId, const QString& execLine);
// Where the session bus of this user looks for service files:
// $XDG_DATA_HOME/dbus-1/services (~/.local/share/dbus-1/services).
QString UserServiceFolder();
QString ServiceFilePath(const QString& progId);

} // namespace platform
