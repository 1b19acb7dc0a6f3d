#include "console/states/sys_htr_ctrl_state.h"

#include "console/states/state_support.h"
#include "console/user.h"
#include "console/he3_configuration.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCSysHtrCtrlState::Class()
{
    static const TCStateClass c{503, &TCLowTempEntryState::Class()};
    return c;
}

void TCSysHtrCtrlState::CreateMonitors()
{
    SysHtrCtrlMonitor = std::make_unique<TCSysHtrCtrlMonitor>();
    Register(SysHtrCtrlMonitor.get());
}

TCSysHtrCtrlState::TCSysHtrCtrlState()
{
    CreateMonitors();
}

TCSysHtrCtrlState::TCSysHtrCtrlState(TCState& theState, const TCStateClass& target) : TCLowTempEntryState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCSysHtrCtrlState&>(theState);
        SysHtrCtrlMonitor = std::move(old.SysHtrCtrlMonitor);
    } else {
        CreateMonitors();
    }
}

TCSysHtrCtrlState::~TCSysHtrCtrlState()
{
    Release(SysHtrCtrlMonitor);
}

void TCSysHtrCtrlState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(SysHtrCtrlMonitor.get(), this);
    TCLowTempEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCSysHtrCtrlState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Hardware().SendHTPIDSettings(Config().LowTempRespType, User().GetSetPoint());
        return TCLowTempEntryState::EvolveState(theEvent);
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = SysHtrCtrlMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCLowTempEntryState::EvolveState(theEvent);
    }
    default:
        return TCLowTempEntryState::EvolveState(theEvent);
    }
}
