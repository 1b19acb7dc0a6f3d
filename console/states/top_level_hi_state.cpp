/*
 * Runs the high range level. After the entry tests, a chamber status of 7 picks the slow system
 * heater state and any other status the fast one. Chamber events switch between the two only when
 * the state is not already the target, and are consumed otherwise.
 */
#include "console/states/top_level_hi_state.h"

#include "console/states/control_system_htr_fast_state.h"
#include "console/states/control_system_htr_slow_state.h"
#include "console/states/level_handling.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit
// actions, then in the order of their entry tests.
const TLevelMonitors<TCTopLevel_HiStateMonitors> TCTopLevel_HiStateMonitors::kLevel{
    {Field<&TCTopLevel_HiState::TopLevel_HiMonitor>(), Field<&TCTopLevel_HiState::HiTempPumpMonitor>()},
    {Entry<&TCTopLevel_HiState::HiTempPumpMonitor>(), Entry<&TCTopLevel_HiState::TopLevel_HiMonitor>()}};

std::unique_ptr<TCState> TCTopLevel_HiState::EvolveState(TCEvent& theEvent) {
    switch (theEvent) {
    case TCInitializeEvent:
        // HiTempPumpMonitor's entry test runs before TopLevel_HiMonitor's, as the table's entry
        // list orders them. A counting answer goes to the parent level instead of choosing a
        // child.
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        if (Hardware().ChamberStatus() == 7)
            return GoTo<TCControlSystemHtr_SlowState>(*this, theEvent);
        return GoTo<TCControlSystemHtr_FastState>(*this, theEvent);
    case TCHighVacuumChamberEvent:
        if (!IsA(TCControlSystemHtr_SlowState::Class()))
            return GoTo<TCControlSystemHtr_SlowState>(*this, theEvent);
        return Consume(theEvent);
    case TCVentedChamberEvent:
        if (!IsA(TCControlSystemHtr_FastState::Class()))
            return GoTo<TCControlSystemHtr_FastState>(*this, theEvent);
        return Consume(theEvent);
    case TCHe3CleanningNeededEvent: return Consume(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
