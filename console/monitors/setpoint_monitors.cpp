#include "console/monitors/setpoint_monitors.h"

#include "console/he3_configuration.h"
#include "console/monitors/monitor_support.h"
#include "console/user.h"
#include "platform/process_wide.h"

#include <cmath>

using namespace monitors;

namespace {
constexpr int kGainClass = 10;
constexpr int kGainKey = 2;
constexpr quint32 kStabilityTimerSeconds = 300;
constexpr qint32 kMaxGainIncreases = 11;
constexpr double kMaxThermometerOhms = 1000000.0;

platform::ProcessWide<TMonitorGlobals>& GlobalsSlot() {
    static platform::ProcessWide<TMonitorGlobals> slot([] { return std::make_unique<TMonitorGlobals>(); });
    return slot;
}
} // namespace

TMonitorGlobals& theMonitorGlobals() { return GlobalsSlot().Ref(); }
void SetTheMonitorGlobals(std::unique_ptr<TMonitorGlobals> globals) { GlobalsSlot().Set(std::move(globals)); }
void ResetTheMonitorGlobals() { GlobalsSlot().Reset(); }

void SaveMovingGain(int section) {
    TMonitorGlobals& g = theMonitorGlobals();
    g.SavedMovingGain = Hardware().GPIB_ReadTPF(kGainClass, section, kGainKey);
    g.SavedMovingGainSection = section;
}

void PumpUpMovingGain(int section) {
    TMonitorGlobals& g = theMonitorGlobals();
    if (g.GainPumped && g.PumpedGainSection != section)
        RestorePumpedGain();
    THe3_Base& hw = Hardware();
    double gain = hw.GPIB_ReadTPF(kGainClass, section, kGainKey);
    if (!g.GainPumped) {
        g.GainPumped = true;
        g.PumpedGainSection = section;
        g.GainBeforePumping = gain;
    }
    gain = gain > 0 ? 2 * gain : 1.5;
    hw.GPIB_WriteTPF(kGainClass, section, kGainKey, gain);
}

void RestorePumpedGain() {
    TMonitorGlobals& g = theMonitorGlobals();
    if (!g.GainPumped)
        return;
    g.GainPumped = false;
    Hardware().GPIB_WriteTPF(kGainClass, g.PumpedGainSection, kGainKey, g.GainBeforePumping);
}

void RestoreMovingGain() {
    const TMonitorGlobals& g = theMonitorGlobals();
    // The pumped section gets the gain it had right before the pumping, the
    // latest value that was not pumped up.
    if (g.SavedMovingGain != 0.0 && !(g.GainPumped && g.PumpedGainSection == g.SavedMovingGainSection))
        Hardware().GPIB_WriteTPF(kGainClass, g.SavedMovingGainSection, kGainKey, g.SavedMovingGain);
    RestorePumpedGain();
}

// ---- TCChangeSetPointMonitor -----------------------------------------------------------

TCEvent TCChangeSetPointMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    if (!hw.GetRedirectionsEnabled())
        hw.SetRedirectionsEnabled(true);
    hw.ResetMonitorCounter(-1.0f);
    return TCNoEvent;
}

TCEvent TCChangeSetPointMonitor::test() {
    THe3_Base& hw = Hardware();
    TUser& user = User();
    mySetPoint = hw.GetActiveTempSetPoint();
    if (user.HaveNewSetPoint()) {
        const TCEvent e = user.GetSetPoint() >= mySetPoint ? TCUserSetWarmEvent : TCUserSetCoolEvent;
        mySetPoint = user.GetSetPoint();
        return e;
    }
    if (hw.GetResetHaveNewSetPoint()) {
        const float r = hw.GetUserSetPoint();
        const TCEvent e = mySetPoint > r ? TCUserSetCoolEvent : TCUserSetWarmEvent;
        mySetPoint = r;
        user.SetSetPoint(r);
        user.RampTime = hw.RequestedRampTime;
        user.ApproachCode = hw.RequestedApproachCode;
        user.m_bRedirectSetpoint = true;
        return e;
    }
    return TCNoEvent;
}

// ---- TCOverrideSetPointMonitor -----------------------------------------------------------

TCEvent TCOverrideSetPointMonitor::test() {
    TUser& user = User();
    if (!user.OverrideSetPoint()) {
        THe3_Base& hw = Hardware();
        if (!hw.GetResetHaveNewSetPoint())
            return TCNoEvent;
        user.SetSetPoint(hw.GetUserSetPoint());
    }
    // Reading takes the override up as the waiting set point.
    mySetPoint = user.GetSetPoint();
    return TCAbortEvent;
}

// ---- TCStabilityMonitor -------------------------------------------------------------------

TCStabilityMonitor::TCStabilityMonitor() : TCTimerMonitor(kStabilityTimerSeconds, TCTimeOutEvent) {}

void TCStabilityMonitor::SetForcedEvent(TCEvent event) {
    Hardware().ResetMonitorCounter(-1.0f);
    itsForcedEvent = event;
    Forcing = true;
}

void TCStabilityMonitor::StopForcingEvent() {
    Hardware().ResetMonitorCounter(-1.0f);
    Forcing = false;
}

TTempStatusCode TCStabilityMonitor::TemperatureStatus() const {
    switch (LastEvent) {
    case TCWentUnstableEvent: return tsChasing;
    case TCGotStableEvent: return tsStable;
    case TCWithinRailsEvent: return tsNear;
    default: return tsUnknown;
    }
}

