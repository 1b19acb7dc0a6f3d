#include "console/states/spin_down_pump_state.h"

#include "console/state_engine.h"
#include "console/states/state_level.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCSpinDownPumpState>({Field<&TCSpinDownPumpState::SpinDownPumpMonitor>()});
} // namespace

const TCStateClass& TCSpinDownPumpState::Class() {
    static const TCStateClass c{107, &TCStandByState::Class()};
    return c;
}

TCSpinDownPumpState::TCSpinDownPumpState() { kLevel.Create(*this); }

TCSpinDownPumpState::TCSpinDownPumpState(TCState& theState, const TCStateClass& target)
    : TCStandByState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCSpinDownPumpState::~TCSpinDownPumpState() { kLevel.Release(*this); }

void TCSpinDownPumpState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCStandByState::FinalizeUpTo(NewClass);
}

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
    case TCInitializeEvent: {
        const TCEvent e = SpinDownPumpMonitor->initialtest();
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
