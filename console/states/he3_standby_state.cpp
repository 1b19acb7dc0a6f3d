/*
 * Stand-by level 106 under the stand-by level: in debug mode, arriving from another class switches
 * the helium-3 engine off, and leaving re-enables error display. It polls on test events and hands
 * everything else to its parent, apart from initialise.
 */
#include "console/states/he3_standby_state.h"

#include "console/engine_cycle.h"
#include "console/error_logger.h"
#include "console/state_engine.h"
#include "console/states/state_support.h"
#include "he3hardware/he3_console_flags.h"

using namespace states;

TCHe3StandByState::TCHe3StandByState(TCState& theState, const TCStateClass& target) : TLevel(theState, target) {
    if (!theState.IsA(Class()) && DebugMode()) {
        EngineButtonCaption(QStringLiteral("Turn ON He3 Engine"));
        theHe3ConsoleFlags().He3EngineOff = true;
    }
}

void TCHe3StandByState::FinalizeUpTo(const TCStateClass& NewClass) {
    theErrorLogger().bDontShow = false;
    TLevel::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHe3StandByState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    // An initialise event ends here without entry tests, unlike the levels that use EnterLevel.
    case TCInitializeEvent: return Consume(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
