#include "console/states/sys_to_he3_htr_ctrl_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCSysToHe3HtrCtrlState::Class()
{
    static const TCStateClass c{502, &TCLowTempEntryState::Class()};
    return c;
}

void TCSysToHe3HtrCtrlState::CreateMonitors()
{
    SysToHe3HtrCtrlMonitor = std::make_unique<TCSysToHe3HtrCtrlMonitor>();
    Register(SysToHe3HtrCtrlMonitor.get());
}

TCSysToHe3HtrCtrlState::TCSysToHe3HtrCtrlState()
{
    CreateMonitors();
}

TCSysToHe3HtrCtrlState::TCSysToHe3HtrCtrlState(TCState& theState, const TCStateClass& target) : TCLowTempEntryState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCSysToHe3HtrCtrlState&>(theState);
        SysToHe3HtrCtrlMonitor = std::move(old.SysToHe3HtrCtrlMonitor);
    } else {
        CreateMonitors();
    }
}

TCSysToHe3HtrCtrlState::~TCSysToHe3HtrCtrlState()
{
    Release(SysToHe3HtrCtrlMonitor);
}

void TCSysToHe3HtrCtrlState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(SysToHe3HtrCtrlMonitor.get(), this);
    TCLowTempEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCSysToHe3HtrCtrlState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            Unfreeze();
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = SysToHe3HtrCtrlMonitor->initialtest();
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
