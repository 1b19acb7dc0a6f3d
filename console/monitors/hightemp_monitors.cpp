/*
 * Runs the high-range monitors: a top-level pressure check, the host's heater response for the
 * fast and slow chamber states, the turbo pump driven by the helium-3 temperature, and the
 * sequence down to the low range. Each monitor sets the hardware up in initialtest, returns one
 * event per poll from test and, where it has one, sets the response type back to 0 in finaltest.
 * All of them read and write shared state through Config(), Hardware(), User() and
 * theMonitorGlobals(). The pump monitor uses the TCTimerMonitor timer both to delay stopping the
 * pump and to pace its speed steps.
 */
#include "console/monitors/hightemp_monitors.h"

#include "console/he3_configuration.h"
#include "console/monitors/monitor_support.h"
#include "console/monitors/setpoint_monitors.h"
#include "console/user.h"

using namespace monitors;

namespace {
constexpr int kChamberHighVacuum = 7;
constexpr int kChamberHighVacuumError = 14;
constexpr int kMovingGainSection = 4;
constexpr int kSlowDownSpeed = 15;
constexpr int kLoadedPumpCurrent = 150;
constexpr double kStopTrainOffSeconds = 8;
constexpr double kStopTrainOnSeconds = 3;

// Steps run from 1 to NumPumpSpeedSteps here, so PumpSpeedSteps needs at least NumPumpSpeedSteps+1
// entries and index 0 is never used by this file.
int LastStepSpeed() {
    const THe3Configuration& c = Config();
    return c.PumpSpeedSteps.at(c.NumPumpSpeedSteps);
}

// The host's response type and, when configured, its parameter list, saving the loop gain.
void SelectHostResponse(int responseType, const QString& setUpString, const TPF_ARRAY& parameters) {
    THe3_Base& hw = Hardware();
    hw.WriteHe3ResponseType(responseType);
    if (setUpString.isEmpty())
        return;
    // The list may hold the gain: a pumped-up gain goes back first, so the
    // gain saved below is the list's or the section's own.
    RestorePumpedGain();
    for (const TPF& p : parameters)
        hw.GPIB_WriteTPF(p.iClass, p.iSection, p.iKey, p.dValue);
    // Saved after the list is written, so the saved gain reflects any gain the list set.
    SaveMovingGain(kMovingGainSection);
}

// For transition points 12 and 8 this gives 10.
double RangeBoundaryMiddle() { return (Config().LowToHiTransPoint + Config().HiToLowTransPoint) / 2; }
} // namespace

// ---- TCTopLevel_HiMonitor ----------------------------------------------------------

TCEvent TCTopLevel_HiMonitor::initialtest() {
    // Each level start copies its own stability time into the shared globals, so a later low-range
    // entry overwrites it.
    theMonitorGlobals().TimeWithinRailsForStability = static_cast<qint32>(Config().TimeWithinRailsForStabilityHighTemp);
    SetSystemUsingHe3Thermometer(true);
    SetHe3PIDEnabled(false);
    return TCNoEvent;
}

TCEvent TCTopLevel_HiMonitor::test() {
    const THe3Configuration& c = Config();
    TUser& user = User();
    // For PotNearEmptyHe3Pressure 95 and He3NeedsCleaningPressure 10, the limit is 95/0.95+10 =
    // 110. The flag is set before returning, so later polls stay quiet while it stays set.
    if (Hardware().GetHe3Pressure() > c.PotNearEmptyHe3Pressure / 0.95 + c.He3NeedsCleaningPressure &&
        !user.InformedCleanningNeeded) {
        user.InformedCleanningNeeded = true;
        Message(TCHe3CleanningNeededEvent, QStringLiteral("He3 gas pressure is too high. Consider Cryo-Cleanning"));
        return TCHe3CleanningNeededEvent;
    }
    return TCNoEvent;
}

// ---- TCControlSystemHtr_FastMonitor / _SlowMonitor ------------------------------------------

TCEvent TCControlSystemHtr_FastMonitor::initialtest() {
    const THe3Configuration& c = Config();
    SelectHostResponse(c.HighTempFastRespType, c.FastPIDSetUpString, c.FastPIDTPFs);
    return TCNoEvent;
}

