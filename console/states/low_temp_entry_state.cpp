#include "console/states/low_temp_entry_state.h"

#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/he3_to_sys_htr_ctrl_state.h"
#include "console/states/sys_htr_ctrl_state.h"
#include "console/states/sys_to_he3_htr_ctrl_state.h"
#include "console/states/state_support.h"
#include "console/user.h"
#include "console/he3_configuration.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCLowTempEntryState::Class()
{
    static const TCStateClass c{405, &TCTopLevel_LoState::Class()};
    return c;
}

void TCLowTempEntryState::CreateMonitors()
{
    PumpMonitor = std::make_unique<TCPumpMonitor>();
    HighVacuumMonitor = std::make_unique<TCHighVacuumMonitor>();
    Register(PumpMonitor.get(), 5);
    Register(HighVacuumMonitor.get());
}

TCLowTempEntryState::TCLowTempEntryState()
{
    CreateMonitors();
}

TCLowTempEntryState::TCLowTempEntryState(TCState& theState, const TCStateClass& target) : TCTopLevel_LoState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCLowTempEntryState&>(theState);
        PumpMonitor = std::move(old.PumpMonitor);
        HighVacuumMonitor = std::move(old.HighVacuumMonitor);
    } else {
        CreateMonitors();
    }
}

TCLowTempEntryState::~TCLowTempEntryState()
{
    Release(PumpMonitor);
    Release(HighVacuumMonitor);
}

void TCLowTempEntryState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(PumpMonitor.get(), this);
    Final(HighVacuumMonitor.get(), this);
    TCTopLevel_LoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCLowTempEntryState::EvolveState(TCEvent& theEvent)
{
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCSetPointTooHighEvent: {
        // A set point exactly at the boundary stays in this range: the high
        // range takes only what lies above it.
        const double sp = User().GetSetPoint();
        if (sp <= c.LowToHiTransPoint && sp >= c.OffHe3HtrCtrlTransPoint && !IsA(TCSysHtrCtrlState::Class()))
            return GoTo<TCHe3ToSysHtrCtrlState>(*this, theEvent);
        return TCTopLevel_LoState::EvolveState(theEvent);
    }
    case TCUserSetCoolEvent:
    case TCSetPointTooLowEvent: {
        const double sp = User().GetSetPoint();
        if (sp <= c.OnHe3HtrCtrlTransPoint && !IsA(TCHe3HtrCtrlState::Class()))
            return GoTo<TCSysToHe3HtrCtrlState>(*this, theEvent);
        return TCTopLevel_LoState::EvolveState(theEvent);
    }
    case TCInitializeEvent: {
        for (TCMonitor* m : {static_cast<TCMonitor*>(HighVacuumMonitor.get()), static_cast<TCMonitor*>(PumpMonitor.get())}) {
            const TCEvent e = m->initialtest();
            if (e != TCNoEvent) {
                theEvent = e;
                return TCTopLevel_LoState::EvolveState(theEvent);
            }
        }
        if (hw.GetSystemUsingHe3Thermometer())
            return GoTo<TCSysHtrCtrlState>(*this, theEvent);
        if (hw.GetHe3PIDEnabled())
            return GoTo<TCHe3HtrCtrlState>(*this, theEvent);
        return GoTo<TCSysHtrCtrlState>(*this, theEvent);
    }
    case TCDoneEvent:
        if (IsA(TCHe3ToSysHtrCtrlState::Class()))
            return GoTo<TCSysHtrCtrlState>(*this, theEvent);
        if (IsA(TCSysToHe3HtrCtrlState::Class()))
            return GoTo<TCHe3HtrCtrlState>(*this, theEvent);
        return TCTopLevel_LoState::EvolveState(theEvent);
    case TCAbortEvent:
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        theEvent = TCInitializeEvent;
        if (IsA(TCSysToHe3HtrCtrlState::Class()))
            return GoTo<TCSysHtrCtrlState>(*this, theEvent);
        if (IsA(TCHe3ToSysHtrCtrlState::Class()))
            return GoTo<TCHe3HtrCtrlState>(*this, theEvent);
        return nullptr;
    default:
        return TCTopLevel_LoState::EvolveState(theEvent);
    }
}
