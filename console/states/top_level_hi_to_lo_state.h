#pragma once
// State 302: the sequence from the high range down to the low range.

#include "console/monitors/monitors.h"
#include "console/states/state_level.h"
#include "console/states/top_level_entry_state.h"

#include <memory>

// The monitors of the level.
struct TCTopLevel_HiToLoStateMonitors {
    std::unique_ptr<TCHiTempPumpMonitor> HiTempPumpMonitor;
    std::unique_ptr<TCTopLevel_HiToLoMonitor> TopLevel_HiToLoMonitor;
    static const states::TLevelMonitors<TCTopLevel_HiToLoStateMonitors> kLevel;
};

class TCTopLevel_HiToLoState : public states::TLevel<TCTopLevelEntryState, 302, TCTopLevel_HiToLoStateMonitors> {
public:
    using TLevel::TLevel;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
};
