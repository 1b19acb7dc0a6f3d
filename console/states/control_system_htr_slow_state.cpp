#include "console/states/control_system_htr_slow_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCControlSystemHtr_SlowStateMonitors> TCControlSystemHtr_SlowStateMonitors::kLevel{
    {Field<&TCControlSystemHtr_SlowState::ControlSystemHtr_SlowMonitor>()}};

std::unique_ptr<TCState> TCControlSystemHtr_SlowState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater(*this, &THe3Configuration::HighTempSlowRespType, theEvent);
}
