#include "console/states/sys_to_he3_htr_ctrl_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCSysToHe3HtrCtrlStateMonitors> TCSysToHe3HtrCtrlStateMonitors::kLevel{
    {Field<&TCSysToHe3HtrCtrlState::SysToHe3HtrCtrlMonitor>()}};

std::unique_ptr<TCState> TCSysToHe3HtrCtrlState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition(*this, theEvent);
}
