#include "console/states/one_shot_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them, then in the order of their exit actions.
constexpr auto kLevel = LevelMonitors<TCOneShotState>(
    {Field<&TCOneShotState::PumpSpeedMonitor>(), Field<&TCOneShotState::OneShotMonitor>(),
     Field<&TCOneShotState::EvacSupplyMonitor>()},
    {Field<&TCOneShotState::PumpSpeedMonitor>(), Field<&TCOneShotState::EvacSupplyMonitor>(),
     Field<&TCOneShotState::OneShotMonitor>()});
} // namespace

const TCStateClass& TCOneShotState::Class() {
    static const TCStateClass c{605, &TCHe3HtrCtrlState::Class()};
    return c;
}

TCOneShotState::TCOneShotState() { kLevel.Create(*this); }

TCOneShotState::TCOneShotState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCOneShotState::~TCOneShotState() { kLevel.Release(*this); }

void TCOneShotState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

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
    case TCInitializeEvent: {
        PumpSpeedMonitor->initialtest();
        const TCEvent e = OneShotMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCTimeOutEvent: Disable(EvacSupplyMonitor.get()); return Consume(theEvent);
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCPumpSpeedStableEvent: StabilityMonitor->StopForcingEvent(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
