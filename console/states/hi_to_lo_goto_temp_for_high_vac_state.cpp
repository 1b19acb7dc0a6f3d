#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCHiToLo_GotoTempForHighVacState>(
    {Field<&TCHiToLo_GotoTempForHighVacState::HiToLo_GotoTempForHighVacMonitor>()});
} // namespace

const TCStateClass& TCHiToLo_GotoTempForHighVacState::Class() {
    static const TCStateClass c{402, &TCTopLevel_HiToLoState::Class()};
    return c;
}

TCHiToLo_GotoTempForHighVacState::TCHiToLo_GotoTempForHighVacState() { kLevel.Create(*this); }

TCHiToLo_GotoTempForHighVacState::TCHiToLo_GotoTempForHighVacState(TCState& theState, const TCStateClass& target)
    : TCTopLevel_HiToLoState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCHiToLo_GotoTempForHighVacState::~TCHiToLo_GotoTempForHighVacState() { kLevel.Release(*this); }

void TCHiToLo_GotoTempForHighVacState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevel_HiToLoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHiToLo_GotoTempForHighVacState::EvolveState(TCEvent& theEvent) {
    return EvolveFrozenTransition<TCTopLevel_HiToLoState>(*this, HiToLo_GotoTempForHighVacMonitor.get(), theEvent);
}
