#include "console/states/wait_for_low_temp_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCWaitForLowTempState>({Field<&TCWaitForLowTempState::WaitForLowTempMonitor>()});
} // namespace

const TCStateClass& TCWaitForLowTempState::Class() {
    static const TCStateClass c{404, &TCTopLevel_HiToLoState::Class()};
    return c;
}

TCWaitForLowTempState::TCWaitForLowTempState() { kLevel.Create(*this); }

TCWaitForLowTempState::TCWaitForLowTempState(TCState& theState, const TCStateClass& target)
    : TCTopLevel_HiToLoState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCWaitForLowTempState::~TCWaitForLowTempState() { kLevel.Release(*this); }

void TCWaitForLowTempState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevel_HiToLoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCWaitForLowTempState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = WaitForLowTempMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = TCNoEvent;
            return nullptr;
        }
        theEvent = e;
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    }
    case TCDoneEvent:
        StabilityMonitor->StopForcingEvent();
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    case TCAbortEvent: StabilityMonitor->StopForcingEvent(); return TCTopLevel_HiToLoState::EvolveState(theEvent);
    default: return TCTopLevel_HiToLoState::EvolveState(theEvent);
    }
}
