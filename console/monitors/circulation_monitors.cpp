/*
 * Monitors for the helium-3 circulation cycle. Their initialtest, run when the owning state level
 * is entered, sets valves, pump, PID parameters and set points. Their test, run on each poll,
 * turns readings from Hardware() and limits from Config() into events, together with the timer
 * where TCTimerMonitor is the base. Several keep an earlier pressure in a field to measure change
 * between polls or timeouts. TCPumpSpeedMonitor picks a pump speed step from a running average of
 * the heater current and reports set, unstable and stable speed events.
 */
#include "console/monitors/circulation_monitors.h"

#include "console/he3_configuration.h"
#include "console/monitors/monitor_support.h"
#include "console/monitors/setpoint_monitors.h"
#include "console/user.h"

#include <cmath>

using namespace monitors;

namespace {
constexpr quint32 kOpenCircuitWaitMs = 1000;
// Interval of TCCirculatingMonitor while the pot pressure is still above PotNearFullHe3Pressure;
// each recheck adds these seconds to GotoOneShotCounter.
constexpr quint32 kPotFullRecheckSeconds = 5;
constexpr quint32 kBlockTempSkippedCycles = 150;

// Opens the circuit for circulation: bypass closed, a second, supply open, pump on.
void OpenCircuit() {
    // The supply valve opens only after the bypass valve has been closed for the wait.
    CloseByPassValve();
    WaitMs(kOpenCircuitWaitMs);
    OpenSupplyValve();
    StartPumpIfStopped();
}

// Only lowers the set point, so one already at or below limit is not written again.
// He3SetPointAtLeast is the mirror and only raises it.
void He3SetPointAtMost(double limit) {
    if (Hardware().GetHe3TempSetPoint() > limit)
        Hardware().SetHe3TempSetPoint(limit);
}

void He3SetPointAtLeast(double limit) {
    if (Hardware().GetHe3TempSetPoint() < limit)
        Hardware().SetHe3TempSetPoint(limit);
}

// The stability monitor of the controlling level, the one in the monitor list.
TCStabilityMonitor* RegisteredStabilityMonitor() {
    // dynamic_cast also matches classes derived from TCStabilityMonitor. The first such entry
    // wins, and no list or no match gives null.
    TCMonitorList* list = theMonitorList();
    if (!list)
        return nullptr;
    for (int i = 0; i < list->Count(); ++i)
        if (auto* stability = dynamic_cast<TCStabilityMonitor*>(list->Entry(i)))
            return stability;
    return nullptr;
}
} // namespace

// ---- TCPumpSpeedMonitor --------------------------------------------------------------------

TCPumpSpeedMonitor::TCPumpSpeedMonitor() : TCTimerMonitor(Config().StepSpeedTimeOut, TCStepSpeedTimeOutEvent) {}

// ActiveStep is 1 plus the number of LimitTemps[1..n-1] the user set point exceeds; with three
// steps, limits 1.0 and 2.0 and set point 1.5, it is 2. Restarting the timer and clearing Active
// delays step changes to the next StepSpeedTimeOut. Clearing SentSetSpeedEvent makes the next test
// that has no other event report TCSetPumpSpeedEvent.
void TCPumpSpeedMonitor::SetSpeed() {
    const THe3Configuration& c = Config();
    const float sp = User().GetSetPoint();
    ActiveStep = 1;
    // Compared in the set point's own precision, so a set point typed as a
    // limit stays on the faster step.
    for (int k = 1; k <= c.NumPumpSpeedSteps - 1; ++k)
        if (sp > static_cast<float>(c.LimitTemps.at(k)))
            ++ActiveStep;
    Hardware().SetPumpSpeed(c.PumpSpeedSteps.at(ActiveStep));
    reset();
    Active = false;
    SentSetSpeedEvent = false;
}

TCEvent TCPumpSpeedMonitor::initialtest() {
    SetSpeed();
    return TCNoEvent;
}

// The registered stability monitor is told to stop forcing its event only after this monitor
// reported the pump unstable, and only when StateIsOf(theState, 102) holds for the level being
// left.
void TCPumpSpeedMonitor::finaltest(TCState*& theState) {
    if (!SentUnstableEvent || !StateIsOf(theState, 102))
        return;
    if (TCStabilityMonitor* stability = RegisteredStabilityMonitor())
        stability->StopForcingEvent();
}

