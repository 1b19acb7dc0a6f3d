#pragma once
// The root of the state tree: it owns the root monitor for the whole life of
// the machine and handles every event no level below handles.

#include "console/monitors/monitors.h"
#include "console/state.h"
#include "console/states/state_level.h"

#include <memory>

// The monitors of the level.
struct TCRootStateMonitors {
    std::unique_ptr<TCRootMonitor> RootMonitor;
    static const states::TLevelMonitors<TCRootStateMonitors> kLevel;
};

class TCRootState : public TCState, public TCRootStateMonitors {
public:
    static const TCStateClass& Class();
    // Builds the state from nothing, top-down.
    TCRootState();
    // Builds the successor of theState; target is the class of the object being built.
    TCRootState(TCState& theState, const TCStateClass& target);
    ~TCRootState() override;

    const TCStateClass& StateClass() const override { return Class(); }
    QString GetStateNumber() const override;
    QString GetStateID() const override;
    std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
    void FinalizeUpTo(const TCStateClass& NewClass) override;

    // The root's entry test (TLevel::EntryTests for the levels below).
    TCEvent EntryTests() { return kLevel.Enter(*this); }

    bool finalized = false;
    // Monotonic days of the last automatic pump restart (0: none yet).
    double m_dPumpResetTime = 0.0;
};
