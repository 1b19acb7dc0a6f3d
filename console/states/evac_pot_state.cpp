#include "console/states/evac_pot_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCEvacPotState::Class()
{
    static const TCStateClass c{604, &TCHe3HtrCtrlState::Class()};
    return c;
}

void TCEvacPotState::CreateMonitors()
{
    EvacPotMonitor = std::make_unique<TCEvacPotMonitor>();
    Register(EvacPotMonitor.get());
}

TCEvacPotState::TCEvacPotState()
{
    CreateMonitors();
}

TCEvacPotState::TCEvacPotState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCEvacPotState&>(theState);
        EvacPotMonitor = std::move(old.EvacPotMonitor);
    } else {
        CreateMonitors();
    }
}

TCEvacPotState::~TCEvacPotState()
{
    Release(EvacPotMonitor);
}

void TCEvacPotState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(EvacPotMonitor.get(), this);
    TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCEvacPotState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            Unfreeze();
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = EvacPotMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    default:
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
