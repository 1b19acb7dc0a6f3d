#include "console/states/hi_to_lo_achieve_hi_vac_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCHiToLo_AchieveHiVacState::Class()
{
    static const TCStateClass c{403, &TCTopLevel_HiToLoState::Class()};
    return c;
}

void TCHiToLo_AchieveHiVacState::CreateMonitors()
{
    HiToLo_AchieveHiVacMonitor = std::make_unique<TCHiToLo_AchieveHiVacMonitor>();
    Register(HiToLo_AchieveHiVacMonitor.get());
}

TCHiToLo_AchieveHiVacState::TCHiToLo_AchieveHiVacState()
{
    CreateMonitors();
}

TCHiToLo_AchieveHiVacState::TCHiToLo_AchieveHiVacState(TCState& theState, const TCStateClass& target) : TCTopLevel_HiToLoState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCHiToLo_AchieveHiVacState&>(theState);
        HiToLo_AchieveHiVacMonitor = std::move(old.HiToLo_AchieveHiVacMonitor);
    } else {
        CreateMonitors();
    }
}

TCHiToLo_AchieveHiVacState::~TCHiToLo_AchieveHiVacState()
{
    Release(HiToLo_AchieveHiVacMonitor);
}

void TCHiToLo_AchieveHiVacState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(HiToLo_AchieveHiVacMonitor.get(), this);
    TCTopLevel_HiToLoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCHiToLo_AchieveHiVacState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        if (theEvent == TCDoneEvent)
            Unfreeze();
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = HiToLo_AchieveHiVacMonitor->initialtest();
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