TCEvent TCPumpSpeedMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const int n = c.NumPumpSpeedSteps;
    auto S = [&c](int k) { return c.PumpSpeedSteps.at(k); };
    auto offStep = [&] {
        const int speed = hw.GetPumpSpeed();
        return std::abs(speed - S(ActiveStep)) > c.PumpSpeedMargin && speed < c.ContinousRangeStartsAt;
    };
    auto quiet = [&hw] {
        const TTempStatusCode status = hw.GetTemperatureStatus();
        return status != tsNear && status != tsStable;
    };
    TCEvent r = TCNoEvent;
    // A step change restarts the timer, clears Active and replaces any timeout with
    // TCSetPumpSpeedEvent. The later checks in test then leave that event alone.
    auto changeTo = [&](int k) {
        ActiveStep = k;
        hw.SetPumpSpeed(S(k));
        reset();
        Active = false;
        r = TCSetPumpSpeedEvent;
    };
    auto settle = [&] {
        SentUnstableEvent = false;
        // In the continuous range the speed reached becomes the setting.
        if (hw.GetPumpSpeed() >= c.ContinousRangeStartsAt)
            hw.SetPumpSpeed(hw.GetPumpSpeed());
        r = TCPumpSpeedStableEvent;
    };

    const float current = hw.GetHe3HeaterCurrent();
    // Running average of the heater current. With NormFactor 5 and DecayRatio 1.25 it becomes 0.8
    // times the old average plus 0.2 times the new reading.
    AvgCurrent = static_cast<float>((AvgCurrent * c.NormFactor / c.DecayRatio + current) / c.NormFactor);
    // N counts polls up to InfinityIs + 1. Step changes wait until it passes InfinityIs, so the
    // average has gathered that many readings first.
    if (N <= c.InfinityIs)
        ++N;

    r = TCTimerMonitor::test();
    if (r == TCStepSpeedTimeOutEvent)
        Active = true;

    if (Active && N > c.InfinityIs) {
        // There are three exclusive cases: the pump misses its step below the continuous range
        // while the heater is on; the average current is above He3HtrCurrentSpeedDown; or it is
        // below He3HtrCurrentSpeedUp. Each case acts only while the temperature status is neither
        // near nor stable. ActiveStep stays within 1 to NumPumpSpeedSteps.
        if (ActiveStep < n && offStep() && hw.GetHe3HeaterCurrent() > 0) {
            if (quiet()) {
                // The first step from the current one whose speed the pump reaches.
                int k = ActiveStep;
                // With step speeds 100, 80, 60 for steps 1 to 3 and the pump at 85 on step 1, this
                // gives step 2. A pump slower than every step ends on the last one.
                while (hw.GetPumpSpeed() < S(k) && k < n)
                    ++k;
                changeTo(k);
            }
        } else if (ActiveStep < n && AvgCurrent > c.He3HtrCurrentSpeedDown) {
            if (quiet())
                changeTo(ActiveStep + 1);
        } else if (ActiveStep > 1 && AvgCurrent < c.He3HtrCurrentSpeedUp) {
            if (quiet())
                changeTo(ActiveStep - 1);
        }
    }

    if (r == TCNoEvent) {
        const bool off = offStep();
        // Unstable and stable alternate. The first test that finds the pump off its step reports
        // unstable once, and the first that finds it back reports stable.
        if (off && !SentUnstableEvent) {
            SentUnstableEvent = true;
            r = TCPumpSpeedUnstableEvent;
        } else if (!off && SentUnstableEvent) {
            settle();
        }
    }
    // A timeout is replaced by the stable event when the pump is on its step and the status is
    // quiet.
    if (r == TCStepSpeedTimeOutEvent && !offStep() && quiet())
        settle();
    if (!SentSetSpeedEvent && r == TCNoEvent) {
        SentSetSpeedEvent = true;
        r = TCSetPumpSpeedEvent;
    }
    return r;
}

// ---- TCCirculatingMonitor ------------------------------------------------------------------------

