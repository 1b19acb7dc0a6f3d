#pragma once
// What the console's hardware needs the session bus for, and what the
// console tells the operator when it has none, or loses it.
//
// Messages between programs travel over the session bus. On the host bus
// and on a first-generation CAN module every set point comes to the engine
// that way: the console sends it to the host controller, whose library
// hands it back as a message to the back-end's redirect window, as it does
// the host application's. Without a bus such a console would take a set
// point and never see it again, so it says at once what it lacks and takes
// none. The stand-alone simulator needs no bus: it only says in one line
// that other programs cannot reach it. The Nivora back-ends talk to the host
// application over the bus; they exist only when the host installed the
// option through it (and a lost bus is their host's failure).

#include <QString>
#include <QtGlobal>

enum class TBusNeed {
    None,            // the stand-alone simulator
    SetPoints,       // host bus, first-generation CAN: set points come back over the bus
    HostApplication, // second-generation CAN, host-coupled simulator
};

// By the console's hardware type (0..4; any other type makes the host-bus back-end).
TBusNeed BusNeedOfHardware(qint32 hardwareType);

class TSessionBusNeed {
public:
    // lack: why the process has no session bus ("" while it has one,
    // platform::SessionBusLack()); program: the console's file, for the
    // command that starts it on a bus of its own.
    TSessionBusNeed(qint32 hardwareType, const QString& lack, const QString& program);

    bool Lacking() const { return !m_lack.isEmpty(); }
    // Whether a set point given at the console can reach the engine.
    bool TakesSetPoints() const { return !Lacking() || m_need != TBusNeed::SetPoints; }

    // The line for standard error at the console's start ("" when all is well).
    QString AtStart() const;
    // The tail of the start message ("" when all is well); lines break at \r.
    QString StartMessageTail() const;
    // The answer to a set point given at the console that cannot reach the
    // engine; current: the set point that stays.
    QString SetPointRefusal(const QString& current) const;
    // A bus the console had went away: what it tells (standard error, and
    // for the back-ends whose set points it carried the log and a warning).
    QString Lost() const;
    // Whether losing the bus is worth a warning on screen and in the log.
    bool LossNeedsWarning() const { return m_need == TBusNeed::SetPoints; }

private:
    QString HowToGetOne() const;

    TBusNeed m_need;
    QString m_lack;
    QString m_program;
    QString m_hardware;
};

// The console's need as it stands: its hardware type, its bus, its file.
TSessionBusNeed ConsoleBusNeed();
