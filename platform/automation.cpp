/*
 * Maps ProgIDs to bus objects through a fixed table and implements the client side of late-bound
 * automation. CreateOleObject looks up the table entry and, when the entry says so, asks a class
 * factory for a server of its own. It then introspects the object once and keeps the methods,
 * together with the unique name of the serving connection, in a shared Impl. Invoke finds a method
 * by its lower-cased name, converts each argument to the type the introspection declared and sends
 * the call to that unique name only, so a server that restarted is not reached. Release tells a
 * factory-started server that its creator is done.
 */
#include "platform/automation.h"

#include "platform/bus_call.h"
#include "platform/session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// The one table from ProgIDs to bus objects.
const ProgIdEntry kProgIds[] = {
    {QStringLiteral("ZV.TESSARO.KYRO.1"), QStringLiteral("org.quelvo.Tessaro.Kyro"), QStringLiteral("/Tessaro"),
     QStringLiteral("org.quelvo.Tessaro")},
    {QStringLiteral("ZV.TESSARO.NIVORA.1"), QStringLiteral("org.quelvo.Tessaro.Nivora"), QStringLiteral("/Tessaro"),
     QStringLiteral("org.quelvo.Tessaro")},
    {QStringLiteral("Cryostan.Option"), QStringLiteral("org.quelvo.Cryostan.Option"), QStringLiteral("/Option"),
     QStringLiteral("org.quelvo.IOption"), true},
};

// One method of the introspected interface: its name as the server spells it, and the type
// signatures of its in and out arguments in declaration order.
struct MethodInfo {
    QString Name;
    QStringList InTypes;
    QStringList OutTypes;
};

// Every failure in this file leaves through here, so callers see only EOleSysError.
[[noreturn]] void Raise(const QString& message) { throw EOleSysError(message); }

// Collects the methods of one interface from introspection XML, keyed by lower-cased name so that
// lookups ignore case; methods of other interfaces are skipped. When two methods differ only in
// case, the later one is kept.
QHash<QString, MethodInfo> ParseMethods(const QString& xml, const QString& interfaceName) {
    QHash<QString, MethodInfo> methods;
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    MethodInfo* current = nullptr;
    MethodInfo pending;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const auto attrs = reader.attributes();
            if (name == QLatin1String("interface")) {
                // Each interface element sets the flag anew, so methods of a later interface with
                // another name are not taken.
                inInterface = attrs.value(QLatin1String("name")) == interfaceName;
            } else if (inInterface && name == QLatin1String("method")) {
                pending = MethodInfo{attrs.value(QLatin1String("name")).toString(), {}, {}};
                // An arg is collected only while a method is open; args met while current is null,
                // such as those of signals, are ignored.
                current = &pending;
            } else if (inInterface && current && name == QLatin1String("arg")) {
                const QString type = attrs.value(QLatin1String("type")).toString();
                // An arg without a direction attribute counts as an in argument.
                if (attrs.value(QLatin1String("direction")) == QLatin1String("out"))
                    current->OutTypes.append(type);
                else
                    current->InTypes.append(type);
            }
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("method") && current) {
                // A method is stored only when it closes, after all its args were seen.
                methods.insert(current->Name.toLower(), *current);
                current = nullptr;
            } else if (reader.name() == QLatin1String("interface")) {
                inInterface = false;
            }
        }
    }
    return methods;
}

// Bool counts as numeric, so true reaches an integer type as 1 and a double as 1.0.
bool IsNumeric(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool: return true;
    default: return false;
    }
}