TCCirculatingMonitor::TCCirculatingMonitor() : TCTimerMonitor(Config().GotoOneShotTimeOut, TCTimeOutEvent) {}

// The base test calls this override on each auto-reset timeout, so after a 5 s recheck the
// interval returns to GotoOneShotTimeOut unless test sets it again.
void TCCirculatingMonitor::reset() {
    SetIntervalSeconds(Config().GotoOneShotTimeOut);
    TCTimerMonitor::reset();
}

TCEvent TCCirculatingMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    OpenCircuit();
    TCEvent answer = TCNoEvent;
    if (PumpFailed(hw.GetPumpState())) {
        Message(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump failed while circulating")));
        answer = TCPumpFailureEvent;
    }
    SetSystemUsingHe3Thermometer(false);
    SetHe3PIDEnabled(true);
    PIDSetUp(c.CirculatingPIDParam, QStringLiteral("PID Parameters set to CirculatingPIDParm"));
    He3SetPointAtMost(c.OffCircTransPoint);
    return answer;
}

TCEvent TCCirculatingMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    TCEvent r = TCTimerMonitor::test();
    // Only an idle heater with the temperature still above the set point counts.
    const double setPoint = hw.GetHe3TempSetPoint();
    // The timeout is kept only when the temperature is at least the set point times 1 +
    // PercentualStability. For example, set point 0.3 with 0.05 needs 0.315 or more.
    if (hw.GetHe3HeaterCurrent() > c.MinCircHe3HtrCurrent)
        r = TCNoEvent;
    else if (setPoint - hw.GetHe3Temperature() > -(setPoint * c.PercentualStability))
        r = TCNoEvent;
    if (hw.GetHe3Pressure() > c.PotNearFullHe3Pressure && r == TCTimeOutEvent) {
        // The pot is not full yet: re-check soon, and go anyway after a while.
        SetIntervalSeconds(kPotFullRecheckSeconds);
        // Each 5 s recheck adds 5. From a counter of 0 and GotoOneShotAnywayTimeOut 60, the event
        // goes out at the 13th recheck, when the counter reaches 65.
        GotoOneShotCounter += static_cast<quint32>(GetIntervalSeconds());
        r = GotoOneShotCounter > c.GotoOneShotAnywayTimeOut ? TCTimeOutEvent : TCNoEvent;
    }
    return r;
}

// ---- TCOneShotMonitor -----------------------------------------------------------------------------

TCOneShotMonitor::TCOneShotMonitor() : TCTimerMonitor(Config().GotoCircAnywayTimeOut, TCTimeOutEvent) {}

TCEvent TCOneShotMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    // The timer restarts, and the pressure at entry becomes the reference for the first timeout.
    reset();
    LastPressure = hw.GetHe3Pressure();
    CloseSupplyValve();
    SetHe3PIDEnabled(true);
    StartPumpIfStopped();
    PIDSetUp(Config().OneShotPIDParam, QStringLiteral("PID Parameters set to OneShotPIDParm"));
    SetSystemUsingHe3Thermometer(false);
    return TCNoEvent;
}

TCEvent TCOneShotMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const float p = hw.GetHe3Pressure();
    // Above PotNearEmptyHe3Pressure the event is returned on every poll, before the timer is
    // checked.
    if (p > c.PotNearEmptyHe3Pressure)
        return TCPotNearEmptyEvent;
    // At or below PotGettingEmptyPressure the timer keeps restarting, so GotoCircAnywayTimeOut
    // only counts while the pressure lies between the two limits.
    if (p <= c.PotGettingEmptyPressure) {
        reset();
        return TCNoEvent;
    }
    if (TCTimerMonitor::test() != TCTimeOutEvent)
        return TCNoEvent;
    TCEvent e = TCNoEvent;
    // At a timeout the pressure is compared with its value at the previous timeout or at entry. A
    // change below BurnPotDeltaP while the temperature is not stable raises
    // TCPotDidntGoEmptyEvent, and either way the timer restarts.
    if (std::fabs(p - LastPressure) < c.BurnPotDeltaP && hw.GetTemperatureStatus() != tsStable) {
        Message(TCPotDidntGoEmptyEvent,
                QStringLiteral("The He3 pressure has failed to rise above the PotNearEmptyPressure value. This might "
                               "indicate a wrong calibration or a change in the amount of He3 in the system. You "
                               "might want to run the Pressure Verification wizard. Going to circulation now"));
        e = TCPotDidntGoEmptyEvent;
    }
    reset();
    LastPressure = p;
    return e;
}

