#include "console/states/evac_pot_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit actions.
const TLevelMonitors<TCEvacPotStateMonitors> TCEvacPotStateMonitors::kLevel{{Field<&TCEvacPotState::EvacPotMonitor>()}};

std::unique_ptr<TCState> TCEvacPotState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition<TCHe3HtrCtrlState>(*this, EvacPotMonitor.get(), theEvent);
}
