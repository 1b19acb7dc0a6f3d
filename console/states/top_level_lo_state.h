/*
 * Declares the low range level below the range-selection level, with one monitor in its table.
 * When entered, it runs its entry tests and otherwise goes to the low temperature entry state.
 */
#pragma once
// State 303: the low temperature range.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_entry_state.h"

#include <memory>

// The monitors of the level.
struct TCTopLevel_LoStateMonitors {
    std::unique_ptr<TCTopLevel_LoMonitor> TopLevel_LoMonitor;
    static const states::TLevelMonitors<TCTopLevel_LoStateMonitors> kLevel;
};

class TCTopLevel_LoState : public states::TLevel<TCTopLevelEntryState, 303, TCTopLevel_LoStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
