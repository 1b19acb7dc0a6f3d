#pragma once
// State 402: cools the system to the temperature where high vacuum can start.

#include "console/monitors/monitors.h"
#include "console/states/top_level_hi_to_lo_state.h"

#include <memory>

class TCHiToLo_GotoTempForHighVacState : public TCTopLevel_HiToLoState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCHiToLo_GotoTempForHighVacState();
    // Builds the successor of theState; target is the class of the object being built.
    TCHiToLo_GotoTempForHighVacState(TCState& theState, const TCStateClass& target);
    ~TCHiToLo_GotoTempForHighVacState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCHiToLo_GotoTempFOrHighVacMonitor> HiToLo_GotoTempForHighVacMonitor;
};
