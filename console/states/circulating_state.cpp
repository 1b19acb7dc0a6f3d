#include "console/states/circulating_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCCirculatingState>({Field<&TCCirculatingState::PumpSpeedMonitor>(),
                                                           Field<&TCCirculatingState::CirculatingMonitor>(),
                                                           Field<&TCCirculatingState::BlockTempMonitor>()});
} // namespace

const TCStateClass& TCCirculatingState::Class() {
    static const TCStateClass c{600, &TCHe3HtrCtrlState::Class()};
    return c;
}

TCCirculatingState::TCCirculatingState() { kLevel.Create(*this); }

TCCirculatingState::TCCirculatingState(TCState& theState, const TCStateClass& target)
    : TCHe3HtrCtrlState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCCirculatingState::~TCCirculatingState() { kLevel.Release(*this); }

void TCCirculatingState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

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
    case TCInitializeEvent: {
        PumpSpeedMonitor->initialtest();
        BlockTempMonitor->initialtest();
        const TCEvent e = CirculatingMonitor->initialtest();
        if (e != TCNoEvent) {
            theEvent = e;
            return TCHe3HtrCtrlState::EvolveState(theEvent);
        }
        ClearEvents();
        theEvent = e;
        return nullptr;
    }
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCPumpSpeedStableEvent: StabilityMonitor->StopForcingEvent(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
