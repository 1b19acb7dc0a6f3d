#include "console/states/spin_down_pump_state.h"

#include "console/state_engine.h"
#include "console/states/level_handling.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCSpinDownPumpStateMonitors> TCSpinDownPumpStateMonitors::kLevel{
    {Field<&TCSpinDownPumpState::SpinDownPumpMonitor>()}};

std::unique_ptr<TCState> TCSpinDownPumpState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCTestEvent: try { Poll(theEvent);
        } catch (...) {
            // A pump that is nearly still ends the shut-down even when the
            // hardware fails; anything else is the engine's to handle.
            if (!(User().WantsToShutDown() && Hardware().GetPumpSpeed() < 20))
                throw;
            Hardware().StopPump();
            theEvent = TCDoneEvent;
        }
        if (TStateEngine* engine = theStateEngine(); engine && engine->ShutingDown())
            theEvent = TCNoEvent;
        if (theEvent == TCKYROFailureEvent)
            theEvent = TCNoEvent;
        return nullptr;
    case TCInitializeEvent: return EnterLevel(*this, theEvent, ClearEvents);
    default: return Super::EvolveState(theEvent);
    }
}
