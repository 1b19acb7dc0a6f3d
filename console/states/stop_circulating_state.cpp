#include "console/states/stop_circulating_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit actions.
const TLevelMonitors<TCStopCirculatingStateMonitors> TCStopCirculatingStateMonitors::kLevel{
    {Field<&TCStopCirculatingState::StopCirculatingMonitor>()}};

std::unique_ptr<TCState> TCStopCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent:
        return EnterLevel<TCHe3HtrCtrlState>(*this, StopCirculatingMonitor.get(), theEvent, [this] { Freeze(); });
    case TCDoneEvent:
    case TCStopCircTimeOutEvent:
        Unfreeze();
        theEvent = TCDoneEvent;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCAbortEvent: StabilityMonitor->StopForcingEvent(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
