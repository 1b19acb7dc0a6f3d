#include "console/states/sys_to_he3_htr_ctrl_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCSysToHe3HtrCtrlState>({Field<&TCSysToHe3HtrCtrlState::SysToHe3HtrCtrlMonitor>()});
} // namespace

const TCStateClass& TCSysToHe3HtrCtrlState::Class() {
    static const TCStateClass c{502, &TCLowTempEntryState::Class()};
    return c;
}

TCSysToHe3HtrCtrlState::TCSysToHe3HtrCtrlState() { kLevel.Create(*this); }

TCSysToHe3HtrCtrlState::TCSysToHe3HtrCtrlState(TCState& theState, const TCStateClass& target)
    : TCLowTempEntryState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCSysToHe3HtrCtrlState::~TCSysToHe3HtrCtrlState() { kLevel.Release(*this); }

void TCSysToHe3HtrCtrlState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCLowTempEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCSysToHe3HtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition<TCLowTempEntryState>(*this, SysToHe3HtrCtrlMonitor.get(), theEvent);
}
