#include "console/states/control_system_htr_slow_state.h"

#include "console/states/state_support.h"
#include "console/user.h"
#include "console/he3_configuration.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCControlSystemHtr_SlowState::Class()
{
    static const TCStateClass c{401, &TCTopLevel_HiState::Class()};
    return c;
}

void TCControlSystemHtr_SlowState::CreateMonitors()
{
    ControlSystemHtr_SlowMonitor = std::make_unique<TCControlSystemHtr_SlowMonitor>();
    Register(ControlSystemHtr_SlowMonitor.get());
}

TCControlSystemHtr_SlowState::TCControlSystemHtr_SlowState()
{
    CreateMonitors();
}

TCControlSystemHtr_SlowState::TCControlSystemHtr_SlowState(TCState& theState, const TCStateClass& target) : TCTopLevel_HiState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCControlSystemHtr_SlowState&>(theState);
        ControlSystemHtr_SlowMonitor = std::move(old.ControlSystemHtr_SlowMonitor);
    } else {
        CreateMonitors();
    }
}

TCControlSystemHtr_SlowState::~TCControlSystemHtr_SlowState()
{
    Release(ControlSystemHtr_SlowMonitor);
}

void TCControlSystemHtr_SlowState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(ControlSystemHtr_SlowMonitor.get(), this);
    TCTopLevel_HiState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCControlSystemHtr_SlowState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Hardware().SendHTPIDSettings(Config().HighTempSlowRespType, User().GetSetPoint());
        return TCTopLevel_HiState::EvolveState(theEvent);
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = ControlSystemHtr_SlowMonitor->initialtest();
        if (e == TCNoEvent) {
            ClearEvents();
            theEvent = e;
            return nullptr;
        }
        theEvent = e;
        return TCTopLevel_HiState::EvolveState(theEvent);
    }
    default:
        return TCTopLevel_HiState::EvolveState(theEvent);
    }
}