TCEvent TCControlSystemHtr_FastMonitor::test() {
    return Hardware().ChamberStatus() == kChamberHighVacuum ? TCHighVacuumChamberEvent : TCNoEvent;
}

void TCControlSystemHtr_FastMonitor::finaltest(TCState*&) { Hardware().WriteHe3ResponseType(0); }

TCEvent TCControlSystemHtr_SlowMonitor::initialtest() {
    const THe3Configuration& c = Config();
    SelectHostResponse(c.HighTempSlowRespType, c.SlowPIDSetUpString, c.SlowPIDTPFs);
    // The slow state also pushes the PID settings for the user's current set point.
    Hardware().SendHTPIDSettings(c.HighTempSlowRespType, User().GetSetPoint());
    return TCNoEvent;
}

TCEvent TCControlSystemHtr_SlowMonitor::test() {
    // The mirror of the fast state: it stays here only while the chamber is at high vacuum.
    return Hardware().ChamberStatus() == kChamberHighVacuum ? TCNoEvent : TCVentedChamberEvent;
}

void TCControlSystemHtr_SlowMonitor::finaltest(TCState*&) { Hardware().WriteHe3ResponseType(0); }

// ---- TCHiTempPumpMonitor -----------------------------------------------------------------

TCHiTempPumpMonitor::TCHiTempPumpMonitor()
    : TCTimerMonitor(Config().OffTurboPumpHiTransPoint > Config().SpeedUpTurboPumpTransPoint ? ttAutoReset
                                                                                             : ttPulseTrain,
                     Config().OffTurboPumpHiTransPoint > Config().SpeedUpTurboPumpTransPoint
                         ? static_cast<double>(Config().SpeedUpPumpTimeOut)
                         : kStopTrainOffSeconds + kStopTrainOnSeconds,
                     TCTimeOutEvent) {
    // The initializer list picks an auto-reset timer of SpeedUpPumpTimeOut when
    // OffTurboPumpHiTransPoint lies above SpeedUpTurboPumpTransPoint. Otherwise it picks an
    // 11-second pulse train.
    const THe3Configuration& c = Config();
    if (TimerType == ttPulseTrain) {
        // Stops the pump only in the short "on" part of every period.
        itsOffRatio = kStopTrainOffSeconds / (kStopTrainOffSeconds + kStopTrainOnSeconds);
        // The timer counts in days, so the wait in seconds is scaled by kSecondsToDays.
        itsOffset = c.WaitToStopPumpTimeOut * kSecondsToDays;
    }
    PumpSpeedStep = c.NumPumpSpeedSteps;
    // A pump started above the off point begins already waiting to stop.
    WaitingToStopPump = Hardware().GetHe3Temperature() > c.OffTurboPumpHiTransPoint;
}

TCEvent TCHiTempPumpMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    // Restarts the timer and goes back to the top step on every entry.
    reset();
    PumpSpeedStep = Config().NumPumpSpeedSteps;
    hw.SetPumpCurrent(Config().CurrentLimit);
    if (PumpFailed(hw.GetPumpState()))
        Message(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump failed")));
    return TCNoEvent;
}

