/*
 * Defines the event sets, the event log names, the state identifier table and the default bodies
 * of TCState's abstract operations. The four event sets live in one static struct built on the
 * first call to any accessor, so each set can be built from those declared above it. Log names are
 * indexed by event number and their count is checked at compile time. A state's description is
 * found by binary search in the table, which is sorted by ID.
 */
#include "console/state.h"

#include <algorithm>
#include <array>
#include <iterator>

// Values outside 0..kTCEventCount-1 are dropped silently, so {-1, 500} makes an empty set.
TCEventSet::TCEventSet(std::initializer_list<int> events) {
    for (int event : events)
        if (event >= 0 && event < kTCEventCount)
            m_bits.set(event);
}

// The union of both sets, by bitwise or of their bits.
TCEventSet TCEventSet::operator+(const TCEventSet& other) const {
    TCEventSet sum;
    sum.m_bits = m_bits | other.m_bits;
    return sum;
}

namespace {

// Built once, in the order the sets depend on each other.
struct EventSets {
    // Members initialize in declaration order, so fatal must come before error, and error and
    // instructional before message. Reordering them would build a set from one not yet built.
    TCEventSet fatal{TCInitHardwareErrorEvent};
    TCEventSet error = fatal + TCEventSet{TCKYROFailureEvent,           TCPumpFailureEvent,    TCStopCircTimeOutEvent,
                                          TCHighVacuumFailureEvent,     TCHighVacuumLostEvent, TCInconsistentStateEvent,
                                          TCHe3ThermometerFailureEvent, TCHe3LeakedOutEvent,   TCHeaterOpenEvent};
    TCEventSet instructional{TCPotDidntGoEmptyEvent, TCHe3CleanningNeededEvent};
    TCEventSet message = error + instructional + TCEventSet{TCUserMessageEvent, TCProbeOutEvent};
};

// A function-local static: built once on first use, and its initialization is thread-safe in C++.
const EventSets& Sets() {
    static const EventSets sets;
    return sets;
}

// One name per event, by position: a missing name does not compile.
constexpr const char* kEventNames[] = {
    "NoEvent",
    "UserSetWarm",
    "UserSetCool",
    "SetPointTooHigh",
    "SetPointTooLow",
    "DoneCooling",
    "DoneWarming",
    "SetOnPot",
    "SetOffPot",
    "WentUnstable",
    "GotStable",
    "WithinRails",
    "ShutDown",
    "Start",
    "Test",
    "Initialize",
    "Exit",
    "KYROFailure",
    "PumpFailure",
    "PIDEnabled",
    "PIDDisabled",
    "Done",
    "PotNearEmpty",
    "PotDidntGoEmpty",
    "StopCircTimeOut",
    "TimeOut",
    "Abort",
    "HighVacuumFailure",
    "HighVacuumLost",
    "HighVacuumChamber",
    "VentedChamber",
    "StepSpeedTimeOut",
    "UserMessage",
    "InitHardwareError",
    "InconsistentState",
    "SetPumpSpeed",
    "BlockTempFailure",
    "ProbeOut",
    "He3ThermometerFailure",
    "StartPump",
    "StopPump",
    "He3LeakedOut",
    "Retrying",
    "ReInitializeBridge",
    "StartCircTimeOut",
    "PumpSpeedUnstable",
    "PumpSpeedNear",
    "PumpSpeedStable",
    "Heater Open",
    "Cleanning Needed",
    "Temperature Aborted",
    "Reset Stability",
    "USERTEMP Moving Gain pumped up",
    "USERTEMP SetPt does not move",
    "",
    "",
};
// kTCEventCount is TCOnePastLastEvent + 1, so TCOnePastLastEvent has an entry as well. The two
// empty strings belong to TCHe3ShutDownEvent and TCOnePastLastEvent.
static_assert(std::size(kEventNames) == kTCEventCount, "one log name per event");

// Entries must stay in ascending ID order for StateDescription's binary search. More initializers
// than 31 do not compile. Fewer would leave trailing {0, nullptr} entries that break the order and
// carry a null description.
constexpr std::array<TCStateIdentifier, 31> kStateIdentifiers = {{
    {0, "Starting up"},
    {100, "Checking Hardware"},
    {101, "Initialize Hardware"},
    {102, "Controlling"},
    {103, "StandBy"},
    {104, "Probe Out"},
    {105, "KYRO StandBy"},
    {106, "Helium3 StandBy"},
    {107, "Spinning down turbopump"},
    {200, "Selecting the temperature range"},
    {300, "Starting the high temperature SM"},
    {301, "Going to the high temperarute SM"},
    {302, "Going to the low temperature SM"},
    {303, "Starting the low temperature SM"},
    {400, "Controlling temperature (fast)"},
    {401, "Controlling temperature (slow)"},
    {402, "Waiting for temp. for high vacuum"},
    {403, "Starting high vacuum"},
    {404, "Waiting to achieve low temp."},
    {405, "Controlling temperature"},
    {406, "Going to the High temp. SM"},
    {500, "Temp. control using He3 heater"},
    {501, "Going to system heater control"},
    {502, "Going to He3 heater control"},
    {503, "Temp. control using system heater"},
    {600, "Circulating He3"},
    {601, "Using He4 cooling"},
    {602, "Stoping He3 circulation"},
    {603, "Starting He3 circulation"},
    {604, "Evacuating He3 Pot"},
    {605, "One shot He3 mode"},
}};

// Being noreturn lets the abstract bodies below end without a return statement.
[[noreturn]] void RaiseAbstract() { throw EAbstractError(QStringLiteral("Abstract Error")); }

} // namespace

