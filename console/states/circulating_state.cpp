#include "console/states/circulating_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit actions.
const TLevelMonitors<TCCirculatingStateMonitors> TCCirculatingStateMonitors::kLevel{
    {Field<&TCCirculatingState::PumpSpeedMonitor>(), Field<&TCCirculatingState::CirculatingMonitor>(),
     Field<&TCCirculatingState::BlockTempMonitor>()}};

std::unique_ptr<TCState> TCCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Enable(CirculatingMonitor.get());
        CirculatingMonitor->reset();
        PumpSpeedMonitor->SetSpeed();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCWentUnstableEvent:
        Enable(CirculatingMonitor.get());
        CirculatingMonitor->reset();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCGotStableEvent:
    case TCWithinRailsEvent: Disable(CirculatingMonitor.get()); return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent:
        PumpSpeedMonitor->initialtest();
        BlockTempMonitor->initialtest();
        return EnterLevel<TCHe3HtrCtrlState>(*this, CirculatingMonitor.get(), theEvent, ClearEvents);
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCPumpSpeedStableEvent: StabilityMonitor->StopForcingEvent(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
