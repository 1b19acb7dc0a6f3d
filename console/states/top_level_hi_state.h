#pragma once
// State 300: the host system's heater controls the temperature.

#include "console/monitors/monitors.h"
#include "console/states/top_level_entry_state.h"

#include <memory>

class TCTopLevel_HiState : public TCTopLevelEntryState {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCTopLevel_HiState();
    // Builds the successor of theState; target is the class of the object being built.
    TCTopLevel_HiState(TCState& theState, const TCStateClass& target);
    ~TCTopLevel_HiState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    std::unique_ptr<TCHiTempPumpMonitor> HiTempPumpMonitor;
    std::unique_ptr<TCTopLevel_HiMonitor> TopLevel_HiMonitor;
};
