#pragma once
// Monitors of the root of the state tree and of the two start-up states: the
// root monitor lives as long as the state machine and watches for a removed
// probe, a requested shut-down, a failing host temperature control and an
// unsafe sample chamber; the hardware check of state 100; the wait of state
// 101 for steady helium-3 thermometer readings.

#include "console/monitor.h"
#include "hostlink/kyro_types.h"

class TCRootMonitor : public TCMonitor {
public:
    TCRootMonitor() = default;

    // Initialises the hardware through the engine and checks the probe.
    TCEvent initialtest() override;
    TCEvent test() override;

    TTempStatusCode tLastTempStatus = tsUnknown;

private:
    // Raises nothing: an unsafe chamber is reported to the operator and the
    // host's set point goes to 300 K.
    void CheckChamber();

    double m_dTimeLastChamberCheck = 0.0; // seconds of the next check; 0 before the first
    int m_iChamberErrorCount = 0;
};

// The hardware check of state 100: the entry test checks the host controller,
// the helium-3 hardware, the probe, the pump and the high vacuum and puts a
// test current through the sample heater; a failure it found comes out of the
// first poll, the heater is checked on every poll and the check is done after 5 s.
class TCWaitingForHardwareMonitor : public TCTimerMonitor {
public:
    TCWaitingForHardwareMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    TCEvent myEvent = TCNoEvent;
};

// State 101: done as soon as five readings of the helium-3 thermometer in a
// row are valid and steady; an error once that has not happened within 4 s of
// the entry test.
class TCInitializeHardwareMonitor : public TCTimerMonitor {
public:
    TCInitializeHardwareMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;
};
