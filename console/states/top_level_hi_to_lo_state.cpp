/*
 * Runs the sequence from the high range to the low range: going to temperature for high vacuum,
 * achieving high vacuum, then waiting for low temperature. Each TCDoneEvent advances one step.
 * Done in the waiting step goes to the parent level, which moves to the low range.
 */
#include "console/states/top_level_hi_to_lo_state.h"

#include "console/he3_configuration.h"
#include "console/states/hi_to_lo_achieve_hi_vac_state.h"
#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"
#include "console/states/level_handling.h"
#include "console/states/wait_for_low_temp_state.h"
#include "he3hardware/he3_base.h"

using namespace states;

// The level's monitors in the order it registers them and runs their exit
// actions, then in the order of their entry tests.
const TLevelMonitors<TCTopLevel_HiToLoStateMonitors> TCTopLevel_HiToLoStateMonitors::kLevel{
    {Field<&TCTopLevel_HiToLoState::TopLevel_HiToLoMonitor>(), Field<&TCTopLevel_HiToLoState::HiTempPumpMonitor>()},
    {Entry<&TCTopLevel_HiToLoState::HiTempPumpMonitor>(), Entry<&TCTopLevel_HiToLoState::TopLevel_HiToLoMonitor>()}};

std::unique_ptr<TCState> TCTopLevel_HiToLoState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCInitializeEvent: {
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        if (hw.ChamberStatus() == 7)
            return GoTo<TCWaitForLowTempState>(*this, theEvent);
        // Above HiToLowHighVacuumTemp or below HiToLowTransPoint the sequence goes to temperature
        // first; only a temperature between the two achieves vacuum directly. With 1.5 and 4.0, t
        // = 3 goes to achieving vacuum, while t = 1 and t = 5 go to temperature first.
        const double t = hw.GetTemperature();
        if (t > c.HiToLowHighVacuumTemp)
            return GoTo<TCHiToLo_GotoTempForHighVacState>(*this, theEvent);
        if (t >= c.HiToLowTransPoint)
            return GoTo<TCHiToLo_AchieveHiVacState>(*this, theEvent);
        return GoTo<TCHiToLo_GotoTempForHighVacState>(*this, theEvent);
    }
    case TCDoneEvent:
        if (IsA(TCHiToLo_GotoTempForHighVacState::Class()))
            return GoTo<TCHiToLo_AchieveHiVacState>(*this, theEvent);
        if (IsA(TCHiToLo_AchieveHiVacState::Class()))
            return GoTo<TCWaitForLowTempState>(*this, theEvent);
        return Super::EvolveState(theEvent);
    default: return Super::EvolveState(theEvent);
    }
}
