#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCHiToLo_GotoTempForHighVacStateMonitors> TCHiToLo_GotoTempForHighVacStateMonitors::kLevel{
    {Field<&TCHiToLo_GotoTempForHighVacState::HiToLo_GotoTempForHighVacMonitor>()}};

std::unique_ptr<TCState> TCHiToLo_GotoTempForHighVacState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition(*this, theEvent);
}
