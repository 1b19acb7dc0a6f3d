#include "console/states/control_system_htr_fast_state.h"

#include "console/states/state_support.h"
#include "console/user.h"
#include "console/he3_configuration.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCControlSystemHtr_FastState::Class()
{
    static const TCStateClass c{400, &TCTopLevel_HiState::Class()};
    return c;
}

void TCControlSystemHtr_FastState::CreateMonitors()
{
    ControlSystemHtr_FastMonitor = std::make_unique<TCControlSystemHtr_FastMonitor>();
    Register(ControlSystemHtr_FastMonitor.get());
}

TCControlSystemHtr_FastState::TCControlSystemHtr_FastState()
{
    CreateMonitors();
}

TCControlSystemHtr_FastState::TCControlSystemHtr_FastState(TCState& theState, const TCStateClass& target) : TCTopLevel_HiState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCControlSystemHtr_FastState&>(theState);
        ControlSystemHtr_FastMonitor = std::move(old.ControlSystemHtr_FastMonitor);
    } else {
        CreateMonitors();
    }
}

TCControlSystemHtr_FastState::~TCControlSystemHtr_FastState()
{
    Release(ControlSystemHtr_FastMonitor);
}

void TCControlSystemHtr_FastState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(ControlSystemHtr_FastMonitor.get(), this);
    TCTopLevel_HiState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCControlSystemHtr_FastState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCUserSetWarmEvent:
    case TCUserSetCoolEvent:
        Hardware().SendHTPIDSettings(Config().HighTempFastRespType, User().GetSetPoint());
        return TCTopLevel_HiState::EvolveState(theEvent);
    case TCTestEvent:
        Poll(theEvent);
        return nullptr;
    case TCInitializeEvent: {
        const TCEvent e = ControlSystemHtr_FastMonitor->initialtest();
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
