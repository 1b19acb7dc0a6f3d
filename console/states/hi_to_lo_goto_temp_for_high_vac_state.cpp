#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCHiToLo_GotoTempForHighVacState::Class()
{
    static const TCStateClass c{402, &TCTopLevel_HiToLoState::Class()};
    return c;
}

void TCHiToLo_GotoTempForHighVacState::CreateMonitors()
{
    HiToLo_GotoTempForHighVacMonitor = std::make_unique<TCHiToLo_GotoTempFOrHighVacMonitor>();
    Register(HiToLo_GotoTempForHighVacMonitor.get());
}

TCHiToLo_GotoTempForHighVacState::TCHiToLo_GotoTempForHighVacState()
{
    CreateMonitors();
}

TCHiToLo_GotoTempForHighVacState::TCHiToLo_GotoTempForHighVacState(TCState& theState, const TCStateClass& target) : TCTopLevel_HiToLoState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCHiToLo_GotoTempForHighVacState&>(theState);
        HiToLo_GotoTempForHighVacMonitor = std::move(old.HiToLo_GotoTempForHighVacMonitor);
    } else {
        CreateMonitors();
    }
}

TCHiToLo_GotoTempForHighVacState::~TCHiToLo_GotoTempForHighVacState()
{
    Release(HiToLo_GotoTempForHighVacMonitor);
}

void TCHiToLo_GotoTempForHighVacState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(HiToLo_GotoTempForHighVacMonitor.get(), this);
    TCTopLevel_HiToLoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHiToLo_GotoTempForHighVacState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            Unfreeze();
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = HiToLo_GotoTempForHighVacMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    }
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    default:
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    }
}
