#include "console/states/initialize_hardware_state.h"

#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCInitializeHardwareState>({Field<&TCInitializeHardwareState::InitializeHardwareMonitor>()});
} // namespace

const TCStateClass& TCInitializeHardwareState::Class() {
    static const TCStateClass c{101, &TCRootState::Class()};
    return c;
}

TCInitializeHardwareState::TCInitializeHardwareState() { kLevel.Create(*this); }

TCInitializeHardwareState::TCInitializeHardwareState(TCState& theState, const TCStateClass& target)
    : TCRootState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCInitializeHardwareState::~TCInitializeHardwareState() { kLevel.Release(*this); }

void TCInitializeHardwareState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCRootState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCInitializeHardwareState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent:
        theEvent = InitializeHardwareMonitor->initialtest();
        if (theEvent == TCNoEvent)
            ClearEvents();
        return nullptr;
    default: return TCRootState::EvolveState(theEvent);
    }
}
