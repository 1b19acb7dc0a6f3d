#pragma once
// State 106: helium-3 stand-by; stays until a new set point arrives.

#include "console/monitors/monitors.h"
#include "console/states/standby_state.h"

#include <memory>

class TCHe3StandByState : public TCStandByState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCHe3StandByState();
    // Builds the successor of theState; target is the class of the object being built.
    TCHe3StandByState(TCState& theState, const TCStateClass& target);
    ~TCHe3StandByState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;
};
