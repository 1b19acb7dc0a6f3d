#pragma once
// State 400: the host system's heater with the fast response.

#include "console/monitors/monitors.h"
#include "console/states/top_level_hi_state.h"

#include <memory>

class TCControlSystemHtr_FastState : public TCTopLevel_HiState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCControlSystemHtr_FastState();
    // Builds the successor of theState; target is the class of the object being built.
    TCControlSystemHtr_FastState(TCState& theState, const TCStateClass& target);
    ~TCControlSystemHtr_FastState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCControlSystemHtr_FastMonitor> ControlSystemHtr_FastMonitor;
};
