#include "console/states/probe_out_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCProbeOutState::Class()
{
    static const TCStateClass c{104, &TCStandByState::Class()};
    return c;
}

void TCProbeOutState::CreateMonitors()
{
    ProbeOutMonitor = std::make_unique<TCProbeOutMonitor>();
    Register(ProbeOutMonitor.get());
}

TCProbeOutState::TCProbeOutState()
{
    CreateMonitors();
}

TCProbeOutState::TCProbeOutState(TCState& theState, const TCStateClass& target) : TCStandByState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCProbeOutState&>(theState);
        ProbeOutMonitor = std::move(old.ProbeOutMonitor);
    } else {
        CreateMonitors();
    }
}

TCProbeOutState::~TCProbeOutState()
{
    Release(ProbeOutMonitor);
}

void TCProbeOutState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(ProbeOutMonitor.get(), this);
    TCStandByState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCProbeOutState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCProbeOutEvent)
            theEvent = TCNoEvent;
        return nullptr;
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
    case TCShutDownEvent:
    case TCHe3ShutDownEvent:
        // A shut-down request stays recorded in the request box.
        return Consume(theEvent);
    case TCInitializeEvent: {
        const TCEvent e = ProbeOutMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCStandByState::EvolveState(theEvent);
    }
    default:
        return TCStandByState::EvolveState(theEvent);
    }
}
