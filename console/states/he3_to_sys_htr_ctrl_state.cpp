#include "console/states/he3_to_sys_htr_ctrl_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCHe3ToSysHtrCtrlState::Class()
{
    static const TCStateClass c{501, &TCLowTempEntryState::Class()};
    return c;
}

void TCHe3ToSysHtrCtrlState::CreateMonitors()
{
    He3ToSysHtrCtrlMonitor = std::make_unique<TCHe3ToSysHtrCtrlMonitor>();
    Register(He3ToSysHtrCtrlMonitor.get());
}

TCHe3ToSysHtrCtrlState::TCHe3ToSysHtrCtrlState()
{
    CreateMonitors();
}

TCHe3ToSysHtrCtrlState::TCHe3ToSysHtrCtrlState(TCState& theState, const TCStateClass& target) : TCLowTempEntryState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCHe3ToSysHtrCtrlState&>(theState);
        He3ToSysHtrCtrlMonitor = std::move(old.He3ToSysHtrCtrlMonitor);
    } else {
        CreateMonitors();
    }
}

TCHe3ToSysHtrCtrlState::~TCHe3ToSysHtrCtrlState()
{
    Release(He3ToSysHtrCtrlMonitor);
}

void TCHe3ToSysHtrCtrlState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(He3ToSysHtrCtrlMonitor.get(), this);
    TCLowTempEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHe3ToSysHtrCtrlState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            Unfreeze();
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = He3ToSysHtrCtrlMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCLowTempEntryState::EvolveState(theEvent);
    }
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        return TCLowTempEntryState::EvolveState(theEvent);
    default:
        return TCLowTempEntryState::EvolveState(theEvent);
    }
}
