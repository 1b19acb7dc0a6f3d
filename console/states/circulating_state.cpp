#include "console/states/circulating_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCCirculatingState::Class()
{
    static const TCStateClass c{600, &TCHe3HtrCtrlState::Class()};
    return c;
}

void TCCirculatingState::CreateMonitors()
{
    PumpSpeedMonitor = std::make_unique<TCPumpSpeedMonitor>();
    CirculatingMonitor = std::make_unique<TCCirculatingMonitor>();
    BlockTempMonitor = std::make_unique<TCBlockTempMonitor>();
    Register(PumpSpeedMonitor.get());
    Register(CirculatingMonitor.get());
    Register(BlockTempMonitor.get());
}

TCCirculatingState::TCCirculatingState()
{
    CreateMonitors();
}

TCCirculatingState::TCCirculatingState(TCState& theState, const TCStateClass& target) : TCHe3HtrCtrlState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCCirculatingState&>(theState);
        PumpSpeedMonitor = std::move(old.PumpSpeedMonitor);
        CirculatingMonitor = std::move(old.CirculatingMonitor);
        BlockTempMonitor = std::move(old.BlockTempMonitor);
    } else {
        CreateMonitors();
    }
}

TCCirculatingState::~TCCirculatingState()
{
    Release(PumpSpeedMonitor);
    Release(CirculatingMonitor);
    Release(BlockTempMonitor);
}

void TCCirculatingState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(PumpSpeedMonitor.get(), this);
    Final(CirculatingMonitor.get(), this);
    Final(BlockTempMonitor.get(), this);
    TCHe3HtrCtrlState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCCirculatingState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Enable(CirculatingMonitor.get());
        CirculatingMonitor->reset();
        PumpSpeedMonitor->SetSpeed();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCWentUnstableEvent:
        Enable(CirculatingMonitor.get());
        CirculatingMonitor->reset();
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCGotStableEvent:
    case TCWithinRailsEvent:
        Disable(CirculatingMonitor.get());
        return TCHe3HtrCtrlState::EvolveState(theEvent);
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        PumpSpeedMonitor->initialtest();
        BlockTempMonitor->initialtest();
        const TCEvent e = CirculatingMonitor->initialtest();
        if (e != TCNoEvent) {
            theEvent = e;
            return TCHe3HtrCtrlState::EvolveState(theEvent);
        }
        ClearEvents();
        theEvent = e;
        return nullptr;
    }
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
