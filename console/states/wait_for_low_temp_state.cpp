#include "console/states/wait_for_low_temp_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCWaitForLowTempState::Class()
{
    static const TCStateClass c{404, &TCTopLevel_HiToLoState::Class()};
    return c;
}

void TCWaitForLowTempState::CreateMonitors()
{
    WaitForLowTempMonitor = std::make_unique<TCWaitForLowTempMonitor>();
    Register(WaitForLowTempMonitor.get());
}

TCWaitForLowTempState::TCWaitForLowTempState()
{
    CreateMonitors();
}

TCWaitForLowTempState::TCWaitForLowTempState(TCState& theState, const TCStateClass& target) : TCTopLevel_HiToLoState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCWaitForLowTempState&>(theState);
        WaitForLowTempMonitor = std::move(old.WaitForLowTempMonitor);
    } else {
        CreateMonitors();
    }
}

TCWaitForLowTempState::~TCWaitForLowTempState()
{
    Release(WaitForLowTempMonitor);
}

void TCWaitForLowTempState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(WaitForLowTempMonitor.get(), this);
    TCTopLevel_HiToLoState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCWaitForLowTempState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = WaitForLowTempMonitor->initialtest();
        if (e == TCNoEvent) {
            Freeze();
            theEvent = TCNoEvent;
            return nullptr;
        }
        theEvent = e;
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    }
    case TCDoneEvent:
        StabilityMonitor->StopForcingEvent();
        Enable(ChangeSetPointMonitor.get());
        Disable(OverrideSetPointMonitor.get());
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    case TCAbortEvent:
        StabilityMonitor->StopForcingEvent();
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    default:
        return TCTopLevel_HiToLoState::EvolveState(theEvent);
    }
}
