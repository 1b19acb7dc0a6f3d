/*
 * Runs the low-range monitors: the top-level stability time, turbo pump supervision, the sample
 * chamber's high vacuum, control by the host system's heater or by the helium-3 heater, and the
 * two hand-overs between them. The hand-over monitors compute per-poll increments in initialtest
 * and apply one increment per test call to the host's direct set point and to the helium-3 set
 * point. They return TCDoneEvent once the target is reached. Hardware types decide whether the
 * host's part of a hand-over takes five steps or one, and whether the helium-3 set point follows
 * the host's main set point.
 */
#include "console/monitors/lowtemp_monitors.h"

#include "console/he3_configuration.h"
#include "console/monitors/monitor_support.h"
#include "console/monitors/setpoint_monitors.h"
#include "console/user.h"

using namespace monitors;

namespace {
constexpr int kChamberHighVacuumStarting = 6;
constexpr int kChamberHighVacuum = 7;
constexpr int kChamberHighVacuumError = 14;
constexpr int kMovingGainSection = 4;
constexpr int kPumpOffPollsBeforeOpening = 5;
constexpr float kHandOverSteps = 5.0f;

int HardwareType() { return Config().He3HardwareType; }
// The CAN back-ends and the host-coupled simulator move the host's set point themselves.
bool HostCoupled() { return HardwareType() >= 2 && HardwareType() <= 4; }
// The second-generation CAN back-end and the host-coupled simulator hand over in one step.
bool OneStepHandOver() { return HardwareType() == 3 || HardwareType() == 4; }
} // namespace

// ---- TCTopLevel_LoMonitor -----------------------------------------------------------

TCEvent TCTopLevel_LoMonitor::initialtest() {
    theMonitorGlobals().TimeWithinRailsForStability = static_cast<qint32>(Config().TimeWithinRailsForStabilityLowTemp);
    return TCNoEvent;
}

TCEvent TCTopLevel_LoMonitor::test() { return TCNoEvent; }

// ---- TCPumpMonitor --------------------------------------------------------------------

TCEvent TCPumpMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    hw.SetPumpCurrent(Config().CurrentLimit);
    if (!PumpFailed(hw.GetPumpState()))
        return TCNoEvent;
    Message(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump failed")));
    return TCPumpFailureEvent;
}

TCEvent TCPumpMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const TPumpState s = hw.GetPumpState();
    TCEvent r = TCNoEvent;
    // Stops a pump that is not stopped once the active set point rises above
    // OffTurboPumpTransPoint. The later checks can still replace TCStopPumpEvent with another
    // event.
    if (hw.GetActiveTempSetPoint() > c.OffTurboPumpTransPoint && s != PumpStopped) {
        hw.StopPump();
        WaitBeforeOpenValves();
        r = TCStopPumpEvent;
    }
    // Both valves open while the pump runs normally is reported before any failure or leak.
    if (s == PumpNormalOperation && hw.GetHe3SupplyValveOpen() && hw.GetHe3ByPassValveOpen()) {
        Message(TCInconsistentStateEvent, QStringLiteral("Valves in inconsistent state!"));
        return TCInconsistentStateEvent;
    }
    // This re-reads the pump state, so a StopPump above is already seen here.
    if (PumpFailed(hw.GetPumpState())) {
        Message(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump failed")));
        return TCPumpFailureEvent;
    }
    // A low pressure counts as a leak only while the pump runs normally.
    if (s == PumpNormalOperation && hw.GetHe3Pressure() < c.He3LeakedOutPressure) {
        Message(TCHe3LeakedOutEvent, QStringLiteral("Helium3 pressure too low. Leaked out?"));
        return TCHe3LeakedOutEvent;
    }
    return r;
}

void TCPumpMonitor::ShutDownPump() {
    const double off = Config().OffTurboPumpTransPoint;
    // Raises the user's set point to at least the off point. For example, a set point of 1.5 with
    // an off point of 2 becomes 2.
    if (User().GetSetPoint() < off)
        User().SetSetPoint(static_cast<float>(off));
    Hardware().StopPump();
    WaitBeforeOpenValves();
}

// ---- TCHighVacuumMonitor ----------------------------------------------------------------

TCEvent TCHighVacuumMonitor::initialtest() {
    // On entry, only the error status is reported, and the bypass setting suppresses it.
    if (Hardware().ChamberStatus() != kChamberHighVacuumError || Config().ByPassHighVacuum)
        return TCNoEvent;
    Message(TCHighVacuumFailureEvent, QStringLiteral("High Vacuum Failure"));
    return TCHighVacuumFailureEvent;
}

