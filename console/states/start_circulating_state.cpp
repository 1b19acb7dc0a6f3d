#include "console/states/start_circulating_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCStartCirculatingStateMonitors> TCStartCirculatingStateMonitors::kLevel{
    {Field<&TCStartCirculatingState::StartCirculatingMonitor>()}};

std::unique_ptr<TCState> TCStartCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent) {
            Enable(ChangeSetPointMonitor.get());
            Enable(PumpMonitor.get());
            Disable(OverrideSetPointMonitor.get());
            StabilityMonitor->StopForcingEvent();
        }
        return nullptr;
    case TCInitializeEvent:
        return EnterLevel(*this, theEvent, [this] {
            // Frozen, and the pump is left alone while the pot fills.
            StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
            Disable(ChangeSetPointMonitor.get());
            Disable(PumpMonitor.get());
            Enable(OverrideSetPointMonitor.get());
            ClearEvents();
        });
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        Enable(PumpMonitor.get());
        return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
