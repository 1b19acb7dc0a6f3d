#include "console/states/probe_out_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCProbeOutStateMonitors> TCProbeOutStateMonitors::kLevel{
    {Field<&TCProbeOutState::ProbeOutMonitor>()}};

std::unique_ptr<TCState> TCProbeOutState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCProbeOutEvent)
            theEvent = TCNoEvent;
        return nullptr;
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
    case TCShutDownEvent:
    case TCHe3ShutDownEvent:
        // A shut-down request stays recorded in the request box.
        return Consume(theEvent);
    case TCInitializeEvent: return EnterLevel(*this, theEvent, ClearEvents);
    default: return Super::EvolveState(theEvent);
    }
}
