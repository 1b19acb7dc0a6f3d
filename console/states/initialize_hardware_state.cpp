#include "console/states/initialize_hardware_state.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCInitializeHardwareStateMonitors> TCInitializeHardwareStateMonitors::kLevel{
    {Field<&TCInitializeHardwareState::InitializeHardwareMonitor>()}};

std::unique_ptr<TCState> TCInitializeHardwareState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent:
        theEvent = EntryTests();
        if (theEvent == TCNoEvent)
            ClearEvents();
        return nullptr;
    default: return Super::EvolveState(theEvent);
    }
}