// Converts one argument to the type the method declares, as late-bound
// callers expect: numbers between numeric types (floating values rounded
// to the nearest, halves to even), numeric texts to numbers.
std::optional<QVariant> Coerce(const QVariant& value, const QString& type) {
    // An invalid QVariant fits no type, not even the types passed through unchanged at the end.
    if (!value.isValid())
        return std::nullopt;
    // Numbers convert directly; texts are trimmed first, so " 12 " reads as 12. Any other type
    // gives no value, and so do infinities and NaN.
    auto asDouble = [&value]() -> std::optional<double> {
        bool ok = false;
        double d = 0;
        if (IsNumeric(value)) {
            d = value.toDouble(&ok);
        } else if (value.typeId() == QMetaType::QString) {
            d = value.toString().trimmed().toDouble(&ok);
        }
        if (!ok || !std::isfinite(d))
            return std::nullopt;
        return d;
    };
    // Rounds to the nearest integer with the default rounding mode and rejects values outside [lo,
    // hi]: 2.5 gives 2, 3.5 gives 4, and 3e9 does not fit type i.
    auto asInteger = [&](double lo, double hi) -> std::optional<qint64> {
        const auto d = asDouble();
        if (!d)
            return std::nullopt;
        const double r = std::nearbyint(*d);
        if (r < lo || r > hi)
            return std::nullopt;
        return static_cast<qint64>(r);
    };
    if (type == QLatin1String("d")) {
        const auto d = asDouble();
        return d ? std::optional<QVariant>(QVariant(*d)) : std::nullopt;
    }
    if (type == QLatin1String("i")) {
        const auto i = asInteger(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        return i ? std::optional<QVariant>(QVariant(static_cast<int>(*i))) : std::nullopt;
    }
    if (type == QLatin1String("u")) {
        const auto i = asInteger(0, std::numeric_limits<quint32>::max());
        return i ? std::optional<QVariant>(QVariant(static_cast<uint>(*i))) : std::nullopt;
    }
    if (type == QLatin1String("x")) {
        // These bounds stay just inside the qint64 range, so the cast in asInteger is defined.
        const auto i = asInteger(-9.2e18, 9.2e18);
        return i ? std::optional<QVariant>(QVariant(static_cast<qlonglong>(*i))) : std::nullopt;
    }
    if (type == QLatin1String("t")) {
        const auto i = asInteger(0, 1.8e19);
        return i ? std::optional<QVariant>(QVariant(static_cast<qulonglong>(*i))) : std::nullopt;
    }
    // A bool passes unchanged. Any other number or numeric text becomes true unless it rounds to
    // 0, so 0.4 gives false and "2" gives true.
    if (type == QLatin1String("b")) {
        if (value.typeId() == QMetaType::Bool)
            return value;
        const auto i = asInteger(-9.2e18, 9.2e18);
        return i ? std::optional<QVariant>(QVariant(*i != 0)) : std::nullopt;
    }
    // Numbers turn into their text, so 42 becomes "42"; a value that is neither text nor numeric
    // is refused.
    if (type == QLatin1String("s")) {
        if (value.typeId() == QMetaType::QString)
            return value;
        if (IsNumeric(value))
            return QVariant(value.toString());
        return std::nullopt;
    }
    return value; // other types go as they are; the server checks them
}

} // namespace

// Shared, immutable state of a created object: copies of an AutomationObject point at the same
// Impl. Service holds the unique name rather than the well-known one, so calls cannot reach
// another server that takes the name later.
struct AutomationObject::Impl {
    QString ProgId;
    QString Service; // unique name of the serving connection
    QString Path;
    QString Interface;
    QHash<QString, MethodInfo> Methods;
    bool Factory = false;
};

