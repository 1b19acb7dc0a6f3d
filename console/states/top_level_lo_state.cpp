#include "console/states/top_level_lo_state.h"

#include "console/states/level_handling.h"
#include "console/states/low_temp_entry_state.h"

using namespace states;

// The level's monitors in the order it registers them and runs their entry tests and exit actions.
const TLevelMonitors<TCTopLevel_LoStateMonitors> TCTopLevel_LoStateMonitors::kLevel{
    {Field<&TCTopLevel_LoState::TopLevel_LoMonitor>()}};

std::unique_ptr<TCState> TCTopLevel_LoState::EvolveState(TCEvent& theEvent) {
    if (theEvent == TCInitializeEvent) {
        if (EntryTests(theEvent))
            return Super::EvolveState(theEvent);
        return GoTo<TCLowTempEntryState>(*this, theEvent);
    }
    return Super::EvolveState(theEvent);
}
