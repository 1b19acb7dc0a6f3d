#include "console/states/sys_htr_ctrl_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCSysHtrCtrlState>({Field<&TCSysHtrCtrlState::SysHtrCtrlMonitor>()});
} // namespace

const TCStateClass& TCSysHtrCtrlState::Class() {
    static const TCStateClass c{503, &TCLowTempEntryState::Class()};
    return c;
}

TCSysHtrCtrlState::TCSysHtrCtrlState() { kLevel.Create(*this); }

TCSysHtrCtrlState::TCSysHtrCtrlState(TCState& theState, const TCStateClass& target)
    : TCLowTempEntryState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCSysHtrCtrlState::~TCSysHtrCtrlState() { kLevel.Release(*this); }

void TCSysHtrCtrlState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCLowTempEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCSysHtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater<TCLowTempEntryState>(*this, SysHtrCtrlMonitor.get(), &THe3Configuration::LowTempRespType,
                                                   theEvent);
}
