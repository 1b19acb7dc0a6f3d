#include "console/monitors/standby_monitors.h"

#include "console/error_logger.h"
#include "console/monitors/monitor_support.h"
#include "console/state_engine.h"
#include "console/user.h"

using namespace monitors;

namespace {
constexpr int kSpinDownSpeed = 15;
constexpr int kStopBelowSpeed = 20;

// The helium-3 PID off and the heater at 0, each on its own; answers whether both went through.
bool SwitchHe3HeaterOff() {
    const bool pidOff = OnItsOwn([] { SetHe3PIDEnabled(false); });
    return OnItsOwn([] { Hardware().SetHe3HeaterCurrent(0.0f); }) && pidOff;
}

void StopPumpAndOpenValves() {
    Hardware().StopPump();
    WaitBeforeOpenValves();
    OpenSupplyValve();
    OpenByPassValve();
}
} // namespace

// ---- TCStandByMonitor --------------------------------------------------------------

TCEvent TCStandByMonitor::initialtest() {
    bool failed = !OnItsOwn([] { User().ResetHaveSetPointFlag(); });
    // The insert's own loop goes off first and whatever the host does: a
    // host that is gone raises, one that hangs keeps each call waiting.
    failed |= !SwitchHe3HeaterOff();
    // Then the readout and the control go back to the host.
    failed |= !OnItsOwn([] { Hardware().SetSystemUsingHe3Thermometer(false); });
    failed |= !OnItsOwn([] { Hardware().WriteDisplayHe3Temperature(false); });
    if (!ClosingFromTessaro())
        failed |= !OnItsOwn([] {
            if (!Hardware().GetRedirectionsEnabled())
                Hardware().SetRedirectionsEnabled(true);
        });
    failed |= !OnItsOwn([] { Hardware().SetTemperatureStatus(Hardware().SystemTemperatureStatus()); });
    // After any failure the insert goes on to the pump spin-down, whatever
    // the probe says.
    bool probeIn = true;
    if (!failed)
        OnItsOwn([&probeIn] { probeIn = Hardware().GetHe3ProbeInserted(); });
    return probeIn ? TCHe3ShutDownEvent : TCProbeOutEvent;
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
    OnItsOwn([] { User().ResetHaveSetPointFlag(); });
    // The insert is opened to the pump lines and its loop switched off
    // before any call of the host, each step on its own.
    OnItsOwn([] {
        if (Hardware().GetPumpState() != PumpStopped)
            Hardware().StopPump();
    });
    WaitBeforeOpenValves();
    OnItsOwn(OpenSupplyValve);
    OnItsOwn(OpenByPassValve);
    (void)SwitchHe3HeaterOff();
    OnItsOwn([] { Hardware().SetSystemUsingHe3Thermometer(false); });
    OnItsOwn([] { Hardware().WriteDisplayHe3Temperature(false); });
    OnItsOwn([] {
        if (Hardware().GetRedirectionsEnabled())
            Hardware().SetRedirectionsEnabled(false);
    });
    OnItsOwn([] { Hardware().EnableHe3Temp(false); });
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
