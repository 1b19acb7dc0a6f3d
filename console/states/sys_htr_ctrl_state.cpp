#include "console/states/sys_htr_ctrl_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit actions.
const TLevelMonitors<TCSysHtrCtrlStateMonitors> TCSysHtrCtrlStateMonitors::kLevel{
    {Field<&TCSysHtrCtrlState::SysHtrCtrlMonitor>()}};

std::unique_ptr<TCState> TCSysHtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater<TCLowTempEntryState>(*this, SysHtrCtrlMonitor.get(), &THe3Configuration::LowTempRespType,
                                                   theEvent);
}
