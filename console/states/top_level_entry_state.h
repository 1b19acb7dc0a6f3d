/*
 * Declares the range-selection level below the controlling state, with one monitor in its table
 * and an EvolveState for set point and range events.
 */
#pragma once
// State 200: selects the temperature range.

#include "console/monitors/monitors.h"
#include "console/states/controlling_state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCTopLevelEntryStateMonitors {
    std::unique_ptr<TCTopLevelEntryMonitor> TopLevelEntryMonitor;
    static const states::TLevelMonitors<TCTopLevelEntryStateMonitors> kLevel;
};

class TCTopLevelEntryState : public states::TLevel<TCControllingState, 200, TCTopLevelEntryStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
