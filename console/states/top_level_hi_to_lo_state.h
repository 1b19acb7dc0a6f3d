#pragma once
// State 302: the sequence from the high range down to the low range.

#include "console/monitors/monitors.h"
#include "console/states/top_level_entry_state.h"

#include <memory>

class TCTopLevel_HiToLoState : public TCTopLevelEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCTopLevel_HiToLoState();
    // Builds the successor of theState; target is the class of the object being built.
    TCTopLevel_HiToLoState(TCState& theState, const TCStateClass& target);
    ~TCTopLevel_HiToLoState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCHiTempPumpMonitor> HiTempPumpMonitor;
    std::unique_ptr<TCTopLevel_HiToLoMonitor> TopLevel_HiToLoMonitor;
};
