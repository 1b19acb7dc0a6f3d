#include "console/states/evac_pot_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCEvacPotState>({Field<&TCEvacPotState::EvacPotMonitor>()});
} // namespace

const TCStateClass& TCEvacPotState::Class() {
    static const TCStateClass c{604, &TCHe3HtrCtrlState::Class()};
    return c;
}

TCEvacPotState::TCEvacPotState() { kLevel.Create(*this); }

TCEvacPotState::TCEvacPotState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCEvacPotState::~TCEvacPotState() { kLevel.Release(*this); }

void TCEvacPotState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCEvacPotState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition<TCHe3HtrCtrlState>(*this, EvacPotMonitor.get(), theEvent);
}
