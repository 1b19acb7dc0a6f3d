#include "console/states/no_he3_cooling_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCNoHe3CoolingStateMonitors> TCNoHe3CoolingStateMonitors::kLevel{
    {Field<&TCNoHe3CoolingState::NoHe3CoolingMonitor>()}};

std::unique_ptr<TCState> TCNoHe3CoolingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel(*this, theEvent, ClearEvents);
    default: return Super::EvolveState(theEvent);
    }
}
