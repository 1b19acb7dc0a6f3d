#pragma once
// Vocabulary of the console's hierarchical state machine: the abstract state
// class, the events with their log names, the event sets that decide how an
// event's operator message is shown, and the state identifiers with their
// status-line texts.

#include "platform/errors.h"

#include <QString>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

// The events, in the order the system has always had them. Their numbers are
// this program's own: the code compares events, maps them to help contexts
// and keeps them in sets by name, and nothing outside the process keeps a
// number (the diagnostics log writes an event's name, the crash record a
// state's ID). An event added to the program goes in front of
// TCHe3ShutDownEvent: the two events without a log name close the list, and
// TCOnePastLastEvent, which has no message place, stays last.
enum TCEvent : std::uint8_t {
    TCNoEvent,
    TCUserSetWarmEvent,
    TCUserSetCoolEvent,
    TCSetPointTooHighEvent,
    TCSetPointTooLowEvent,
    TCDoneCoolingEvent,
    TCDoneWarmingEvent,
    TCSetOnPotEvent,
    TCSetOffPotEvent,
    TCWentUnstableEvent,
    TCGotStableEvent,
    TCWithinRailsEvent,
    TCShutDownEvent,
    TCStartEvent,
    TCTestEvent,
    TCInitializeEvent,
    TCExitEvent,
    TCKYROFailureEvent,
    TCPumpFailureEvent,
    TCPIDEnabledEvent,
    TCPIDDisabledEvent,
    TCDoneEvent,
    TCPotNearEmptyEvent,
    TCPotDidntGoEmptyEvent,
    TCStopCircTimeOutEvent,
    TCTimeOutEvent,
    TCAbortEvent,
    TCHighVacuumFailureEvent,
    TCHighVacuumLostEvent,
    TCHighVacuumChamberEvent,
    TCVentedChamberEvent,
    TCStepSpeedTimeOutEvent,
    TCUserMessageEvent,
    TCInitHardwareErrorEvent,
    TCInconsistentStateEvent,
    TCSetPumpSpeedEvent,
    TCBlockTempFailureEvent,
    TCProbeOutEvent,
    TCHe3ThermometerFailureEvent,
    TCStartPumpEvent,
    TCStopPumpEvent,
    TCHe3LeakedOutEvent,
    TCRetryEvent,
    TCReInitializeEvent,
    TCStartCircTimeOutEvent,
    TCPumpSpeedUnstableEvent,
    TCPumpSpeedNearEvent,
    TCPumpSpeedStableEvent,
    TCHeaterOpenEvent,
    TCHe3CleanningNeededEvent,
    TCTemperatureAbortedEvent,
    TCResetStabilityEvent,
    TCMovingGainPumpedUpEvent,
    TCUserTempNotMovingEvent,
    TCHe3ShutDownEvent,
    TCOnePastLastEvent
};

constexpr int kTCEventCount = TCOnePastLastEvent + 1;
static_assert(TCHe3ShutDownEvent + 1 == TCOnePastLastEvent, "an added event goes in front of TCHe3ShutDownEvent");

// A set of events; asking about a value outside the events answers false.
class TCEventSet {
public:
    TCEventSet() = default;
    TCEventSet(std::initializer_list<int> events);
    bool Contains(int event) const { return event >= 0 && event < kTCEventCount && m_bits.test(event); }
    TCEventSet operator+(const TCEventSet& other) const;

private:
    std::bitset<kTCEventCount> m_bits;
};

// Shown as a fatal error; the engine waits for the operator's answer.
const TCEventSet& FatalEvents();
// Shown as an error.
const TCEventSet& ErrorEvents();
// Shown as an instruction to the operator.
const TCEventSet& InstructionalEvents();
// The events that carry an operator message at all.
const TCEventSet& MessageEvents();

// The name under which the diagnostics log writes an event; empty for the
// two last events and for values outside the enumeration.
QString EventNames(int event);

struct TCStateIdentifier {
    int ID;
    const char* Description;
};

// Every defined state ID with its status-line text, in ascending order.
std::span<const TCStateIdentifier> StateIdentifiers();

// The status-line text of a state ID; empty for an unknown ID.
QString StateDescription(int ID);

// A state class as the transition mechanics see it: its ID and the class of
// its parent level. Exit actions run before the successor object exists, so
// they are told the successor's class, not the object.
struct TCStateClass {
    int ID;
    const TCStateClass* Parent;
    // This class is other or one of its descendants.
    bool IsA(const TCStateClass& other) const;
    // The dotted path of IDs from the root down to this class, e.g. "0.103.104".
    QString Path() const;
};

// A state of the machine. Every level of the machine is a class derived from
// the class of its parent level; an event a class does not handle goes on to
// its parent class's EvolveState. The operations are abstract here: calling
// one that no class of the chain implements raises EAbstractError.
class TCState {
public:
    TCState() = default;
    virtual ~TCState() = default;
    TCState(const TCState&) = delete;
    TCState& operator=(const TCState&) = delete;

    // The class of the object; a state class always overrides it.
    virtual const TCStateClass& StateClass() const;
    // Whether the object is of the class or of one of its descendants.
    bool IsA(const TCStateClass& other) const { return StateClass().IsA(other); }

    // The dotted path of IDs from the root to the class, e.g. "0.103.104".
    virtual QString GetStateNumber() const;
    // The class's own ID text.
    virtual QString GetStateID() const;
    // Handles the pending event and may replace it by the next one (TCNoEvent
    // ends the pass). Answers the successor state (built from this one) on a
    // transition, or nullptr to stay.
    virtual std::unique_ptr<TCState> EvolveState(TCEvent& theEvent);
    // Runs the exit actions of this state's levels that a state of NewClass
    // does not share, from the leaf up; once per object.
    virtual void FinalizeUpTo(const TCStateClass& NewClass);
};
