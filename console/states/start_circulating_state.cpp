#include "console/states/start_circulating_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCStartCirculatingState::Class()
{
    static const TCStateClass c{603, &TCHe3HtrCtrlState::Class()};
    return c;
}

void TCStartCirculatingState::CreateMonitors()
{
    StartCirculatingMonitor = std::make_unique<TCStartCirculatingMonitor>();
    Register(StartCirculatingMonitor.get());
}

TCStartCirculatingState::TCStartCirculatingState()
{
    CreateMonitors();
}

TCStartCirculatingState::TCStartCirculatingState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCStartCirculatingState&>(theState);
        StartCirculatingMonitor = std::move(old.StartCirculatingMonitor);
    } else {
        CreateMonitors();
    }
}

TCStartCirculatingState::~TCStartCirculatingState()
{
    Release(StartCirculatingMonitor);
}

void TCStartCirculatingState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(StartCirculatingMonitor.get(), this);
    TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCStartCirculatingState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent) {
            Enable(ChangeSetPointMonitor.get());
            Enable(PumpMonitor.get());
            Disable(OverrideSetPointMonitor.get());
            StabilityMonitor->StopForcingEvent();
        }
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = StartCirculatingMonitor->initialtest();
        if (e == TCNoEvent) {
            // Frozen, and the pump is left alone while the pot fills.
            StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
            Disable(ChangeSetPointMonitor.get());
            Disable(PumpMonitor.get());
            Enable(OverrideSetPointMonitor.get());
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        Enable(PumpMonitor.get());
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    default:
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
