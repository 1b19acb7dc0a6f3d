#include "console/states/evac_pot_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCEvacPotStateMonitors> TCEvacPotStateMonitors::kLevel{{Field<&TCEvacPotState::EvacPotMonitor>()}};

std::unique_ptr<TCState> TCEvacPotState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition(*this, theEvent);
}