// ---- TCEvacSupplyMonitor ---------------------------------------------------------------------------

TCEvacSupplyMonitor::TCEvacSupplyMonitor() : TCTimerMonitor(Config().EvacLineTimeOut, TCTimeOutEvent) {}

void TCEvacSupplyMonitor::ForceTimeOut() { TOForced = true; }

TCEvent TCEvacSupplyMonitor::test() {
    TCEvent r = TCTimerMonitor::test();
    // Once TOForced is set, test returns the timeout and opens the bypass valve whatever the timer
    // says.
    if (TOForced)
        r = TCTimeOutEvent;
    if (r == TCTimeOutEvent)
        OpenByPassValve();
    return r;
}

// ---- TCStartCirculatingMonitor --------------------------------------------------------------------

TCStartCirculatingMonitor::TCStartCirculatingMonitor()
    : TCTimerMonitor(ttOneTime, Config().CondensingTime, TCStartCircTimeOutEvent) {}

TCEvent TCStartCirculatingMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    hw.SetDirectTemperatureSetPoint(KYROTempForHe3Cooling(hw));
    // With a condensing time the pump stops, so that the helium-3 condenses.
    if (hw.GetPumpState() != PumpStopped && c.CondensingTime != 0) {
        hw.StopPump();
        WaitBeforeOpenValves();
    }
    SetSystemUsingHe3Thermometer(false);
    SetHe3PIDEnabled(true);
    He3SetPointAtMost(c.OnCircTransPoint);
    StartingPressure = hw.GetHe3Pressure();
    return TCNoEvent;
}

TCEvent TCStartCirculatingMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    TCEvent e = TCTimerMonitor::test();
    // While the system is warmer than SysTempWhenHe3Cooling, the one-time timer restarts on every
    // poll, so CondensingTime counts from the last warm poll. The stored pressure is not refreshed
    // meanwhile.
    if (hw.SystemTemperature() > c.SysTempWhenHe3Cooling) {
        reset();
        return TCNoEvent;
    }
    // After CondensingTime the one-time timer fires on every poll. The circuit opens once the
    // pressure has fallen by at least MinimumPressureDrop since the stored reading, e.g. 10.0 to
    // 9.7 with a limit of 0.2; until then the timeout itself is returned.
    if (e == TCStartCircTimeOutEvent && StartingPressure - hw.GetHe3Pressure() >= c.MinimumPressureDrop) {
        OpenCircuit();
        e = TCDoneEvent;
    }
    StartingPressure = hw.GetHe3Pressure();
    return e;
}

// ---- TCStopCirculatingMonitor ---------------------------------------------------------------------

TCStopCirculatingMonitor::TCStopCirculatingMonitor() : TCTimerMonitor(Config().BurnPotTimeOut, TCTimeOutEvent) {}

TCEvent TCStopCirculatingMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const double cooling = KYROTempForHe3Cooling(hw);
    if (std::fabs(hw.GetDirectTemperatureSetPoint() - cooling) > c.LeastSignifSetPointChange)
        hw.SetDirectTemperatureSetPoint(cooling);
    OpenByPassValve();
    CloseSupplyValve();
    StartPumpIfStopped();
    hw.SetPumpSpeed(hw.m_iMaxPumpSpeed);
    He3SetPointAtLeast(c.OffCircTransPoint);
    SetHe3PIDEnabled(true);
    SetSystemUsingHe3Thermometer(false);
    LastPressureReading = hw.GetHe3Pressure();
    hw.SetTemperatureStatus(tsPotFill);
    PIDSetUp(c.NoCoolingPIDParam, QStringLiteral("PID Parameters set to NoCoolingPIDParam"));
    return TCNoEvent;
}