TCEvent TCStabilityMonitor::test() {
    THe3_Base& hw = Hardware();
    TCEvent r = TCNoEvent;
    if (hw.GetTemperatureStatus() == tsUnknown) {
        hw.ResetMonitorCounter(-1.0f);
        LastEvent = TCWentUnstableEvent;
        hw.SetTemperatureStatus(TemperatureStatus());
        r = TCResetStabilityEvent;
    }
    if (hw.GetTemperatureStatus() == tsChasing)
        LastEvent = TCWentUnstableEvent;

    TCEvent e;
    if (Forcing) {
        e = itsForcedEvent;
    } else {
        // A back-end that reports a negative stable time has not been stable at all.
        const int stable = hw.TimeTempHe3Stable();
        quint32 s = stable > 0 ? static_cast<quint32>(stable) : 0u;
        const float sp = hw.GetActiveTempSetPoint();
        // A temperature that is no number is never within the band.
        if (!(sp > 0.0f && std::fabs(sp - hw.GetHe3Temperature()) / sp <= Config().PercentualStability))
            s = 0;
        if (s > static_cast<quint32>(theMonitorGlobals().TimeWithinRailsForStability))
            e = TCGotStableEvent;
        else if (s > Config().TimeLagForWithinRails)
            e = TCWithinRailsEvent;
        else
            e = TCWentUnstableEvent;
    }
    if (r == TCNoEvent && e != LastEvent) {
        LastEvent = e;
        return e;
    }
    return r;
}

// ---- TCUserTempMonitor --------------------------------------------------------------------

TCUserTempMonitor::TCUserTempMonitor() : TCTimerMonitor(Config().UserTempMonitorTimeOut, TCTimeOutEvent) {}

TCEvent TCUserTempMonitor::initialtest() {
    // A gain left pumped up (the machine restarted under it) is no gain to save.
    RestorePumpedGain();
    SaveMovingGain(Config().HighTempSlowRespType);
    return TCNoEvent;
}

void TCUserTempMonitor::finaltest(TCState*&) { RestorePumpedGain(); }

TCEvent TCUserTempMonitor::test() {
    THe3_Base& hw = Hardware();
    const double req = hw.GetUserSetPoint();
    const double direct = hw.GetDirectTemperatureSetPoint();
    const double least = Config().LeastSignifSetPointChange;
    const bool usingHe3 = hw.GetSystemUsingHe3Thermometer();

    TCEvent r = TCTimerMonitor::test();
    if (r == TCTimeOutEvent && usingHe3) {
        if (std::fabs(direct - req) > least) {
            const TTempStatusCode status = hw.GetTemperatureStatus();
            if (status == tsStable || status == tsNear || LastSysSetPt != req) {
                r = TCNoEvent;
            } else if (NIncreases >= kMaxGainIncreases) {
                NIncreases = 0;
                RestoreMovingGain();
                hw.SetDirectTemperatureSetPoint(hw.GetDirectTemperatureSetPoint());
                r = TCUserTempNotMovingEvent;
            } else {
                PumpUpMovingGain(Config().HighTempSlowRespType);
                ++NIncreases;
                r = TCMovingGainPumpedUpEvent;
            }
        } else {
            r = TCNoEvent;
        }
        LastSysSetPt = req;
    }
    if (r == TCTimeOutEvent && !usingHe3)
        r = TCNoEvent;

    if (usingHe3) {
        if (std::fabs(direct - req) >= least) {
            m_bGainRestored = false;
        } else if (!m_bGainRestored) {
            RestoreMovingGain();
            NIncreases = 0;
            m_bGainRestored = true;
        }
    }
    return r;
}

// ---- TCTopLevelEntryMonitor -----------------------------------------------------------------

TCEvent TCTopLevelEntryMonitor::test() {
    THe3_Base& hw = Hardware();
    const TTempStatusCode status = hw.GetTemperatureStatus();
    if (status != tsStable && status != tsNear)
        hw.SetHe3ThermometerExcitation(-1.0f);

    double R;
    try {
        R = hw.He3ThermometerResistance(false);
    } catch (const std::exception&) {
        R = -1.0;
    }
    // A resistance that is no number is a failed reading, as one that raised.
    if (!(R > 0 && R <= kMaxThermometerOhms) || hw.m_bHe3TempError)
        Comment(R >= 0 ? QStringLiteral("He3 thermometer resistance beyond limit")
                       : QStringLiteral("Error reading He3 thermometer resistance"),
                TCHe3ThermometerFailureEvent);

    TCEvent r = hw.GetResetAbortTempStatus() ? TCTemperatureAbortedEvent : TCNoEvent;
    if (hw.SystemTemperatureStatus() == tsStandby) {
        Comment(QStringLiteral("Temperature control went to STANDBY mode"));
        User().SetWantsToShutDown(true);
        r = TCShutDownEvent;
    }
    if (hw.ReadCANHe3Status() == tsStandby && hw.GetHe3PIDEnabled()) {
        Comment(QStringLiteral("He3 Module went to STANDBY mode. Restarting PID control."));
        hw.SetHe3TempSetPoint(hw.GetHe3TempSetPoint());
    }
    return r;
}