TCEvent TCHighVacuumMonitor::test() {
    const int status = Hardware().ChamberStatus();
    // A chamber still starting its high vacuum is accepted as well.
    if (status == kChamberHighVacuum || status == kChamberHighVacuumStarting || Config().ByPassHighVacuum)
        return TCNoEvent;
    Message(TCHighVacuumLostEvent,
            QStringLiteral("Hi-Vac Failure at low temperature. Raising temperature to restart Hi-Vac."));
    return TCHighVacuumLostEvent;
}

// ---- TCSysHtrCtrlMonitor ------------------------------------------------------------------

TCEvent TCSysHtrCtrlMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    // The pump is started at LastPumpSpeedStep unless it already runs normally with a setting at
    // least that high.
    if (!(hw.GetPumpState() == PumpNormalOperation && hw.GetPumpSpeedSetting() >= c.LastPumpSpeedStep)) {
        hw.SetPumpSpeed(c.LastPumpSpeedStep);
        hw.StartPump();
    }
    // Pumping through the bypass, unless the helium-3 is about to condense for circulation.
    const bool aboutToCirculate = hw.ReadMainTemperatureSetpoint() < c.OnCircTransPoint &&
                                  hw.SystemTemperature() <= c.SysTempWhenHe3Cooling && c.CondensingTime == 0;
    if (!aboutToCirculate) {
        OpenByPassValve();
        CloseSupplyValve();
    }
    SetSystemUsingHe3Thermometer(true);
    SetHe3PIDEnabled(false);
    hw.WriteHe3ResponseType(c.LowTempRespType);
    if (!c.LTPIDSetUpString.isEmpty()) {
        // This mirrors SelectHostResponse in the high range: the pumped gain is restored, the list
        // is written, and the gain is saved for finaltest.
        RestorePumpedGain();
        for (const TPF& p : c.LTPIDTPFs)
            hw.GPIB_WriteTPF(p.iClass, p.iSection, p.iKey, p.dValue);
        SaveMovingGain(kMovingGainSection);
    }
    const float sp = User().GetSetPoint();
    hw.SendHTPIDSettings(c.LowTempRespType, sp);
    // A set point at or below OnHe3HtrCtrlTransPoint is answered with TCSetPointTooLowEvent right
    // at entry.
    return sp <= c.OnHe3HtrCtrlTransPoint ? TCSetPointTooLowEvent : TCNoEvent;
}

TCEvent TCSysHtrCtrlMonitor::test() {
    // Counts consecutive polls with the pump stopped. Any other state restarts the count.
    if (Hardware().GetPumpState() == PumpStopped)
        ++m_iPumpOffCount;
    else
        m_iPumpOffCount = 0;
    // After five stopped polls both valves open and the count restarts, so a pump that stays off
    // reopens them every fifth poll.
    if (m_iPumpOffCount >= kPumpOffPollsBeforeOpening) {
        OpenSupplyValve();
        OpenByPassValve();
        m_iPumpOffCount = 0;
    }
    return TCNoEvent;
}

void TCSysHtrCtrlMonitor::finaltest(TCState*&) {
    // Puts back the gain saved in initialtest before the response type returns to 0.
    RestoreMovingGain();
    Hardware().WriteHe3ResponseType(0);
}

// ---- TCHe3HtrCtrlMonitor --------------------------------------------------------------------

TCEvent TCHe3HtrCtrlMonitor::initialtest() {
    const THe3Configuration& c = Config();
    // A set point above the transition point refuses this state before anything is changed.
    if (User().GetSetPoint() > c.OnHe3HtrCtrlTransPoint)
        return TCSetPointTooHighEvent;
    SetSystemUsingHe3Thermometer(false);
    SetHe3PIDEnabled(true);
    PIDSetUp(c.NoCoolingPIDParam, QStringLiteral("PID Parameters set to NoCoolingPIDParam"));
    return TCNoEvent;
}

TCEvent TCHe3HtrCtrlMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    // The heater counts as healthy only with no status flag and a resistance within
    // HeaterResistanceLo to HeaterResistanceHi inclusive. Otherwise its current is cut to zero.
    if (!hw.ReadHeaterStatus() && hw.ReadHeaterResistance() >= c.HeaterResistanceLo &&
        hw.ReadHeaterResistance() <= c.HeaterResistanceHi)
        return TCNoEvent;
    hw.SetHe3HeaterCurrent(0.0f);
    Message(TCHeaterOpenEvent, QStringLiteral("Sample heater open?"));
    return TCHeaterOpenEvent;
}

