#include "console/monitors/startup_monitors.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/monitors/monitor_support.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "platform/clock.h"

#include <cmath>
#include <limits>

using namespace monitors;

namespace {
constexpr quint32 kHardwareCheckSeconds = 5;
constexpr quint32 kThermometerSettleSeconds = 4;
constexpr int kThermometerSamples = 5;
constexpr quint32 kSampleSpacingMs = 100;
constexpr double kMaxThermometerOhms = 1000000.0;
constexpr double kChamberCheckSeconds = 60.0;
constexpr double kChamberRetrySeconds = 1.0;
constexpr int kChamberFailuresTolerated = 5;
constexpr double kChamberCheckAboveK = 295.0;
constexpr float kChamberSafeSetPointK = 300.0f;
constexpr int kChamberPurged = 1;
constexpr int kChamberFailed = 15;

double NowSeconds() { return static_cast<double>(platform::Clock().MonotonicMs()) / 1000.0; }

// A reading that is no number lies in no range: it is bad.
bool BadThermometerReading(float x, const THe3_Base& hw) {
    return !(x > 0.0f && x <= kMaxThermometerOhms) || hw.m_bHe3TempError;
}
} // namespace

// ---- TCRootMonitor -----------------------------------------------------------------

TCEvent TCRootMonitor::initialtest() {
    if (TStateEngine* engine = theStateEngine())
        engine->Init();
    THe3_Base& hw = Hardware();
    Config().KYROTempForHe3Cooling = KYROTempForHe3Cooling(hw);
    if (hw.GetHe3ProbeInserted())
        return TCNoEvent;
    Message(TCProbeOutEvent, QStringLiteral("He3 Probe out"));
    return TCProbeOutEvent;
}

TCEvent TCRootMonitor::test() {
    THe3_Base& hw = Hardware();
    const TTempStatusCode system = hw.SystemTemperatureStatus();
    if (system == tsAsleep || system == tsGenFailure) {
        Message(TCRetryEvent, hw.m_sErrorMessage);
        Comment(hw.m_sErrorMessage);
    }

    const TCState* state = theStateEngine() ? theStateEngine()->theState.get() : nullptr;
    TCEvent answer = TCNoEvent;
    if (!hw.GetHe3ProbeInserted() && !StateIsOf(state, 106)) {
        Message(TCProbeOutEvent, QStringLiteral("He3 Probe out"));
        answer = TCProbeOutEvent;
    }
    if (User().WantsToShutDown() && !StateIsOf(state, 103)) {
        Message(TCHe3ShutDownEvent, QStringLiteral("Shutting Down He3 System"));
        answer = TCHe3ShutDownEvent;
    }
    CheckChamber();
    return answer;
}

void TCRootMonitor::CheckChamber() {
    const double now = NowSeconds();
    if (m_dTimeLastChamberCheck == 0.0) {
        m_dTimeLastChamberCheck = now + kChamberCheckSeconds;
        return;
    }
    THe3_Base& hw = Hardware();
    if (hw.GetUserSetPoint() > kChamberCheckAboveK || !hw.GetHe3ProbeInserted()) {
        m_dTimeLastChamberCheck = now + kChamberCheckSeconds;
        m_iChamberErrorCount = 0;
        return;
    }
    if (now < m_dTimeLastChamberCheck)
        return;

    const double p = hw.ReadChamberPressure();
    const int status = hw.ChamberStatus();
    const bool pressureTooHigh = status == kChamberPurged && p > Config().PressureLimit;
    if (!pressureTooHigh && status != kChamberFailed) {
        m_iChamberErrorCount = 0;
        m_dTimeLastChamberCheck = now + kChamberCheckSeconds;
        return;
    }
    ++m_iChamberErrorCount;
    m_dTimeLastChamberCheck = now + kChamberRetrySeconds;
    if (m_iChamberErrorCount < kChamberFailuresTolerated)
        return;

    const QString warning =
        pressureTooHigh
            ? QStringLiteral("CHAMBER PRESSURE %1 TOO HIGH FOR COOL-DOWN.").arg(std::nearbyint(p), 0, 'f', 0)
            : QStringLiteral("CHAMBER FAILURE - UNSAFE FOR COOL-DOWN.");
    theErrorLogger().SetError(0, WARNING_MESSAGE, warning, std::numeric_limits<quint32>::max(), true);
    hw.WriteMainTemperatureSetpoint(kChamberSafeSetPointK);
    m_iChamberErrorCount = 0;
    m_dTimeLastChamberCheck = now + kChamberCheckSeconds;
}

// ---- TCWaitingForHardwareMonitor -----------------------------------------------------

TCWaitingForHardwareMonitor::TCWaitingForHardwareMonitor() : TCTimerMonitor(kHardwareCheckSeconds, TCTimeOutEvent) {}

