#include "console/states/stop_circulating_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCStopCirculatingState>({Field<&TCStopCirculatingState::StopCirculatingMonitor>()});
} // namespace

const TCStateClass& TCStopCirculatingState::Class() {
    static const TCStateClass c{602, &TCHe3HtrCtrlState::Class()};
    return c;
}

TCStopCirculatingState::TCStopCirculatingState() { kLevel.Create(*this); }

TCStopCirculatingState::TCStopCirculatingState(TCState& theState, const TCStateClass& target)
    : TCHe3HtrCtrlState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCStopCirculatingState::~TCStopCirculatingState() { kLevel.Release(*this); }

void TCStopCirculatingState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCStopCirculatingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = StopCirculatingMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCDoneEvent:
    case TCStopCircTimeOutEvent:
        Unfreeze();
        theEvent = TCDoneEvent;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCAbortEvent: StabilityMonitor->StopForcingEvent(); return TCHe3HtrCtrlState::EvolveState(theEvent);
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
