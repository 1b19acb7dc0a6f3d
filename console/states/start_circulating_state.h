#pragma once
// State 603: condenses helium-3 into the pot and starts circulating it.

#include "console/monitors/monitors.h"
#include "console/states/he3_htr_ctrl_state.h"

#include <memory>

class TCStartCirculatingState : public TCHe3HtrCtrlState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCStartCirculatingState();
    // Builds the successor of theState; target is the class of the object being built.
    TCStartCirculatingState(TCState& theState, const TCStateClass& target);
    ~TCStartCirculatingState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCStartCirculatingMonitor> StartCirculatingMonitor;
};