// ---- TCHe3ToSysHtrCtrlMonitor ------------------------------------------------------------------

TCEvent TCHe3ToSysHtrCtrlMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const double cooling = KYROTempForHe3Cooling(hw);
    // For OffHe3HtrCtrlTransPoint 1.8 and a cooling temperature of 1.3, the gap is 0.5. One-step
    // hardware covers it in a single poll. Other hardware first jumps the host to 1.3 and then
    // climbs 0.1 per poll.
    DeltaTemp = static_cast<float>(c.OffHe3HtrCtrlTransPoint - cooling);
    if (!OneStepHandOver()) {
        hw.SetDirectTemperatureSetPoint(cooling);
        DeltaTemp = DeltaTemp / kHandOverSteps;
    }
    SetSystemUsingHe3Thermometer(false);
    const double he3 = hw.GetHe3TempSetPoint();
    // A helium-3 set point already at or above the off point does not move. A lower one climbs a
    // fifth of the gap per poll.
    DeltaHe3Temp = he3 >= c.OffHe3HtrCtrlTransPoint
                       ? 0.0f
                       : static_cast<float>((c.OffHe3HtrCtrlTransPoint - he3) / kHandOverSteps);
    return TCNoEvent;
}

TCEvent TCHe3ToSysHtrCtrlMonitor::test() {
    THe3_Base& hw = Hardware();
    const double off = Config().OffHe3HtrCtrlTransPoint;
    const float a = static_cast<float>(hw.GetDirectTemperatureSetPoint() + DeltaTemp);
    // The step that would reach the off point instead sets both set points exactly to it and
    // returns control to the host on the helium-3 thermometer.
    if (a >= off) {
        hw.SetDirectTemperatureSetPoint(off);
        hw.SetHe3TempSetPoint(off);
        hw.SetSystemUsingHe3Thermometer(true);
        hw.SetHe3PIDEnabled(false);
        return TCDoneEvent;
    }
    hw.SetHe3TempSetPoint(hw.GetHe3TempSetPoint() + DeltaHe3Temp);
    hw.SetDirectTemperatureSetPoint(a);
    return TCNoEvent;
}

// ---- TCSysToHe3HtrCtrlMonitor ------------------------------------------------------------------

TCEvent TCSysToHe3HtrCtrlMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    // Host-coupled hardware starts the helium-3 set point from the host's main set point; other
    // hardware starts it from the direct set point.
    if (HostCoupled())
        hw.SetHe3TempSetPoint(hw.ReadMainTemperatureSetpoint());
    else
        hw.SetHe3TempSetPoint(hw.GetDirectTemperatureSetPoint());
    // For a direct set point of 2.0 and a cooling temperature of 1.5, the step is -0.5. It is -0.1
    // per poll unless the hardware hands over in one step.
    DeltaTemp = static_cast<float>(KYROTempForHe3Cooling(hw) - hw.GetDirectTemperatureSetPoint());
    if (!OneStepHandOver())
        DeltaTemp = DeltaTemp / kHandOverSteps;
    // The helium-3 set point always moves a fifth of its distance to OnHe3HtrCtrlTransPoint per
    // poll, whatever the hardware.
    DeltaHe3Temp = static_cast<float>((c.OnHe3HtrCtrlTransPoint - hw.GetHe3TempSetPoint()) / kHandOverSteps);
    hw.SetSystemUsingHe3Thermometer(false);
    hw.SetHe3PIDEnabled(true);
    return TCNoEvent;
}

TCEvent TCSysToHe3HtrCtrlMonitor::test() {
    THe3_Base& hw = Hardware();
    const THe3Configuration& c = Config();
    const float a = static_cast<float>(hw.GetDirectTemperatureSetPoint() + DeltaTemp);
    // Once the next step would reach SysTempWhenHe3Cooling, the host is set to the cooling
    // temperature. Hardware that is not host-coupled also takes the user's set point, and it waits
    // until the system temperature is actually down before finishing.
    if (a <= c.SysTempWhenHe3Cooling) {
        hw.SetDirectTemperatureSetPoint(KYROTempForHe3Cooling(hw));
        if (!HostCoupled())
            hw.SetHe3TempSetPoint(User().GetSetPoint());
        if (hw.SystemTemperature() > c.SysTempWhenHe3Cooling && !HostCoupled())
            return TCNoEvent;
        return TCDoneEvent;
    }
    hw.SetDirectTemperatureSetPoint(a);
    if (!HostCoupled())
        hw.SetHe3TempSetPoint(hw.GetHe3TempSetPoint() + DeltaHe3Temp);
    return TCNoEvent;
}
