#include "console/states/top_level_lo_state.h"

#include "console/states/low_temp_entry_state.h"
#include "console/states/state_support.h"

using namespace states;

const TCStateClass& TCTopLevel_LoState::Class()
{
    static const TCStateClass c{303, &TCTopLevelEntryState::Class()};
    return c;
}

void TCTopLevel_LoState::CreateMonitors()
{
    TopLevel_LoMonitor = std::make_unique<TCTopLevel_LoMonitor>();
    Register(TopLevel_LoMonitor.get());
}

TCTopLevel_LoState::TCTopLevel_LoState()
{
    CreateMonitors();
}

TCTopLevel_LoState::TCTopLevel_LoState(TCState& theState, const TCStateClass& target) : TCTopLevelEntryState(theState, target)
{
    if (theState.IsA(Class())) {
        auto& old = static_cast<TCTopLevel_LoState&>(theState);
        TopLevel_LoMonitor = std::move(old.TopLevel_LoMonitor);
    } else {
        CreateMonitors();
    }
}

TCTopLevel_LoState::~TCTopLevel_LoState()
{
    Release(TopLevel_LoMonitor);
}

void TCTopLevel_LoState::FinalizeUpTo(const TCStateClass& NewClass)
{
    if (finalized || NewClass.IsA(Class())) {
        finalized = true;
        return;
    }
    Final(TopLevel_LoMonitor.get(), this);
    TCTopLevelEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCTopLevel_LoState::EvolveState(TCEvent& theEvent)
{
    if (theEvent == TCInitializeEvent) {
        const TCEvent e = TopLevel_LoMonitor->initialtest();
        if (e != TCNoEvent) {
            theEvent = e;
            return TCTopLevelEntryState::EvolveState(theEvent);
        }
        return GoTo<TCLowTempEntryState>(*this, theEvent);
    }
    return TCTopLevelEntryState::EvolveState(theEvent);
}
