#include "console/states/waiting_for_hardware_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCWaitingForHardwareState::Class()
{
    static const TCStateClass c{100, &TCRootState::Class()};
    return c;
}

void TCWaitingForHardwareState::CreateMonitors()
{
    WaitingForHardwareMonitor = std::make_unique<TCWaitingForHardwareMonitor>();
    Register(WaitingForHardwareMonitor.get());
}

TCWaitingForHardwareState::TCWaitingForHardwareState()
{
    CreateMonitors();
}

TCWaitingForHardwareState::TCWaitingForHardwareState(TCState& theState, const TCStateClass& target) : TCRootState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCWaitingForHardwareState&>(theState);
        WaitingForHardwareMonitor = std::move(old.WaitingForHardwareMonitor);
    } else {
        CreateMonitors();
    }
}

TCWaitingForHardwareState::~TCWaitingForHardwareState()
{
    Release(WaitingForHardwareMonitor);
}

void TCWaitingForHardwareState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(WaitingForHardwareMonitor.get(), this);
    TCRootState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCWaitingForHardwareState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = WaitingForHardwareMonitor->initialtest();
        if (e == TCNoEvent || e == TCUserMessageEvent) {
            theEvent = e;
            ClearEvents();
            return nullptr;
        }
        theEvent = e;
        return TCRootState::EvolveState(theEvent);
    }
    default:
        return TCRootState::EvolveState(theEvent);
    }
}
