#include "console/states/initialize_hardware_state.h"

#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCInitializeHardwareState::Class()
{
    static const TCStateClass c{101, &TCRootState::Class()};
    return c;
}

void TCInitializeHardwareState::CreateMonitors()
{
    InitializeHardwareMonitor = std::make_unique<TCInitializeHardwareMonitor>();
    Register(InitializeHardwareMonitor.get());
}

TCInitializeHardwareState::TCInitializeHardwareState()
{
    CreateMonitors();
}

TCInitializeHardwareState::TCInitializeHardwareState(TCState& theState, const TCStateClass& target) : TCRootState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCInitializeHardwareState&>(theState);
        InitializeHardwareMonitor = std::move(old.InitializeHardwareMonitor);
    } else {
        CreateMonitors();
    }
}

TCInitializeHardwareState::~TCInitializeHardwareState()
{
    Release(InitializeHardwareMonitor);
}

void TCInitializeHardwareState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(InitializeHardwareMonitor.get(), this);
    TCRootState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCInitializeHardwareState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent:
        theEvent = InitializeHardwareMonitor->initialtest();
        if (theEvent == TCNoEvent)
            ClearEvents();
        return nullptr;
    default:
        return TCRootState::EvolveState(theEvent);
    }
}
