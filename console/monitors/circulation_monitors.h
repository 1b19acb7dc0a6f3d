#pragma once
// Monitors of the helium-3 cycle under the helium-3 heater (600 to 605):
// start circulating (the host cools, the helium-3 condenses, the circuit
// opens), circulate, one-shot operation (the pot pumped without refilling),
// stop circulating (the pot pumped empty), helium-4 cooling only, evacuate the
// pot; and the turbo pump's speed stepping while circulating or in one-shot.

#include "console/monitor.h"

// States 600 and 605: the pump's speed step follows the set point and the
// averaged helium-3 heater current.
class TCPumpSpeedMonitor : public TCTimerMonitor {
public:
    TCPumpSpeedMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;
    // Ends the stability forcing this monitor asked for.
    void finaltest(TCState*& theState) override;
    // The speed step of the operator's set point; the owning state calls it on every new set point.
    void SetSpeed();

private:
    float AvgCurrent = 0.0f;
    quint32 N = 0;
    bool Active = true;
    bool SentUnstableEvent = false;
    bool SentSetSpeedEvent = true;
    qint32 ActiveStep = 1;
};

// State 600: TCTimeOutEvent when circulation cannot reach the set point and
// one-shot operation should take over.
class TCCirculatingMonitor : public TCTimerMonitor {
public:
    TCCirculatingMonitor();

    // Every restart goes back to the long interval.
    void reset() override;
    TCEvent initialtest() override;
    TCEvent test() override;

private:
    quint32 GotoOneShotCounter = 0;
};

// State 605: back to circulation when the pot runs empty or does not.
class TCOneShotMonitor : public TCTimerMonitor {
public:
    TCOneShotMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    double LastPressure = 0.0;
};

// State 605: evacuates the supply line through the bypass valve.
class TCEvacSupplyMonitor : public TCTimerMonitor {
public:
    TCEvacSupplyMonitor();

    TCEvent test() override;
    // From now on every poll answers the time-out.
    void ForceTimeOut();

private:
    bool TOForced = false;
};

// State 603.
class TCStartCirculatingMonitor : public TCTimerMonitor {
public:
    TCStartCirculatingMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    float StartingPressure = 0.0f;
};

// State 602: pumps the pot empty.
class TCStopCirculatingMonitor : public TCTimerMonitor {
public:
    TCStopCirculatingMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    bool PumpSpeedSet = false;
    bool FirstTimeOut = true;
    float LastPressureReading = 0.0f;
};

// State 601: helium-4 cooling only.
class TCNoHe3CoolingMonitor : public TCMonitor {
public:
    TCNoHe3CoolingMonitor() = default;

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    qint32 m_iPhase = 1;
};

// State 604: done once the host system is cold enough for circulation.
class TCEvacPotMonitor : public TCMonitor {
public:
    TCEvacPotMonitor() = default;

    TCEvent initialtest() override;
    TCEvent test() override;
};

// State 600: samples the pot pressure every 151st poll cycle.
class TCBlockTempMonitor : public TCMonitor {
public:
    TCBlockTempMonitor() = default;

    TCEvent initialtest() override;
    TCEvent test() override;

private:
    float PrevPressure = 0.0f;
};
