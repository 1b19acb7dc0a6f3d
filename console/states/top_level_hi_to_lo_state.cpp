#include "console/states/top_level_hi_to_lo_state.h"

#include "console/states/hi_to_lo_achieve_hi_vac_state.h"
#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"
#include "console/states/wait_for_low_temp_state.h"
#include "console/states/state_support.h"
#include "console/he3_configuration.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCTopLevel_HiToLoState::Class()
{
    static const TCStateClass c{302, &TCTopLevelEntryState::Class()};
    return c;
}

void TCTopLevel_HiToLoState::CreateMonitors()
{
    HiTempPumpMonitor = std::make_unique<TCHiTempPumpMonitor>();
    TopLevel_HiToLoMonitor = std::make_unique<TCTopLevel_HiToLoMonitor>();
    Register(TopLevel_HiToLoMonitor.get());
    Register(HiTempPumpMonitor.get());
}

TCTopLevel_HiToLoState::TCTopLevel_HiToLoState()
{
    CreateMonitors();
}

TCTopLevel_HiToLoState::TCTopLevel_HiToLoState(TCState& theState, const TCStateClass& target) : TCTopLevelEntryState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCTopLevel_HiToLoState&>(theState);
        HiTempPumpMonitor = std::move(old.HiTempPumpMonitor);
        TopLevel_HiToLoMonitor = std::move(old.TopLevel_HiToLoMonitor);
    } else {
        CreateMonitors();
    }
}

TCTopLevel_HiToLoState::~TCTopLevel_HiToLoState()
{
    Release(HiTempPumpMonitor);
    Release(TopLevel_HiToLoMonitor);
}

void TCTopLevel_HiToLoState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(TopLevel_HiToLoMonitor.get(), this);
    Final(HiTempPumpMonitor.get(), this);
    TCTopLevelEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCTopLevel_HiToLoState::EvolveState(TCEvent& theEvent)
{
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCInitializeEvent: {
        for (TCMonitor* m : {static_cast<TCMonitor*>(HiTempPumpMonitor.get()), static_cast<TCMonitor*>(TopLevel_HiToLoMonitor.get())}) {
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
    default:
        return TCTopLevelEntryState::EvolveState(theEvent);
    }
}
