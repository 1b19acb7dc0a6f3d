#include "console/states/sys_htr_ctrl_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCSysHtrCtrlStateMonitors> TCSysHtrCtrlStateMonitors::kLevel{
    {Field<&TCSysHtrCtrlState::SysHtrCtrlMonitor>()}};

std::unique_ptr<TCState> TCSysHtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater(*this, &THe3Configuration::LowTempRespType, theEvent);
}
