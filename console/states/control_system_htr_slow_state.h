#pragma once
// State 401: the host system's heater with the slow response (high vacuum).

#include "console/monitors/monitors.h"
#include "console/states/top_level_hi_state.h"

#include <memory>

class TCControlSystemHtr_SlowState : public TCTopLevel_HiState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCControlSystemHtr_SlowState();
    // Builds the successor of theState; target is the class of the object being built.
    TCControlSystemHtr_SlowState(TCState& theState, const TCStateClass& target);
    ~TCControlSystemHtr_SlowState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCControlSystemHtr_SlowMonitor> ControlSystemHtr_SlowMonitor;
};
