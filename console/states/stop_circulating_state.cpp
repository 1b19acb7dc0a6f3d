#include "console/states/stop_circulating_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCStopCirculatingState::Class()
{
    static const TCStateClass c{602, &TCHe3HtrCtrlState::Class()};
    return c;
}

void TCStopCirculatingState::CreateMonitors()
{
    StopCirculatingMonitor = std::make_unique<TCStopCirculatingMonitor>();
    Register(StopCirculatingMonitor.get());
}

TCStopCirculatingState::TCStopCirculatingState()
{
    CreateMonitors();
}

TCStopCirculatingState::TCStopCirculatingState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCStopCirculatingState&>(theState);
        StopCirculatingMonitor = std::move(old.StopCirculatingMonitor);
    } else {
        CreateMonitors();
    }
}

TCStopCirculatingState::~TCStopCirculatingState()
{
    Release(StopCirculatingMonitor);
}

void TCStopCirculatingState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(StopCirculatingMonitor.get(), this);
    TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCStopCirculatingState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = StopCirculatingMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCDoneEvent:
    case TCStopCircTimeOutEvent:
        Unfreeze();
        theEvent = TCDoneEvent;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    default:
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
