#include "console/states/circulating_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit
// actions, then in the order of their entry tests: the pump speed's and the
// block temperature's run, only the circulation's answer counts.
const TLevelMonitors<TCCirculatingStateMonitors> TCCirculatingStateMonitors::kLevel{
    {Field<&TCCirculatingState::PumpSpeedMonitor>(), Field<&TCCirculatingState::CirculatingMonitor>(),
     Field<&TCCirculatingState::BlockTempMonitor>()},
    {Entry<&TCCirculatingState::PumpSpeedMonitor>(TEntryAnswer::NotUsed),
     Entry<&TCCirculatingState::BlockTempMonitor>(TEntryAnswer::NotUsed),
     Entry<&TCCirculatingState::CirculatingMonitor>()}};

std::unique_ptr<TCState> TCCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Enable(CirculatingMonitor.get());
        CirculatingMonitor->reset();
        PumpSpeedMonitor->SetSpeed();
        return Super::EvolveState(theEvent);
    case TCWentUnstableEvent:
        Enable(CirculatingMonitor.get());
        CirculatingMonitor->reset();
        return Super::EvolveState(theEvent);
    case TCGotStableEvent:
    case TCWithinRailsEvent: Disable(CirculatingMonitor.get()); return Super::EvolveState(theEvent);
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: return EnterLevel(*this, theEvent, ClearEvents);
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return Super::EvolveState(theEvent);
    case TCPumpSpeedStableEvent: StabilityMonitor->StopForcingEvent(); return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
