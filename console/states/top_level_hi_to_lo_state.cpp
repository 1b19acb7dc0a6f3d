#include "console/states/top_level_hi_to_lo_state.h"

#include "console/he3_configuration.h"
#include "console/states/hi_to_lo_achieve_hi_vac_state.h"
#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"
#include "console/states/state_level.h"
#include "console/states/wait_for_low_temp_state.h"
#include "he3hardware/he3_base.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCTopLevel_HiToLoState>(
    {Field<&TCTopLevel_HiToLoState::TopLevel_HiToLoMonitor>(), Field<&TCTopLevel_HiToLoState::HiTempPumpMonitor>()});
} // namespace

const TCStateClass& TCTopLevel_HiToLoState::Class() {
    static const TCStateClass c{302, &TCTopLevelEntryState::Class()};
    return c;
}

TCTopLevel_HiToLoState::TCTopLevel_HiToLoState() { kLevel.Create(*this); }

TCTopLevel_HiToLoState::TCTopLevel_HiToLoState(TCState& theState, const TCStateClass& target)
    : TCTopLevelEntryState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCTopLevel_HiToLoState::~TCTopLevel_HiToLoState() { kLevel.Release(*this); }

void TCTopLevel_HiToLoState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevelEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCTopLevel_HiToLoState::EvolveState(TCEvent& theEvent) {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCInitializeEvent: {
        for (TCMonitor* m : {static_cast<TCMonitor*>(HiTempPumpMonitor.get()),
                             static_cast<TCMonitor*>(TopLevel_HiToLoMonitor.get())}) {
            const TCEvent e = m->initialtest();
            if (e != TCNoEvent) {
                theEvent = e;
                return TCTopLevelEntryState::EvolveState(theEvent);
            }
        }
        if (hw.ChamberStatus() == 7)
            return GoTo<TCWaitForLowTempState>(*this, theEvent);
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
        return TCTopLevelEntryState::EvolveState(theEvent);
    default: return TCTopLevelEntryState::EvolveState(theEvent);
    }
}
