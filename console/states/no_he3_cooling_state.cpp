#include "console/states/no_he3_cooling_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCNoHe3CoolingState::Class()
{
    static const TCStateClass c{601, &TCHe3HtrCtrlState::Class()};
    return c;
}

void TCNoHe3CoolingState::CreateMonitors()
{
    NoHe3CoolingMonitor = std::make_unique<TCNoHe3CoolingMonitor>();
    Register(NoHe3CoolingMonitor.get());
}

TCNoHe3CoolingState::TCNoHe3CoolingState()
{
    CreateMonitors();
}

TCNoHe3CoolingState::TCNoHe3CoolingState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCNoHe3CoolingState&>(theState);
        NoHe3CoolingMonitor = std::move(old.NoHe3CoolingMonitor);
    } else {
        CreateMonitors();
    }
}

TCNoHe3CoolingState::~TCNoHe3CoolingState()
{
    Release(NoHe3CoolingMonitor);
}

void TCNoHe3CoolingState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(NoHe3CoolingMonitor.get(), this);
    TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCNoHe3CoolingState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = NoHe3CoolingMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    default:
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
