#include "console/states/one_shot_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCOneShotState::Class()
{
    static const TCStateClass c{605, &TCHe3HtrCtrlState::Class()};
    return c;
}

void TCOneShotState::CreateMonitors()
{
    PumpSpeedMonitor = std::make_unique<TCPumpSpeedMonitor>();
    EvacSupplyMonitor = std::make_unique<TCEvacSupplyMonitor>();
    OneShotMonitor = std::make_unique<TCOneShotMonitor>();
    Register(PumpSpeedMonitor.get());
    Register(OneShotMonitor.get());
    Register(EvacSupplyMonitor.get());
}

TCOneShotState::TCOneShotState()
{
    CreateMonitors();
}

TCOneShotState::TCOneShotState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCOneShotState&>(theState);
        PumpSpeedMonitor = std::move(old.PumpSpeedMonitor);
        EvacSupplyMonitor = std::move(old.EvacSupplyMonitor);
        OneShotMonitor = std::move(old.OneShotMonitor);
    } else {
        CreateMonitors();
    }
}

TCOneShotState::~TCOneShotState()
{
    Release(PumpSpeedMonitor);
    Release(EvacSupplyMonitor);
    Release(OneShotMonitor);
}

void TCOneShotState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(PumpSpeedMonitor.get(), this);
    Final(EvacSupplyMonitor.get(), this);
    Final(OneShotMonitor.get(), this);
    TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCOneShotState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Enable(EvacSupplyMonitor.get());
        EvacSupplyMonitor->reset();
        PumpSpeedMonitor->SetSpeed();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCWithinRailsEvent:
        EvacSupplyMonitor->ForceTimeOut();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        PumpSpeedMonitor->initialtest();
        const TCEvent e = OneShotMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
    case TCTimeOutEvent:
        Disable(EvacSupplyMonitor.get());
        return Consume(theEvent);
    case TCPumpSpeedUnstableEvent:
        StabilityMonitor->SetForcedEvent(TCWentUnstableEvent);
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCPumpSpeedStableEvent:
        StabilityMonitor->StopForcingEvent();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    default:
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    }
}