TCEvent TCWaitingForHardwareMonitor::initialtest() {
    LoadHe3Configuration();
    THe3_Base& hw = Hardware();
    TCEvent answer = TCNoEvent;
    TCEvent failure = TCNoEvent;
    auto fail = [&](TCEvent e, const QString& text) {
        Message(e, text);
        failure = answer = e;
    };
    if (!hw.TestKYRO()) {
        fail(TCInitHardwareErrorEvent, QStringLiteral("Incorrect ROM version or no connection to KYRO"));
    } else if (!hw.He3HardwareTest()) {
        fail(TCInitHardwareErrorEvent, hw.m_sErrorMessage);
    } else if (!hw.GetHe3ProbeInserted()) {
        fail(TCProbeOutEvent, QStringLiteral("Probe out during hardware check"));
    } else if (PumpFailed(hw.GetPumpState())) {
        fail(TCPumpFailureEvent, WithPumpStatus(QStringLiteral("Pump failure")));
    } else if (Config().ByPassHighVacuum) {
        Message(TCUserMessageEvent, QStringLiteral("The High vacuum system is being bypassed"));
        answer = TCUserMessageEvent;
    } else if (!hw.TestChamber()) {
        fail(TCHighVacuumFailureEvent, QStringLiteral("The high vacuum system seems to be disabled or missing"));
    }
    myEvent = failure;

    if (hw.EnhancedBridgeBoardDetected()) {
        answer = TCNoEvent;
    } else {
        Message(
            TCUserMessageEvent,
            QStringLiteral("Enhanced Bridge Board not present. Base temperature and noise level might be affected"));
        answer = TCUserMessageEvent;
    }
    // A test current through the sample heater, for the heater check of the polls.
    if (myEvent == TCNoEvent)
        hw.SetHe3HeaterCurrent(Config().TestHeaterLevel);
    return answer;
}

TCEvent TCWaitingForHardwareMonitor::test() {
    if (myEvent != TCNoEvent) {
        const TCEvent found = myEvent;
        myEvent = TCNoEvent;
        return found;
    }
    THe3_Base& hw = Hardware();
    TCEvent e = TCTimerMonitor::test();
    if (hw.ReadHeaterStatus() || hw.ReadHeaterResistance() < Config().HeaterResistanceLo ||
        hw.ReadHeaterResistance() > Config().HeaterResistanceHi) {
        hw.SetHe3HeaterCurrent(0.0f);
        Message(TCInitHardwareErrorEvent, QStringLiteral("Sample heater open?"));
        e = TCInitHardwareErrorEvent;
    }
    if (e == TCTimeOutEvent) {
        hw.SetHe3HeaterCurrent(0.0f);
        e = TCDoneEvent;
    }
    return e;
}

// ---- TCInitializeHardwareMonitor -----------------------------------------------------

TCInitializeHardwareMonitor::TCInitializeHardwareMonitor()
    : TCTimerMonitor(ttOneTime, kThermometerSettleSeconds, TCInitHardwareErrorEvent) {}

TCEvent TCInitializeHardwareMonitor::initialtest() {
    THe3_Base& hw = Hardware();
    hw.PollForInvalidChannels();
    hw.SendThermometerSetup();
    reset();
    return TCNoEvent;
}

TCEvent TCInitializeHardwareMonitor::test() {
    THe3_Base& hw = Hardware();
    const QString badReading = QStringLiteral("Bad He3 thermometer reading - Possible wrong temperature table.");
    auto timerAnswer = [this](const QString& text) {
        const TCEvent e = TCTimerMonitor::test();
        if (e != TCNoEvent)
            Message(e, text);
        return e;
    };

    TCEvent r = TCDoneEvent;
    float x = 0.0f;
    try {
        float previous = 0.0f;
        for (int i = 0; i < kThermometerSamples; ++i) {
            if (i > 0)
                WaitMs(kSampleSpacingMs);
            x = static_cast<float>(hw.He3ThermometerResistance(true));
            if (BadThermometerReading(x, hw))
                break;
            if (i > 0 && std::fabs(x - previous) > 0.1f * x)
                r = timerAnswer(QStringLiteral("Unstable He3 themometer readings, possibly open?"));
            previous = x;
        }
    } catch (const std::exception&) {
        // A reading that raises is a bad reading.
        r = timerAnswer(badReading);
    }
    if (BadThermometerReading(x, hw))
        r = timerAnswer(badReading);

    if (r == TCInitHardwareErrorEvent && hw.TryUsingOtherBridgeChannel())
        r = TCReInitializeEvent;
    if (r == TCInitHardwareErrorEvent)
        hw.BridgeTries = 0;
    if (r == TCDoneEvent) {
        hw.BridgeTries = 0;
        if (hw.GetHe3TempSetPoint() <= 0)
            hw.SetHe3TempSetPoint(hw.GetActiveTempSetPoint());
        SetHe3PIDEnabled(false);
        hw.SetHe3TempTol(static_cast<float>(Config().PercentualStability));
        if (!hw.GetSystemUsingHe3Thermometer()) {
            hw.WriteDisplayHe3Temperature(true);
            hw.SetSystemUsingHe3Thermometer(true);
        }
        hw.m_bReadNow = true;
    }
    return r;
}
