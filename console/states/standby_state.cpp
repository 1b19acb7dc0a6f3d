/*
 * Stand-by level 103 dispatches on its entry test: probe-out goes to the probe-out leaf and a
 * shut-down request to pump spin-down. When spin-down finishes it settles in helium-3 stand-by,
 * and other answers go up to the root.
 */
#include "console/states/standby_state.h"

#include "console/states/he3_standby_state.h"
#include "console/states/probe_out_state.h"
#include "console/states/spin_down_pump_state.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCStandByStateMonitors> TCStandByStateMonitors::kLevel{{Field<&TCStandByState::StandByMonitor>()}};

std::unique_ptr<TCState> TCStandByState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCInitializeEvent: {
        const TCEvent e = EntryTests();
        if (e == TCProbeOutEvent)
            return GoTo<TCProbeOutState>(*this, theEvent);
        if (e == TCShutDownEvent || e == TCHe3ShutDownEvent)
            return GoTo<TCSpinDownPumpState>(*this, theEvent);
        theEvent = e;
        return Super::EvolveState(theEvent);
    }
    case TCDoneEvent:
        if (IsA(TCSpinDownPumpState::Class()))
            return GoTo<TCHe3StandByState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    case TCHe3ShutDownEvent:
        // In helium-3 stand-by the pump has already spun down, so the request is consumed instead
        // of spinning down again.
        if (IsA(TCHe3StandByState::Class()))
            return Consume(theEvent);
        return GoTo<TCSpinDownPumpState>(*this, theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
