#include "console/states/he3_to_sys_htr_ctrl_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCHe3ToSysHtrCtrlStateMonitors> TCHe3ToSysHtrCtrlStateMonitors::kLevel{
    {Field<&TCHe3ToSysHtrCtrlState::He3ToSysHtrCtrlMonitor>()}};

std::unique_ptr<TCState> TCHe3ToSysHtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition(*this, theEvent);
}
