#pragma once
// Monitors of the stand-by branch, which takes the insert out of temperature
// control: the stand-by level makes the insert safe and waits for a new set
// point, probe out opens the insert to the pump lines until the probe is back,
// and the spin-down stops the turbo pump before the shut-down is complete.

#include "console/monitor.h"

// Level 103, registered in all four stand-by states.
class TCStandByMonitor : public TCMonitor {
public:
    // Switches the helium-3 PID and heater off, then hands the readout back
    // to the host, each step on its own (a failure is logged and the next
    // step runs). Answers TCHe3ShutDownEvent with the probe in or after any
    // failure, TCProbeOutEvent without it.
    TCEvent initialtest() override;
    // TCStartEvent on a new set point from the operator or the host controller.
    TCEvent test() override;
};

// State 104.
class TCProbeOutMonitor : public TCMonitor {
public:
    // Stops the pump, opens the valves, switches the helium-3 PID and heater
    // off, then the host's redirections; each step on its own.
    TCEvent initialtest() override;
    // TCDoneEvent once the probe is inserted again.
    TCEvent test() override;
};

// State 107.
class TCSpinDownPumpMonitor : public TCMonitor {
public:
    TCSpinDownPumpMonitor() = default;
    ~TCSpinDownPumpMonitor() override = default;

    TCEvent initialtest() override;
    // TCDoneEvent once the pump stopped, failed or the spin-down time ran out.
    TCEvent test() override;
    // Leaving the spin-down ends the shut-down request.
    void finaltest(TCState*& theState) override;
};
