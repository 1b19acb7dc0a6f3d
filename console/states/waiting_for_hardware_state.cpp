#include "console/states/waiting_for_hardware_state.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit actions.
const TLevelMonitors<TCWaitingForHardwareStateMonitors> TCWaitingForHardwareStateMonitors::kLevel{
    {Field<&TCWaitingForHardwareState::WaitingForHardwareMonitor>()}};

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
