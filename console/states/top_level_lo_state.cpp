#include "console/states/top_level_lo_state.h"

#include "console/states/low_temp_entry_state.h"
#include "console/states/state_level.h"

using namespace states;

namespace {
// The level's monitors in the order it registers them and runs their exit actions.
constexpr auto kLevel = LevelMonitors<TCTopLevel_LoState>({Field<&TCTopLevel_LoState::TopLevel_LoMonitor>()});
} // namespace

const TCStateClass& TCTopLevel_LoState::Class() {
    static const TCStateClass c{303, &TCTopLevelEntryState::Class()};
    return c;
}

TCTopLevel_LoState::TCTopLevel_LoState() { kLevel.Create(*this); }

TCTopLevel_LoState::TCTopLevel_LoState(TCState& theState, const TCStateClass& target)
    : TCTopLevelEntryState(theState, target) {
    kLevel.Copy(*this, theState);
}

TCTopLevel_LoState::~TCTopLevel_LoState() { kLevel.Release(*this); }

void TCTopLevel_LoState::FinalizeUpTo(const TCStateClass& NewClass) {
    if (kLevel.Finalize(*this, NewClass))
        TCTopLevelEntryState::FinalizeUpTo(NewClass);
}

std::unique_ptr<TCState> TCTopLevel_LoState::EvolveState(TCEvent& theEvent) {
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
