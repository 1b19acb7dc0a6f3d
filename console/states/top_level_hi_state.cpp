#include "console/states/top_level_hi_state.h"

#include "console/states/control_system_htr_fast_state.h"
#include "console/states/control_system_htr_slow_state.h"
#include "console/states/state_level.h"
#include "he3hardware/he3_base.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCTopLevel_HiState>(
    {Field<&TCTopLevel_HiState::TopLevel_HiMonitor>(), Field<&TCTopLevel_HiState::HiTempPumpMonitor>()});
} // namespace

const TCStateClass& TCTopLevel_HiState::Class() {
    static const TCStateClass c{300, &TCTopLevelEntryState::Class()};
    return c;
}

TCTopLevel_HiState::TCTopLevel_HiState() { kLevel.Create(*this); }

TCTopLevel_HiState::TCTopLevel_HiState(TCState& theState, const TCStateClass& target)
    : TCTopLevelEntryState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCTopLevel_HiState::~TCTopLevel_HiState() { kLevel.Release(*this); }

void TCTopLevel_HiState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevelEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCTopLevel_HiState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCInitializeEvent: {
        for (TCMonitor* m :
             {static_cast<TCMonitor*>(HiTempPumpMonitor.get()), static_cast<TCMonitor*>(TopLevel_HiMonitor.get())}) {
            const TCEvent e = m->initialtest();
            if (e != TCNoEvent) {
                theEvent = e;
                return TCTopLevelEntryState::EvolveState(theEvent);
            }
        }
        if (Hardware().ChamberStatus() == 7)
            return GoTo<TCControlSystemHtr_SlowState>(*this, theEvent);
        return GoTo<TCControlSystemHtr_FastState>(*this, theEvent);
    }
    case TCHighVacuumChamberEvent:
        if (!IsA(TCControlSystemHtr_SlowState::Class()))
            return GoTo<TCControlSystemHtr_SlowState>(*this, theEvent);
        return Consume(theEvent);
    case TCVentedChamberEvent:
        if (!IsA(TCControlSystemHtr_FastState::Class()))
            return GoTo<TCControlSystemHtr_FastState>(*this, theEvent);
        return Consume(theEvent);
    case TCHe3CleanningNeededEvent: return Consume(theEvent);
    default: return TCTopLevelEntryState::EvolveState(theEvent);
    }
}
