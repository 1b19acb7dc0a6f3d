#include "console/states/control_system_htr_fast_state.h"

#include "console/states/level_handling.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel =
    LevelMonitors<TCControlSystemHtr_FastState>({Field<&TCControlSystemHtr_FastState::ControlSystemHtr_FastMonitor>()});
} // namespace

const TCStateClass& TCControlSystemHtr_FastState::Class() {
    static const TCStateClass c{400, &TCTopLevel_HiState::Class()};
    return c;
}

TCControlSystemHtr_FastState::TCControlSystemHtr_FastState() { kLevel.Create(*this); }

TCControlSystemHtr_FastState::TCControlSystemHtr_FastState(TCState& theState, const TCStateClass& target)
    : TCTopLevel_HiState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCControlSystemHtr_FastState::~TCControlSystemHtr_FastState() { kLevel.Release(*this); }

void TCControlSystemHtr_FastState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevel_HiState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCControlSystemHtr_FastState::EvolveState(TCEvent& theEvent) {
    return EvolveSystemHeater<TCTopLevel_HiState>(*this, ControlSystemHtr_FastMonitor.get(),
                                                  &THe3Configuration::HighTempFastRespType, theEvent);
}
