#include "console/monitors/standby_monitors.h"

#include "console/error_logger.h"
#include "console/monitors/monitor_support.h"
#include "console/state_engine.h"
#include "console/user.h"

using namespace monitors;

namespace {
constexpr int kSpinDownSpeed = 15;
constexpr int kStopBelowSpeed = 20;

void StopPumpAndOpenValves() {
    Hardware().StopPump();
    WaitBeforeOpenValves();
    OpenSupplyValve();
    OpenByPassValve();
}
} // namespace

// ---- TCStandByMonitor --------------------------------------------------------------

TCEvent TCStandByMonitor::initialtest() {
    try {
        THe3_Base& hw = Hardware();
        User().ResetHaveSetPointFlag();
        hw.SetSystemUsingHe3Thermometer(false);
        hw.WriteDisplayHe3Temperature(false);
        SetHe3PIDEnabled(false);
        hw.SetHe3HeaterCurrent(0.0f);
        if (!ClosingFromTessaro() && !hw.GetRedirectionsEnabled())
            hw.SetRedirectionsEnabled(true);
        hw.SetTemperatureStatus(hw.SystemTemperatureStatus());
        return hw.GetHe3ProbeInserted() ? TCHe3ShutDownEvent : TCProbeOutEvent;
    } catch (const std::exception&) {
        // Whatever failed, the insert goes on to the pump spin-down.
        return TCHe3ShutDownEvent;
    }
}

TCEvent TCStandByMonitor::test() {
    theErrorLogger().bDontShow = false;
    TUser& user = User();
    if (user.HaveNewSetPoint())
        return TCStartEvent;
    THe3_Base& hw = Hardware();
    if (hw.GetResetHaveNewSetPoint()) {
        try {
            hw.SetDirectTemperatureSetPoint(hw.GetTemperature());
        } catch (const std::exception&) {
            // The host's own set point is only a courtesy here; the redirect goes on.
        }
        user.SetSetPoint(hw.GetUserSetPoint());
        user.RampTime = hw.RequestedRampTime;
        user.ApproachCode = hw.RequestedApproachCode;
        return TCStartEvent;
    }
    hw.SetTemperatureStatus(tsPlaceHolder1);
    return TCNoEvent;
}

// ---- TCProbeOutMonitor ----------------------------------------------------------------

TCEvent TCProbeOutMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    User().ResetHaveSetPointFlag();
    if (hw.GetPumpState() != PumpStopped)
        hw.StopPump();
    WaitBeforeOpenValves();
    OpenSupplyValve();
    OpenByPassValve();
    hw.SetSystemUsingHe3Thermometer(false);
    hw.WriteDisplayHe3Temperature(false);
    SetHe3PIDEnabled(false);
    hw.SetHe3HeaterCurrent(0.0f);
    if (hw.GetRedirectionsEnabled())
        hw.SetRedirectionsEnabled(false);
    hw.EnableHe3Temp(false);
    return TCNoEvent;
}

TCEvent TCProbeOutMonitor::test() {
    THe3_Base& hw = Hardware();
    if (!hw.GetHe3ProbeInserted())
        return TCNoEvent;
    hw.EnableHe3Temp(true);
    hw.SetRedirectionsEnabled(true);
    return TCDoneEvent;
}

// ---- TCSpinDownPumpMonitor --------------------------------------------------------------

TCEvent TCSpinDownPumpMonitor::initialtest() {
    Hardware().SetPumpSpeed(kSpinDownSpeed);
    return TCNoEvent;
}

TCEvent TCSpinDownPumpMonitor::test() {
    THe3_Base& hw = Hardware();
    if (hw.GetPumpSpeed() < kStopBelowSpeed)
        StopPumpAndOpenValves();
    const TPumpState state = hw.GetPumpState();
    TUser& user = User();
    if (state != PumpStopped && !user.m_bSpinDownTimeout && !PumpFailed(state))
        return TCNoEvent;
    user.He3EngineHasShutDown();
    user.m_bSpinDownTimeout = false;
    return TCDoneEvent;
}

void TCSpinDownPumpMonitor::finaltest(TCState*&) { User().He3EngineHasShutDown(); }
