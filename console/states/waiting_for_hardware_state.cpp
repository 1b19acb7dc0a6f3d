#include "console/states/waiting_for_hardware_state.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCWaitingForHardwareStateMonitors> TCWaitingForHardwareStateMonitors::kLevel{
    {Field<&TCWaitingForHardwareState::WaitingForHardwareMonitor>()}};

std::unique_ptr<TCState> TCWaitingForHardwareState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: Poll(theEvent); return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = EntryTests();
        if (e == TCNoEvent || e == TCUserMessageEvent) {
            theEvent = e;
            ClearEvents();
            return nullptr;
        }
        theEvent = e;
        return Super::EvolveState(theEvent);
    }
    default: return Super::EvolveState(theEvent);
    }
}
