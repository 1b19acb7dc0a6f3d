#pragma once
// State 106: helium-3 stand-by; stays until a new set point arrives.

#include "console/states/standby_state.h"
#include "console/states/state_level.h"

#include <memory>

class TCHe3StandByState : public states::TLevel<TCStandByState, 106> {
public:
    // Builds the state from nothing, top-down.
    TCHe3StandByState() = default;
    // Coming from another state in debug mode, the helium-3 engine is switched off.
    TCHe3StandByState(TCState& theState, const TCStateClass& target);

    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    // Leaving, whatever for, lets the error logger show its messages again.
    void FinalizeUpTo(const TCStateClass& NewClass) override;
};
