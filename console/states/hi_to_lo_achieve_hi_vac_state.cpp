#include "console/states/hi_to_lo_achieve_hi_vac_state.h"

#include "console/states/level_handling.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCHiToLo_AchieveHiVacStateMonitors> TCHiToLo_AchieveHiVacStateMonitors::kLevel{
    {Field<&TCHiToLo_AchieveHiVacState::HiToLo_AchieveHiVacMonitor>()}};

std::unique_ptr<TCState> TCHiToLo_AchieveHiVacState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition(*this, theEvent);
}
