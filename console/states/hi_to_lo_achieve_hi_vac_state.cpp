#include "console/states/hi_to_lo_achieve_hi_vac_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCHiToLo_AchieveHiVacState>({Field<&TCHiToLo_AchieveHiVacState::HiToLo_AchieveHiVacMonitor>()});
} // namespace

const TCStateClass& TCHiToLo_AchieveHiVacState::Class() {
    static const TCStateClass c{403, &TCTopLevel_HiToLoState::Class()};
    return c;
}

TCHiToLo_AchieveHiVacState::TCHiToLo_AchieveHiVacState() { kLevel.Create(*this); }

TCHiToLo_AchieveHiVacState::TCHiToLo_AchieveHiVacState(TCState& theState, const TCStateClass& target)
    : TCTopLevel_HiToLoState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCHiToLo_AchieveHiVacState::~TCHiToLo_AchieveHiVacState() { kLevel.Release(*this); }

void TCHiToLo_AchieveHiVacState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevel_HiToLoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHiToLo_AchieveHiVacState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition<TCTopLevel_HiToLoState>(*this, HiToLo_AchieveHiVacMonitor.get(), theEvent);
}
