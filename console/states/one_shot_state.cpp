#include "console/states/one_shot_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them, then in the order of their exit actions.
const TLevelMonitors<TCOneShotStateMonitors> TCOneShotStateMonitors::kLevel{
    {Field<&TCOneShotState::PumpSpeedMonitor>(), Field<&TCOneShotState::OneShotMonitor>(),
     Field<&TCOneShotState::EvacSupplyMonitor>()},
    {Field<&TCOneShotState::PumpSpeedMonitor>(), Field<&TCOneShotState::EvacSupplyMonitor>(),
     Field<&TCOneShotState::OneShotMonitor>()}};

std::unique_ptr<TCState> TCOneShotState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Enable(EvacSupplyMonitor.get());
        EvacSupplyMonitor->reset();
        PumpSpeedMonitor->SetSpeed();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCWithinRailsEvent: EvacSupplyMonitor->ForceTimeOut(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent:
        PumpSpeedMonitor->initialtest();
        return EnterLevel<TCHe3HtrCtrlState>(*this, OneShotMonitor.get(), theEvent, ClearEvents);
    case TCTimeOutEvent: Disable(EvacSupplyMonitor.get()); return Consume(theEvent);
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCPumpSpeedStableEvent: StabilityMonitor->StopForcingEvent(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
