#include "console/states/standby_state.h"

#include "console/states/he3_standby_state.h"
#include "console/states/probe_out_state.h"
#include "console/states/spin_down_pump_state.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCStandByState>({Field<&TCStandByState::StandByMonitor>()});
} // namespace

const TCStateClass& TCStandByState::Class() {
    static const TCStateClass c{103, &TCRootState::Class()};
    return c;
}

TCStandByState::TCStandByState() { kLevel.Create(*this); }

TCStandByState::TCStandByState(TCState& theState, const TCStateClass& target) : TCRootState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCStandByState::~TCStandByState() { kLevel.Release(*this); }

void TCStandByState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCRootState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCStandByState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCInitializeEvent: {
        const TCEvent e = StandByMonitor->initialtest();
        if (e == TCProbeOutEvent)
            return GoTo<TCProbeOutState>(*this, theEvent);
        if (e == TCShutDownEvent || e == TCHe3ShutDownEvent)
            return GoTo<TCSpinDownPumpState>(*this, theEvent);
        theEvent = e;
        return TCRootState::EvolveState(theEvent);
    }
    case TCDoneEvent:
        if (IsA(TCSpinDownPumpState::Class()))
            return GoTo<TCHe3StandByState>(*this, theEvent);
        return TCRootState::EvolveState(theEvent);
    case TCHe3ShutDownEvent:
        if (IsA(TCHe3StandByState::Class()))
            return Consume(theEvent);
        return GoTo<TCSpinDownPumpState>(*this, theEvent);
    default: return TCRootState::EvolveState(theEvent);
    }
}
