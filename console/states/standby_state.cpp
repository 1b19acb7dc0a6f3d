#include "console/states/standby_state.h"

#include "console/states/he3_standby_state.h"
#include "console/states/probe_out_state.h"
#include "console/states/spin_down_pump_state.h"
#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCStandByState::Class()
{
    static const TCStateClass c{103, &TCRootState::Class()};
    return c;
}

void TCStandByState::CreateMonitors()
{
    StandByMonitor = std::make_unique<TCStandByMonitor>();
    Register(StandByMonitor.get());
}

TCStandByState::TCStandByState()
{
    CreateMonitors();
}

TCStandByState::TCStandByState(TCState& theState, const TCStateClass& target) : TCRootState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCStandByState&>(theState);
        StandByMonitor = std::move(old.StandByMonitor);
    } else {
        CreateMonitors();
    }
}

TCStandByState::~TCStandByState()
{
    Release(StandByMonitor);
}

void TCStandByState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(StandByMonitor.get(), this);
    TCRootState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCStandByState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCInitializeEvent: {
        const TCEvent e = StandByMonitor->initialtest();
        if (e == TCProbeOutEvent)
            return GoTo<TCProbeOutState>(*this, theEvent);
        if (e == TCShutDownEvent || e == TCHe3ShutDownEvent)
            return GoTo<TCSpinDownPumpState>(*this, theEvent);
        theEvent = e;
        return TCRootState::EvolveState(theEvent);
    }
    case TCDoneEvent:
        if (IsA(TCSpinDownPumpState::Class()))
            return GoTo<TCHe3StandByState>(*this, theEvent);
        return TCRootState::EvolveState(theEvent);
    case TCHe3ShutDownEvent:
        if (IsA(TCHe3StandByState::Class()))
            return Consume(theEvent);
        return GoTo<TCSpinDownPumpState>(*this, theEvent);
    default:
        return TCRootState::EvolveState(theEvent);
    }
}
