#include "console/states/one_shot_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them, then in the order of
// their exit actions, then of their entry tests: the pump speed's runs, only
// the one-shot's answer counts.
const TLevelMonitors<TCOneShotStateMonitors> TCOneShotStateMonitors::kLevel{
    {Field<&TCOneShotState::PumpSpeedMonitor>(), Field<&TCOneShotState::OneShotMonitor>(),
     Field<&TCOneShotState::EvacSupplyMonitor>()},
    {Field<&TCOneShotState::PumpSpeedMonitor>(), Field<&TCOneShotState::EvacSupplyMonitor>(),
     Field<&TCOneShotState::OneShotMonitor>()},
    {Entry<&TCOneShotState::PumpSpeedMonitor>(TEntryAnswer::NotUsed), Entry<&TCOneShotState::OneShotMonitor>()}};

std::unique_ptr<TCState> TCOneShotState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Enable(EvacSupplyMonitor.get());
        EvacSupplyMonitor->reset();
        PumpSpeedMonitor->SetSpeed();
        return Super::EvolveState(theEvent);
    case TCWithinRailsEvent: EvacSupplyMonitor->ForceTimeOut(); return Super::EvolveState(theEvent);
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel(*this, theEvent, ClearEvents);
    case TCTimeOutEvent: Disable(EvacSupplyMonitor.get()); return Consume(theEvent);
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return Super::EvolveState(theEvent);
    case TCPumpSpeedStableEvent: StabilityMonitor->StopForcingEvent(); return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
