#pragma once
// Monitors of the low temperature range (303, 405, 500 to 503): the turbo
// pump, the valves and the chamber's high vacuum, the stability time of the
// range, each heater mode's set-up, and the step-by-step hand-over of the
// set points between the host system's heater and the helium-3 heater.

#include "console/monitor.h"

// Level 303.
class TCTopLevel_LoMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;
};

// Level 405: the pump, the valves and the helium-3 charge.
class TCPumpMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;
    // Stops the pump, raising a lower set point to OffTurboPumpTransPoint first.
    void ShutDownPump();
};

// Level 405: an error at entry is fatal for the low range; a later loss
// restarts the high-to-low sequence.
class TCHighVacuumMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;
};

// State 503: the host system's heater controls on the helium-3 thermometer.
class TCSysHtrCtrlMonitor : public TCMonitor {
public:
    // TCSetPointTooLowEvent when the set point asks for the helium-3 heater.
    TCEvent initialtest() override;
    // Opens both valves after five polls with the pump stopped.
    TCEvent test() override;
    void finaltest(TCState*& theState) override;

private:
    qint32 m_iPumpOffCount = 0;
};

// Level 500: the helium-3 heater controls with its PID loop.
class TCHe3HtrCtrlMonitor : public TCMonitor {
public:
    // TCSetPointTooHighEvent when the set point is for the system heater.
    TCEvent initialtest() override;
    // The sample heater check.
    TCEvent test() override;
};

// State 501: from the helium-3 heater to the system heater in five steps.
class TCHe3ToSysHtrCtrlMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;

private:
    float DeltaTemp = 0.0f;
    float DeltaHe3Temp = 0.0f;
};

// State 502: from the system heater to the helium-3 heater.
class TCSysToHe3HtrCtrlMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;

private:
    float DeltaTemp = 0.0f;
    float DeltaHe3Temp = 0.0f;
};