TCEvent TCHiTempPumpMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const TPumpState s = hw.GetPumpState();
    const int v = hw.GetPumpSpeed();
    TCEvent r = TCNoEvent;
    // A non-positive on point disables this monitor entirely, including the pump failure report.
    if (c.OnTurboPumpHiTransPoint <= 0)
        return TCNoEvent;

    const double t = hw.GetHe3Temperature();
    const int n = c.NumPumpSpeedSteps;
    // Below the on point, helium-3 is routed through the bypass, and a stopped pump is started at
    // the top step.
    if (t < c.OnTurboPumpHiTransPoint) {
        OpenByPassValve();
        CloseSupplyValve();
        if (s == PumpStopped) {
            hw.StartPump();
            hw.SetPumpSpeed(LastStepSpeed());
            PumpSpeedStep = n;
            r = TCStartPumpEvent;
        }
    }
    // Above the off point, the pump is first set to kSlowDownSpeed, and the speed it had is
    // remembered. While it still looks loaded and is slower than the top step, the timer restarts.
    // After a time-out the pump is stopped and both valves are opened, and TCStopPumpEvent is
    // returned only once the pump reports stopped or failed.
    if (t > c.OffTurboPumpHiTransPoint && PumpRuns(s)) {
        if (s == PumpNormalOperation && hw.GetPumpSpeedSetting() != kSlowDownSpeed) {
            hw.SetPumpSpeed(kSlowDownSpeed);
            LastSpeed = v;
        }
        if ((hw.GetPumpCurrent() > kLoadedPumpCurrent || v < LastSpeed) && v < LastStepSpeed()) {
            reset();
            WaitingToStopPump = true;
        } else if (WaitingToStopPump) {
            r = TCTimerMonitor::test();
            if (r == TCTimeOutEvent) {
                hw.StopPump();
                WaitBeforeOpenValves();
                OpenByPassValve();
                OpenSupplyValve();
                const TPumpState now = hw.GetPumpState();
                if (now == PumpStopped || PumpFailed(now)) {
                    WaitingToStopPump = false;
                    r = TCStopPumpEvent;
                }
            }
        }
        // Updated on every poll above the off point, so v < LastSpeed compares two consecutive
        // readings.
        LastSpeed = v;
    }
    // Above the speed-up point, each time-out lowers the step by one, down to step 1. For n = 4
    // that is 4, 3, 2, 1. This shares the timer with the stop logic above.
    if (t > c.SpeedUpTurboPumpTransPoint) {
        if (PumpSpeedStep > 1 && PumpRuns(s) && TCTimerMonitor::test() == TCTimeOutEvent) {
            --PumpSpeedStep;
            hw.SetPumpSpeed(c.PumpSpeedSteps.at(PumpSpeedStep));
        }
    } else if (t < c.OnTurboPumpHiTransPoint && PumpSpeedStep != n) {
        PumpSpeedStep = n;
        hw.SetPumpSpeed(LastStepSpeed());
    }
    // Checked last, so a failure overrides any event set above.
    if (PumpFailed(s)) {
        Message(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump Failure at high temperatures")));
        r = TCPumpFailureEvent;
    }
    return r;
}

// ---- High-to-low sequence -------------------------------------------------------------------

TCEvent TCTopLevel_HiToLoMonitor::test() { return TCNoEvent; }

TCEvent TCHiToLo_GotoTempFOrHighVacMonitor::initialtest() {
    // The host is sent directly to the middle of the two transition points.
    Hardware().SetDirectTemperatureSetPoint(RangeBoundaryMiddle());
    return TCNoEvent;
}

TCEvent TCHiToLo_GotoTempFOrHighVacMonitor::test() {
    const double t = Hardware().GetHe3Temperature();
    // Done only inside the window HiToLowTransPoint < t < HiToLowHighVacuumTemp. With bounds 10
    // and 14, t = 12 finishes while 15 and 9 keep waiting.
    if (t >= Config().HiToLowHighVacuumTemp)
        return TCNoEvent;
    return t > Config().HiToLowTransPoint ? TCDoneEvent : TCNoEvent;
}

TCEvent TCHiToLo_AchieveHiVacMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    // The pump-down is commanded only when the chamber is not already at high vacuum and the check
    // is not bypassed.
    if (hw.ChamberStatus() != kChamberHighVacuum && !Config().ByPassHighVacuum)
        hw.ChamberCommand(ccPumpHighVacuum);
    return TCNoEvent;
}

TCEvent TCHiToLo_AchieveHiVacMonitor::test() {
    const int status = Hardware().ChamberStatus();
    // The bypass setting counts as done at once, whatever the chamber reports.
    if (status == kChamberHighVacuum || Config().ByPassHighVacuum)
        return TCDoneEvent;
    if (status == kChamberHighVacuumError) {
        Message(TCHighVacuumLostEvent, QStringLiteral("Unable to achieve High Vacuum"));
        return TCHighVacuumLostEvent;
    }
    return TCNoEvent;
}

TCEvent TCWaitForLowTempMonitor::initialtest() {
    Hardware().SetActiveTempSetPoint(static_cast<float>(RangeBoundaryMiddle()));
    return TCNoEvent;
}

TCEvent TCWaitForLowTempMonitor::test() {
    return Hardware().GetHe3Temperature() < Config().LowToHiTransPoint ? TCDoneEvent : TCNoEvent;
}
