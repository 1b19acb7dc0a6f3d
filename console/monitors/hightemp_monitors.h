#pragma once
// Monitors of the high temperature range (300, 400, 401), where the host
// system's heater controls on the option's helium-3 thermometer, and of the
// sequence down to the low range (302, 402, 403, 404): into a temperature
// window, the sample chamber to high vacuum, then cold enough for the low range.

#include "console/monitor.h"
#include "he3hardware/tpf.h"

// Level 300.
class TCTopLevel_HiMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    // Once for the life of the request box: a pressure that asks for cleaning.
    TCEvent test() override;
};

// State 400: the host's fast response while the chamber is not at high vacuum.
class TCControlSystemHtr_FastMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    // TCHighVacuumChamberEvent once the chamber is at high vacuum.
    TCEvent test() override;
    void finaltest(TCState*& theState) override;

    TPF_ARRAY m_TPF;
};

// State 401: the host's slow response with the chamber at high vacuum.
class TCControlSystemHtr_SlowMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    // TCVentedChamberEvent once the chamber is no longer at high vacuum.
    TCEvent test() override;
    void finaltest(TCState*& theState) override;

    TPF_ARRAY m_TPF;
};

// The turbo pump in the high range (levels 300 and 302): at the slowest step
// below OnTurboPumpHiTransPoint, slowed and stopped above
// OffTurboPumpHiTransPoint, sped up a step per time-out above
// SpeedUpTurboPumpTransPoint.
class TCHiTempPumpMonitor : public TCTimerMonitor {
public:
    TCHiTempPumpMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    qint32 PumpSpeedStep = 0;
    bool WaitingToStopPump = false;
    qint32 LastSpeed = 0;
};

// Level 302.
class TCTopLevel_HiToLoMonitor : public TCMonitor {
public:
    TCEvent test() override;
};

// State 402: the host goes to the middle of the range boundary; done once the
// helium-3 temperature is inside the window for pumping to high vacuum.
class TCHiToLo_GotoTempFOrHighVacMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;
};

// State 403: pumps the sample chamber to high vacuum.
class TCHiToLo_AchieveHiVacMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;
};

// State 404: done once the helium-3 temperature is below LowToHiTransPoint.
class TCWaitForLowTempMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    TCEvent test() override;
};
