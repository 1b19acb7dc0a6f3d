#pragma once
// State 403: pumps the sample chamber to high vacuum.

#include "console/monitors/monitors.h"
#include "console/states/top_level_hi_to_lo_state.h"

#include <memory>

class TCHiToLo_AchieveHiVacState : public TCTopLevel_HiToLoState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCHiToLo_AchieveHiVacState();
    // Builds the successor of theState; target is the class of the object being built.
    TCHiToLo_AchieveHiVacState(TCState& theState, const TCStateClass& target);
    ~TCHiToLo_AchieveHiVacState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCHiToLo_AchieveHiVacMonitor> HiToLo_AchieveHiVacMonitor;
};
