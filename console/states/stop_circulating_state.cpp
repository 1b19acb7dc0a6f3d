#include "console/states/stop_circulating_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCStopCirculatingStateMonitors> TCStopCirculatingStateMonitors::kLevel{
    {Field<&TCStopCirculatingState::StopCirculatingMonitor>()}};

std::unique_ptr<TCState> TCStopCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel(*this, theEvent, [this] { Freeze(); });
    case TCDoneEvent:
    case TCStopCircTimeOutEvent:
        Unfreeze();
        theEvent = TCDoneEvent;
        return Super::EvolveState(theEvent);
    case TCAbortEvent: StabilityMonitor->StopForcingEvent(); return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
