#include "console/states/top_level_hi_state.h"

#include "console/states/control_system_htr_fast_state.h"
#include "console/states/control_system_htr_slow_state.h"
#include "console/states/state_support.h"
#include "he3hardware/he3_base.h"

using namespace states;

const TCStateClass& TCTopLevel_HiState::Class()
{
    static const TCStateClass c{300, &TCTopLevelEntryState::Class()};
    return c;
}

void TCTopLevel_HiState::CreateMonitors()
{
    HiTempPumpMonitor = std::make_unique<TCHiTempPumpMonitor>();
    TopLevel_HiMonitor = std::make_unique<TCTopLevel_HiMonitor>();
    Register(TopLevel_HiMonitor.get());
    Register(HiTempPumpMonitor.get());
}

TCTopLevel_HiState::TCTopLevel_HiState()
{
    CreateMonitors();
}

TCTopLevel_HiState::TCTopLevel_HiState(TCState& theState, const TCStateClass& target) : TCTopLevelEntryState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCTopLevel_HiState&>(theState);
        HiTempPumpMonitor = std::move(old.HiTempPumpMonitor);
        TopLevel_HiMonitor = std::move(old.TopLevel_HiMonitor);
    } else {
        CreateMonitors();
    }
}

TCTopLevel_HiState::~TCTopLevel_HiState()
{
    Release(HiTempPumpMonitor);
    Release(TopLevel_HiMonitor);
}

void TCTopLevel_HiState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(TopLevel_HiMonitor.get(), this);
    Final(HiTempPumpMonitor.get(), this);
    TCTopLevelEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCTopLevel_HiState::EvolveState(TCEvent& theEvent)
{
    switch (theEvent) {
    case TCInitializeEvent: {
        for (TCMonitor* m : {static_cast<TCMonitor*>(HiTempPumpMonitor.get()), static_cast<TCMonitor*>(TopLevel_HiMonitor.get())}) {
            const TCEvent e = m->initialtest();
            if (e != TCNoEvent) {
                theEvent = e;
                return TCTopLevelEntryState::EvolveState(theEvent);
            }
        }
        if (Hardware().ChamberStatus() == 7)
            return GoTo<TCControlSystemHtr_SlowState>(*this, theEvent);
        return GoTo<TCControlSystemHtr_FastState>(*this, theEvent);
    }
    case TCHighVacuumChamberEvent:
        if (!IsA(TCControlSystemHtr_SlowState::Class()))
            return GoTo<TCControlSystemHtr_SlowState>(*this, theEvent);
        return Consume(theEvent);
    case TCVentedChamberEvent:
        if (!IsA(TCControlSystemHtr_FastState::Class()))
            return GoTo<TCControlSystemHtr_FastState>(*this, theEvent);
        return Consume(theEvent);
    case TCHe3CleanningNeededEvent:
        return Consume(theEvent);
    default:
        return TCTopLevelEntryState::EvolveState(theEvent);
    }
}
