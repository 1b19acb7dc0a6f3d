/*
 * Checks the event and state vocabulary of the state engine. Each event value has a name, and the
 * fatal, error, instructional and message event sets each hold just their members. States are
 * described by id, and the base TCState's abstract operations each throw EAbstractError. Values
 * with no entry, such as -1, 999 or one past the last event, are expected to give an empty text
 * rather than fail.
 */
#include "console/state.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace {

TEST(StateVocabulary, EventNamesByValue) {
    struct Case {
        int event;
        const char* name;
    };
    // The last four cases have no name: TCHe3ShutDownEvent, the one-past-last marker, the event
    // count and -1 all come back as an empty string.
    const Case cases[] = {
        {TCNoEvent, "NoEvent"},
        {TCSetOffPotEvent, "SetOffPot"},
        {TCKYROFailureEvent, "KYROFailure"},
        {TCUserMessageEvent, "UserMessage"},
        {TCRetryEvent, "Retrying"},
        {TCReInitializeEvent, "ReInitializeBridge"},
        {TCHeaterOpenEvent, "Heater Open"},
        {TCHe3CleanningNeededEvent, "Cleanning Needed"},
        {TCMovingGainPumpedUpEvent, "USERTEMP Moving Gain pumped up"},
        {TCUserTempNotMovingEvent, "USERTEMP SetPt does not move"},
        {TCHe3ShutDownEvent, ""},
        {TCOnePastLastEvent, ""},
        {kTCEventCount, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventNames(c.event), QString::fromLatin1(c.name)) << c.event;
    // Checked when compiling: TCEvent takes a single byte.
    static_assert(sizeof(TCEvent) == 1);
}

TEST(StateVocabulary, EventSetsMatchTheirMembers) {
    // The fatal set's one member is also in the error set.
    const std::set<int> fatal = {TCInitHardwareErrorEvent};
    const std::set<int> error = {TCInitHardwareErrorEvent, TCKYROFailureEvent,           TCPumpFailureEvent,
                                 TCStopCircTimeOutEvent,   TCHighVacuumFailureEvent,     TCHighVacuumLostEvent,
                                 TCInconsistentStateEvent, TCHe3ThermometerFailureEvent, TCHe3LeakedOutEvent,
                                 TCHeaterOpenEvent};
    const std::set<int> instructional = {TCPotDidntGoEmptyEvent, TCHe3CleanningNeededEvent};
    // The message set is the union of the user message, probe out, every error event and every
    // instructional event.
    std::set<int> message = {TCUserMessageEvent, TCProbeOutEvent};
    message.insert(error.begin(), error.end());
    message.insert(instructional.begin(), instructional.end());

    // The scan covers values outside the enumeration (-2, -1, up to 300), so no stray value may
    // count as a member of any set.
    for (int event = -2; event <= 300; ++event) {
        EXPECT_EQ(FatalEvents().Contains(event), fatal.count(event) == 1) << event;
        EXPECT_EQ(ErrorEvents().Contains(event), error.count(event) == 1) << event;
        EXPECT_EQ(InstructionalEvents().Contains(event), instructional.count(event) == 1) << event;
        EXPECT_EQ(MessageEvents().Contains(event), message.count(event) == 1) << event;
    }
    // A retry is not an error, and a user message is a message without being an error.
    EXPECT_FALSE(ErrorEvents().Contains(TCRetryEvent));
    EXPECT_TRUE(MessageEvents().Contains(TCUserMessageEvent));
    EXPECT_FALSE(ErrorEvents().Contains(TCUserMessageEvent));
}

TEST(StateVocabulary, StateDescriptions) {
    struct Case {
        int id;
        const char* text;
    };
    // 108 and 999 fall between or beyond known ids and must give empty text, as must -1.
    const Case cases[] = {
        {0, "Starting up"},
        {103, "StandBy"},
        {105, "KYRO StandBy"},
        {107, "Spinning down turbopump"},
        {301, "Going to the high temperarute SM"},
        {406, "Going to the High temp. SM"},
        {602, "Stoping He3 circulation"},
        {605, "One shot He3 mode"},
        {999, ""},
        {-1, ""},
        {108, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StateDescription(c.id), QString::fromLatin1(c.text)) << c.id;

    // The lookup halves the table: a state added out of order or twice would
    // not be found by its id.
    const auto states = StateIdentifiers();
    // The table holds 31 states.
    EXPECT_EQ(states.size(), 31u);
    // With >= as the test, adjacent_find stops at the first pair that is not strictly rising, so
    // getting end() back means the ids are sorted and distinct.
    EXPECT_EQ(std::adjacent_find(states.begin(), states.end(),
                                 [](const TCStateIdentifier& a, const TCStateIdentifier& b) { return a.ID >= b.ID; }),
              states.end());
}

TEST(StateVocabulary, AbstractOperationsRaise) {
    TCState state;
    TCEvent event = TCStartEvent;
    try {
        state.GetStateID();
        // Reached only if GetStateID returns normally instead of throwing.
        FAIL() << "no exception";
    } catch (const EAbstractError& e) {
        EXPECT_EQ(e.ClassName(), QStringLiteral("EAbstractError"));
    }
    EXPECT_THROW(state.GetStateNumber(), EAbstractError);
    EXPECT_THROW(state.EvolveState(event), EAbstractError);
    const TCStateClass root{0, nullptr};
    EXPECT_THROW(state.FinalizeUpTo(root), EAbstractError);
    EXPECT_THROW(state.StateClass(), EAbstractError);
    // EvolveState threw before it could change the event it was given, so the event is still the
    // start event.
    EXPECT_EQ(event, TCStartEvent);
}

} // namespace
