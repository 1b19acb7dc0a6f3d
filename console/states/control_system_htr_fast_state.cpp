#include "console/states/control_system_htr_fast_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCControlSystemHtr_FastStateMonitors> TCControlSystemHtr_FastStateMonitors::kLevel{
    {Field<&TCControlSystemHtr_FastState::ControlSystemHtr_FastMonitor>()}};

std::unique_ptr<TCState> TCControlSystemHtr_FastState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater(*this, &THe3Configuration::HighTempFastRespType, theEvent);
}
