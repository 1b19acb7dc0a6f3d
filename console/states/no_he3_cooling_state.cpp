#include "console/states/no_he3_cooling_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCNoHe3CoolingState>({Field<&TCNoHe3CoolingState::NoHe3CoolingMonitor>()});
} // namespace

const TCStateClass& TCNoHe3CoolingState::Class() {
    static const TCStateClass c{601, &TCHe3HtrCtrlState::Class()};
    return c;
}

TCNoHe3CoolingState::TCNoHe3CoolingState() { kLevel.Create(*this); }

TCNoHe3CoolingState::TCNoHe3CoolingState(TCState& theState, const TCStateClass& target)
    : TCHe3HtrCtrlState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCNoHe3CoolingState::~TCNoHe3CoolingState() { kLevel.Release(*this); }

void TCNoHe3CoolingState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCNoHe3CoolingState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = NoHe3CoolingMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    default: return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