// A linear, case-insensitive search of the table that answers a copy of the entry, so ProgId keeps
// the table's spelling.
std::optional<ProgIdEntry> LookupProgId(const QString& progId) {
    for (const ProgIdEntry& e : kProgIds)
        if (e.ProgId.compare(progId, Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

QString ProgIdBusName(const QString& progId) {
    const auto entry = LookupProgId(progId);
    return entry ? InstanceBusName(entry->Service) : QString();
}

QString AutomationObject::ProgId() const { return m_impl ? m_impl->ProgId : QString(); }

// The steps run in order: table lookup, bus check, an optional factory creation, introspection,
// owner resolution and method parsing. Each failure raises with the ProgID in its message.
AutomationObject CreateOleObject(const QString& progId, int timeoutMs) {
    const auto entry = LookupProgId(progId);
    if (!entry)
        Raise(QStringLiteral("Invalid class string: \"%1\"").arg(progId));
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        Raise(QStringLiteral("Server execution failed: %1 (no session bus)").arg(progId));
    const QString name = InstanceBusName(entry->Service);

    QString service; // unique name of the connection that serves the object
    if (entry->Factory) {
        // The bus starts a server for the factory name when none runs; the
        // server answers where its one object lives and gives the name up.
        QDBusMessage create =
            QDBusMessage::createMethodCall(name, QLatin1String(kClassFactoryPath),
                                           QLatin1String(kClassFactoryInterface), QStringLiteral("CreateInstance"));
        // The factory call waits at least kDefaultCreationTimeoutMs, because bus activation may
        // have to start the server first; a timeoutMs of 1000 still waits 25000.
        const QDBusMessage reply = CallAndWait(bus, create, std::max(timeoutMs, kDefaultCreationTimeoutMs));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            Raise(QStringLiteral("Server execution failed: %1 (%2)").arg(progId, reply.errorMessage()));
        service = reply.arguments().first().toString();
        // The answer must be a unique name and must come from the very connection that answered,
        // so a factory cannot point the client at another process's object.
        if (!service.startsWith(QLatin1Char(':')) || service != reply.service())
            Raise(QStringLiteral("Server execution failed: %1 (the factory answered a foreign object)").arg(progId));
    }

    // Bind to the connection that serves the name now (starting it when the
    // bus knows how), so that a restarted server is a new object.
    QDBusMessage introspect = QDBusMessage::createMethodCall(service.isEmpty() ? name : service, entry->Path,
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    // Without a factory, this call goes to the well-known name and may start the server; with a
    // factory, it goes straight to the unique name the factory returned.
    const QDBusMessage xml = CallAndWait(bus, introspect, timeoutMs);
    if (xml.type() != QDBusMessage::ReplyMessage || xml.arguments().isEmpty())
        Raise(QStringLiteral("Server execution failed: %1 (%2)").arg(progId, xml.errorMessage()));
    if (service.isEmpty()) {
        // The owner is asked only after the introspection succeeded, when a server answering under
        // the name is known to exist.
        const QDBusReply<QString> owner = bus.interface()->serviceOwner(name);
        if (!owner.isValid())
            Raise(QStringLiteral("Server execution failed: %1 (%2)").arg(progId, owner.error().message()));
        // From here on the object is tied to this unique name. Unique names are not reused, so
        // after a restart this object's calls fail rather than reach the new server.
        service = owner.value();
    }

    auto impl = std::make_shared<AutomationObject::Impl>();
    impl->ProgId = entry->ProgId;
    impl->Service = service;
    impl->Path = entry->Path;
    impl->Interface = entry->Interface;
    impl->Factory = entry->Factory;
    // The methods come from the same introspection reply; a server that lacks the entry's
    // interface yields an empty table and a raise.
    impl->Methods = ParseMethods(xml.arguments().first().toString(), entry->Interface);
    if (impl->Methods.isEmpty())
        Raise(QStringLiteral("Server execution failed: %1 (the object has no interface %2)")
                  .arg(progId, entry->Interface));
    AutomationObject object;
    object.m_impl = std::move(impl);
    return object;
}

void AutomationObject::Release() {
    if (!m_impl)
        return;
    // Only factory-started servers are told. For other objects the reference is just dropped, as
    // Clear does.
    if (m_impl->Factory) {
        QDBusConnection bus = SessionBus();
        QDBusMessage release =
            QDBusMessage::createMethodCall(m_impl->Service, QLatin1String(kClassFactoryPath),
                                           QLatin1String(kClassFactoryInterface), QStringLiteral("Release"));
        release.setAutoStartService(false);
        // No answer awaited: a server that is gone already has nothing to release.
        if (bus.isConnected())
            bus.send(release);
    }
    // The reference empties even when the bus is down or the object came from no factory.
    m_impl.reset();
}

QVariant AutomationObject::Invoke(const QString& method, QVariantList& args, int timeoutMs) const {
    if (!m_impl)
        Raise(QStringLiteral("%1: the automation variant holds no object").arg(method));
    // The lookup uses the lower-cased name, as ParseMethods stored it, so "getvalue" and
    // "GetValue" reach the same method.
    const auto it = m_impl->Methods.constFind(method.toLower());
    if (it == m_impl->Methods.constEnd())
        Raise(QStringLiteral("Unknown name: %1").arg(method));
    const MethodInfo& info = it.value();
    // The count must match exactly: there are no optional or default arguments, by-reference ones
    // included.
    if (args.size() != info.InTypes.size())
        Raise(QStringLiteral("Invalid number of parameters: %1 (%2 given, %3 expected)")
                  .arg(info.Name)
                  .arg(args.size())
                  .arg(info.InTypes.size()));

    QDBusMessage call = QDBusMessage::createMethodCall(m_impl->Service, m_impl->Path, m_impl->Interface, info.Name);
    // Auto-start is off, so a call to a server that has ended fails instead of starting anything.
    call.setAutoStartService(false);
    QVariantList wire;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Each argument is converted to its declared type; the error message counts arguments from
        // 1.
        const auto v = Coerce(args[i], info.InTypes[i]);
        if (!v)
            Raise(QStringLiteral("Type mismatch: %1, argument %2").arg(info.Name).arg(i + 1));
        wire.append(*v);
    }
    call.setArguments(wire);

    const QDBusMessage reply = CallAndWait(SessionBus(), call, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The server's own failure keeps its message; a failure of the
        // transport (server gone, no answer in time) names the method.
        if (reply.errorName() == QLatin1String(kAutomationErrorName))
            Raise(reply.errorMessage());
        Raise(QStringLiteral("%1: %2").arg(info.Name, reply.errorMessage()));
    }
    // Any other message type, neither a reply nor an error, is treated as no answer.
    if (reply.type() != QDBusMessage::ReplyMessage)
        Raise(QStringLiteral("%1: no answer from the automation server").arg(info.Name));
    const QVariantList out = reply.arguments();
    // A method without out arguments answers an invalid QVariant.
    if (out.isEmpty())
        return QVariant();
    // out[0] is the result and out[i] goes back to args[i-1]; extra values on either side are left
    // alone. With out = {r, a, b} and three args, args[0] becomes a, args[1] becomes b and args[2]
    // keeps its value.
    for (qsizetype i = 1; i < out.size() && i - 1 < args.size(); ++i)
        args[i - 1] = out[i];
    return out.first();
}

} // namespace platform
