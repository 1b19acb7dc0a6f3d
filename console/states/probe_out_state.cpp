#include "console/states/probe_out_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCProbeOutState>({Field<&TCProbeOutState::ProbeOutMonitor>()});
} // namespace

const TCStateClass& TCProbeOutState::Class() {
    static const TCStateClass c{104, &TCStandByState::Class()};
    return c;
}

TCProbeOutState::TCProbeOutState() { kLevel.Create(*this); }

TCProbeOutState::TCProbeOutState(TCState& theState, const TCStateClass& target) : TCStandByState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCProbeOutState::~TCProbeOutState() { kLevel.Release(*this); }

void TCProbeOutState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCStandByState::FinalizeUpTo(NewClass);
}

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
    case TCInitializeEvent: {
        const TCEvent e = ProbeOutMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCStandByState::EvolveState(theEvent);
    }
    default: return TCStandByState::EvolveState(theEvent);
    }
}
