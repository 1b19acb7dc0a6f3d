#pragma once
// The session bus as every program of the system uses it: the connection,
// the well-known names (with the optional per-instance suffix that keeps
// concurrent test runs on one bus apart) and the check of a calling peer.

#include <QDBusConnection>
#include <QString>

namespace platform {

// The process's connection to the session bus (may be disconnected when no
// session bus is reachable; callers then report a transport failure).
QDBusConnection SessionBus();
// Why SessionBus() is not connected, in words an operator can act on: ""
// while it is; "DBUS_SESSION_BUS_ADDRESS is not set" when the environment
// names no bus (and none was found in its usual place); else the address
// that cannot be reached and what the connection answered.
QString SessionBusLack();

// $QUELVO_DBUS_INSTANCE, reduced to a valid bus-name element ("" when unset).
// Every well-known name of the system carries it, so two test processes that
// each start their own host stand-in on one bus never meet.
QString BusInstanceSuffix();
// base + "." + the suffix element, or base alone when no suffix is set.
QString InstanceBusName(const QString& base);

// Encodes any text as one valid bus-name element / object-path element:
// letters and digits stay, every other UTF-8 byte becomes _XX; the result
// starts with a letter, and a long text is replaced by a hash of it.
QString BusNameElement(const QString& text);

// True when the sending connection belongs to this process's user (asked of
// the bus daemon with GetConnectionUnixUser; answers are cached per unique
// name, which the bus never reuses, until the name leaves the bus). A sender
// the bus cannot tell is refused.
bool SenderIsSameUser(const QDBusConnection& connection, const QString& sender);
// How many senders the cache of that connection holds (tests).
qsizetype KnownSenderCount(const QDBusConnection& connection);

} // namespace platform