TCEvent TCStopCirculatingMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const float p = hw.GetHe3Pressure();
    const TCEvent a = TCTimerMonitor::test();
    // While FirstTimeOut is set, high pressure without a timeout switches to BurnPotDeltaT and
    // clears the flag, and a timeout without high pressure gives TCStopCircTimeOutEvent. At a
    // timeout with high pressure, the last speed step is set once, and Done follows when the
    // pressure moved less than BurnPotDeltaP since the previous poll.
    const bool high = p > c.PotNearEmptyHe3Pressure;
    TCEvent r = TCNoEvent;
    if (high && a == TCTimeOutEvent) {
        if (!PumpSpeedSet) {
            hw.SetPumpSpeed(c.LastPumpSpeedStep);
            PumpSpeedSet = true;
        }
        if (std::fabs(LastPressureReading - p) < c.BurnPotDeltaP)
            r = TCDoneEvent;
    } else if (FirstTimeOut && high) {
        // The pot is nearly empty: from now on compare the pressure every BurnPotDeltaT.
        SetIntervalSeconds(c.BurnPotDeltaT);
        FirstTimeOut = false;
    } else if (FirstTimeOut && a == TCTimeOutEvent) {
        Message(TCStopCircTimeOutEvent, QStringLiteral("Burn Pot operation took too long. Proceeding"));
        r = TCStopCircTimeOutEvent;
    }
    LastPressureReading = p;
    return r;
}

// ---- TCNoHe3CoolingMonitor -------------------------------------------------------------------------

TCEvent TCNoHe3CoolingMonitor::initialtest() {
    const THe3Configuration& c = Config();
    OpenByPassValve();
    CloseSupplyValve();
    SetSystemUsingHe3Thermometer(false);
    SetHe3PIDEnabled(true);
    StartPumpIfStopped();
    // The set point is clamped between OnCircTransPoint and OffHe3HtrCtrlTransPoint. The lower
    // bound is applied last, so it wins if the bounds cross.
    He3SetPointAtMost(c.OffHe3HtrCtrlTransPoint);
    He3SetPointAtLeast(c.OnCircTransPoint);
    PIDSetUp(c.NoCoolingPIDParam, QStringLiteral("PID Parameters set to NoCoolingPIDParam"));
    // m_iPhase is 1 at entry, 2 after the first test and 0 from the second test on; test never
    // raises an event.
    m_iPhase = 1;
    return TCNoEvent;
}

TCEvent TCNoHe3CoolingMonitor::test() {
    if (m_iPhase == 1)
        m_iPhase = 2;
    else if (m_iPhase == 2)
        m_iPhase = 0;
    return TCNoEvent;
}

// ---- TCEvacPotMonitor ---------------------------------------------------------------------------------

TCEvent TCEvacPotMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    hw.SetDirectTemperatureSetPoint(KYROTempForHe3Cooling(hw));
    // Uses the same valve and pump order as OpenCircuit but without its wait. A pump failure is
    // returned, and the set point is still capped.
    CloseByPassValve();
    OpenSupplyValve();
    StartPumpIfStopped();
    TCEvent answer = TCNoEvent;
    if (PumpFailed(hw.GetPumpState())) {
        Message(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump failed while evacuating pot")));
        answer = TCPumpFailureEvent;
    }
    He3SetPointAtMost(c.OnCircTransPoint);
    SetSystemUsingHe3Thermometer(false);
    SetHe3PIDEnabled(true);
    return answer;
}

TCEvent TCEvacPotMonitor::test() {
    return Hardware().SystemTemperature() > Config().SysTempWhenHe3Cooling ? TCNoEvent : TCDoneEvent;
}

// ---- TCBlockTempMonitor -----------------------------------------------------------------------------

TCEvent TCBlockTempMonitor::initialtest() {
    // SetInterval matches by class, so the first registered entry of this class is tested on every
    // 151st cycle. Without a list or an entry nothing changes.
    if (TCMonitorList* list = theMonitorList())
        list->SetInterval(this, kBlockTempSkippedCycles);
    PrevPressure = Hardware().GetHe3Pressure();
    return TCNoEvent;
}

TCEvent TCBlockTempMonitor::test() {
    PrevPressure = Hardware().GetHe3Pressure();
    return TCNoEvent;
}
