#include "console/states/he3_to_sys_htr_ctrl_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCHe3ToSysHtrCtrlState>({Field<&TCHe3ToSysHtrCtrlState::He3ToSysHtrCtrlMonitor>()});
} // namespace

const TCStateClass& TCHe3ToSysHtrCtrlState::Class() {
    static const TCStateClass c{501, &TCLowTempEntryState::Class()};
    return c;
}

TCHe3ToSysHtrCtrlState::TCHe3ToSysHtrCtrlState() { kLevel.Create(*this); }

TCHe3ToSysHtrCtrlState::TCHe3ToSysHtrCtrlState(TCState& theState, const TCStateClass& target)
    : TCLowTempEntryState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCHe3ToSysHtrCtrlState::~TCHe3ToSysHtrCtrlState() { kLevel.Release(*this); }

void TCHe3ToSysHtrCtrlState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCLowTempEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHe3ToSysHtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition<TCLowTempEntryState>(*this, He3ToSysHtrCtrlMonitor.get(), theEvent);
}
