/*
 * Maps the console's hardware type to what it needs the session bus for, and words what the
 * operator is told when the bus is missing or lost. The constructor fixes the need, the lack
 * reason, the program path and the hardware description once. Each message method then picks its
 * wording by the need, and the missing-bus texts share HowToGetOne's advice. ConsoleBusNeed builds
 * the object from the configured hardware type, the platform's lack reason and the running
 * executable's path.
 */
#include "console/session_bus_need.h"

#include "console/state_engine.h"
#include "platform/session_bus.h"

#include <QCoreApplication>

namespace {

// Where the host controller's set points come from, as the configuration file names the hardware.
QString SetPointHardware(qint32 hardwareType) {
    // Only type 2 reads as CAN; every other type gets the host-bus text, which AtStart shows only
    // for a SetPoints need, so types 0, 3 and 4 never show it.
    return hardwareType == 2 ? QStringLiteral("a first-generation CAN module (HardwareType=CAN)")
                             : QStringLiteral("the host bus (HardwareType=GPIB)");
}

} // namespace

// For example, 0 gives None, 3 or 4 give HostApplication, and 1, 2 or an unknown value such as 7
// or -1 give SetPoints, as the host-bus back-end is built for any unknown type.
TBusNeed BusNeedOfHardware(qint32 hardwareType) {
    switch (hardwareType) {
    case 0: return TBusNeed::None;
    case 3:
    case 4: return TBusNeed::HostApplication;
    default: return TBusNeed::SetPoints;
    }
}

TSessionBusNeed::TSessionBusNeed(qint32 hardwareType, const QString& lack, const QString& program)
    : m_need(BusNeedOfHardware(hardwareType)), m_lack(lack), m_program(program),
      m_hardware(SetPointHardware(hardwareType)) {}

QString TSessionBusNeed::HowToGetOne() const {
    // A shell on the bus, not the console alone: Ctrl+C for the console
    // would end a bus that dbus-run-session ran in the same job.
    return QStringLiteral("Start the console on a session bus: scripts/run.sh starts a private one when there is "
                          "none; or start a shell on one, dbus-run-session -- bash, and %1 in it")
        .arg(m_program);
}

// A present bus gives "" for every need; only a missing one picks a text by the need.
QString TSessionBusNeed::AtStart() const {
    if (!Lacking())
        return QString();
    switch (m_need) {
    case TBusNeed::None:
        return QStringLiteral("no session bus (%1): the stand-alone simulator runs without one, but no other program "
                              "can reach this console, nor it them (a second console does not find it, it does not "
                              "see a wizard Gasvale runs, the host application cannot close it).")
            .arg(m_lack);
    case TBusNeed::SetPoints:
        return QStringLiteral("no session bus (%1): on %2 the host controller hands every set point back to the "
                              "console over the session bus, so none can reach the He3 engine: the console refuses "
                              "set points. %3.")
            .arg(m_lack, m_hardware, HowToGetOne());
    // The HostApplication text sits after the switch, so every path of the function returns a
    // string.
    case TBusNeed::HostApplication: break;
    }
    return QStringLiteral("no session bus (%1): the host application cannot reach the console. %2.")
        .arg(m_lack, HowToGetOne());
}

// The stand-alone simulator adds nothing to the start message even without a bus; its one line
// goes only to standard error through AtStart.
QString TSessionBusNeed::StartMessageTail() const {
    if (!Lacking() || m_need == TBusNeed::None)
        return QString();
    return QStringLiteral("\rNo session bus (%1): %2\r%3.")
        .arg(m_lack,
             m_need == TBusNeed::SetPoints ? QStringLiteral("no set point can reach the He3 engine.")
                                           : QStringLiteral("the host application cannot reach the console."),
             HowToGetOne());
}

// Checks neither Lacking nor the need: it words the refusal the same for any object, with the
// current set point inserted as given.
QString TSessionBusNeed::SetPointRefusal(const QString& current) const {
    return QStringLiteral("No session bus (%1): the host controller hands a set point back to the console over the "
                          "session bus, so none can reach the He3 engine. The set point stays %2. %3.")
        .arg(m_lack, current, HowToGetOne());
}

// Does not use m_lack: the bus was there before, so only the need decides the text.
QString TSessionBusNeed::Lost() const {
    switch (m_need) {
    case TBusNeed::None: return QStringLiteral("the session bus went away: no other program can reach this console.");
    case TBusNeed::SetPoints:
        return QStringLiteral("the session bus went away: set points no longer reach the He3 engine, and the console "
                              "refuses them. To give one again, shut the engine down, close the console and start "
                              "it again on a session bus (scripts/run.sh starts one).");
    case TBusNeed::HostApplication: break;
    }
    return QStringLiteral("the session bus went away: the host application can no longer reach the console.");
}

TSessionBusNeed ConsoleBusNeed() {
    return TSessionBusNeed(He3HardwareType(), platform::SessionBusLack(), QCoreApplication::applicationFilePath());
}