const TCEventSet& FatalEvents() { return Sets().fatal; }
const TCEventSet& ErrorEvents() { return Sets().error; }
const TCEventSet& InstructionalEvents() { return Sets().instructional; }
const TCEventSet& MessageEvents() { return Sets().message; }

// An out-of-range value gives a null QString; the last two events give an empty one.
QString EventNames(int event) {
    if (event < 0 || event >= kTCEventCount)
        return QString();
    return QString::fromLatin1(kEventNames[event]);
}

std::span<const TCStateIdentifier> StateIdentifiers() { return kStateIdentifiers; }

// For example, 104 finds "Probe Out". 150 lands on the entry for 200, whose ID differs, so the
// answer is empty, as it is for any ID above 605.
QString StateDescription(int ID) {
    const auto it = std::lower_bound(kStateIdentifiers.begin(), kStateIdentifiers.end(), ID,
                                     [](const TCStateIdentifier& s, int id) { return s.ID < id; });
    if (it == kStateIdentifiers.end() || it->ID != ID)
        return QString();
    return QString::fromLatin1(it->Description);
}

// Walks the Parent chain from this class up to the root, comparing addresses. Two classes with the
// same ID but different objects therefore do not match.
bool TCStateClass::IsA(const TCStateClass& other) const {
    for (const TCStateClass* c = this; c; c = c->Parent)
        if (c == &other)
            return true;
    return false;
}

// Builds the path from the root down by recursion: 104 under 103 under 0 gives "0.103.104".
QString TCStateClass::Path() const {
    const QString own = QString::number(ID);
    return Parent ? Parent->Path() + QLatin1Char('.') + own : own;
}

// Each default throws EAbstractError, so a state class that leaves one unoverridden fails only
// when that operation is called.
const TCStateClass& TCState::StateClass() const { RaiseAbstract(); }
QString TCState::GetStateNumber() const { RaiseAbstract(); }
QString TCState::GetStateID() const { RaiseAbstract(); }
std::unique_ptr<TCState> TCState::EvolveState(TCEvent&) { RaiseAbstract(); }
void TCState::FinalizeUpTo(const TCStateClass&) { RaiseAbstract(); }
