#include "console/states/control_system_htr_slow_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCControlSystemHtr_SlowState>({Field<&TCControlSystemHtr_SlowState::ControlSystemHtr_SlowMonitor>()});
} // namespace

const TCStateClass& TCControlSystemHtr_SlowState::Class() {
    static const TCStateClass c{401, &TCTopLevel_HiState::Class()};
    return c;
}

TCControlSystemHtr_SlowState::TCControlSystemHtr_SlowState() { kLevel.Create(*this); }

TCControlSystemHtr_SlowState::TCControlSystemHtr_SlowState(TCState& theState, const TCStateClass& target)
    : TCTopLevel_HiState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCControlSystemHtr_SlowState::~TCControlSystemHtr_SlowState() { kLevel.Release(*this); }

void TCControlSystemHtr_SlowState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevel_HiState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCControlSystemHtr_SlowState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater<TCTopLevel_HiState>(*this, ControlSystemHtr_SlowMonitor.get(),
                                                  &THe3Configuration::HighTempSlowRespType, theEvent);
}
