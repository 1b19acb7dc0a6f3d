#include "console/states/waiting_for_hardware_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCWaitingForHardwareState>({Field<&TCWaitingForHardwareState::WaitingForHardwareMonitor>()});
} // namespace

const TCStateClass& TCWaitingForHardwareState::Class() {
    static const TCStateClass c{100, &TCRootState::Class()};
    return c;
}

TCWaitingForHardwareState::TCWaitingForHardwareState() { kLevel.Create(*this); }

TCWaitingForHardwareState::TCWaitingForHardwareState(TCState& theState, const TCStateClass& target)
    : TCRootState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCWaitingForHardwareState::~TCWaitingForHardwareState() { kLevel.Release(*this); }

void TCWaitingForHardwareState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCRootState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCWaitingForHardwareState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = WaitingForHardwareMonitor->initialtest();
        if (e == TCNoEvent || e == TCUserMessageEvent) {
            theEvent = e;
            ClearEvents();
            return nullptr;
        }
        theEvent = e;
        return TCRootState::EvolveState(theEvent);
    }
    default: return TCRootState::EvolveState(theEvent);
    }
}
