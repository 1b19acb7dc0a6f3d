#pragma once
// Monitors of the controlling level (102) and of range selection (200): they
// turn the operator's and the host controller's set points into events, judge
// whether the temperature is stable, pump up the host loop's gain while its
// own set point does not move, and watch the thermometer and the host's
// temperature control for failures.

#include "console/monitor.h"
#include "hostlink/kyro_types.h"

#include <QtGlobal>
#include <memory>

// Values shared by the range levels' monitors.
struct TMonitorGlobals {
    // A host loop gain (class 10, key 2 of the host's parameter store) saved
    // to be restored later; 0: nothing saved.
    double SavedMovingGain = 0.0;
    // The section the gain was read from, which is where it goes back.
    int SavedMovingGainSection = 0;
    // The gain the user-temperature monitor pumps up: its section and the
    // value it had before the first increase, written back when the pumping
    // ends (whatever was saved above, possibly from another section).
    bool GainPumped = false;
    int PumpedGainSection = 0;
    double GainBeforePumping = 0.0;
    // Seconds within the rails that count as stable; the range levels set it.
    qint32 TimeWithinRailsForStability = 60;
};

// Kept as every process-wide object is (platform/process_wide.h).
TMonitorGlobals& theMonitorGlobals();
void SetTheMonitorGlobals(std::unique_ptr<TMonitorGlobals> globals);
// Back to the values at program start.
void ResetTheMonitorGlobals();

// Saves the host loop gain of a section (class 10, key 2).
void SaveMovingGain(int section);
// Doubles the host loop gain of a section (1.5 when it is not positive),
// remembering the section's gain before the first increase.
void PumpUpMovingGain(int section);
// Ends a pumping: the pumped section gets its gain from before back.
void RestorePumpedGain();
// Writes the saved gain back into the section it came from, when one was
// saved, and ends a pumping.
void RestoreMovingGain();

class TCChangeSetPointMonitor : public TCMonitor {
public:
    TCEvent initialtest() override;
    // TCUserSetWarmEvent or TCUserSetCoolEvent on every poll while a new set point waits.
    TCEvent test() override;
    float NewSetPoint() const { return mySetPoint; }

private:
    float mySetPoint = 0.0f;
};

// Enabled only while a transition is frozen: a set point that arrives then aborts it.
class TCOverrideSetPointMonitor : public TCMonitor {
public:
    TCEvent test() override;
    float NewSetPoint() const { return mySetPoint; }

private:
    float mySetPoint = 0.0f;
};

// Answers a stability event when the stability class of the helium-3
// temperature changes; a frozen transition forces the class.
class TCStabilityMonitor : public TCTimerMonitor {
public:
    TCStabilityMonitor();

    TCEvent test() override;
    void SetForcedEvent(TCEvent event);
    void StopForcingEvent();
    // The status that the last stability event stands for.
    TTempStatusCode TemperatureStatus() const;

private:
    TCEvent LastEvent = TCNoEvent;
    TCEvent itsForcedEvent = TCNoEvent;
    bool Forcing = false;
};

// Watches the host controller's own temperature loop while it reads the
// helium-3 thermometer: while the host's set point does not reach the
// requested temperature, each time-out doubles the loop's gain, eleven times
// at most, then the saved gain is restored and the set point written again.
class TCUserTempMonitor : public TCTimerMonitor {
public:
    TCUserTempMonitor();

    TCEvent initialtest() override;
    TCEvent test() override;
    // Leaving the controlling level leaves no gain pumped up.
    void finaltest(TCState*& state) override;

private:
    double LastSysSetPt = 0.0;
    qint32 NIncreases = 0;
    bool m_bGainRestored = false;
};

// Range selection (200): thermometer limits, an abort of the temperature
// redirect, the host's temperature control going to stand-by and the helium-3
// module going to stand-by.
class TCTopLevelEntryMonitor : public TCMonitor {
public:
    TCEvent test() override;
};
