#pragma once
// State 602: stops the circulation; the pot is burnt empty first.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"

#include <memory>

class TCStopCirculatingState : public TCHe3HtrCtrlState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCStopCirculatingState();
    // Builds the successor of theState; target is the class of the object being built.
    TCStopCirculatingState(TCState& theState, const TCStateClass& target);
    ~TCStopCirculatingState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCStopCirculatingMonitor> StopCirculatingMonitor;
};
