#include "he3hardware/form_nivora_sim.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_nivora_sim.h"

#include "hostlink/tessaro_interface.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

using testing_support::TessaroStandin;

// The simulator with its log comments collected.
class LoggedNivoraSim : public THe3_NivoraSim {
public:
    // Holds every text passed to WriteLogComment in order, so a test can compare the exact log
    // lines.
    QStringList comments;
    void WriteLogComment(const QString& sText) override { comments << sText; }
    // Exposes the protected set-point phase; a taken redirect leaves it at 1.
    int Phase() const { return m_iSetpointPhase; }
};

// A real number as the host stand-in's call log writes it.
QString Num(double v) { return QString::number(v, 'g', 15); }

class NivoraSimTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        // Freeing first keeps a connection left by an earlier test from carrying its state into
        // this one.
        hostlink::FreeTessaro();
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(hostlink::ConnectNivoraHost());
        // This handle is the first argument of the redirect calls in the expected logs, as in
        // "RegisterRedirectEx(7,0,655,655,3)" and "RegisterTempSetpointRedir(7)".
        theHe3ConsoleFlags().HostOptionHandle = 7;
        // The first TakeLog then sees only the calls the test itself makes.
        host.Control(QStringLiteral("ClearLog"));
    }
    void TearDown() override {
        // Tests write theHe3ConsoleFlags, a process-wide object (He3EngineOff, RedirectSetPoint),
        // so the process-wide reset must follow each test.
        hostlink::FreeTessaro();
        testing_support::ResetProcessWide();
    }
    QStringList TakeLog() {
        const QStringList log = host.CallLog();
        host.Control(QStringLiteral("ClearLog"));
        return log;
    }

    TessaroStandin host{QStringLiteral("Nivora.exe")};
};

// Repeating the current thermometer or display setting makes no host call; only a change registers
// or unregisters.
TEST_P(NivoraSimTest, ThermometerAndDisplayRegistrationsAreMadeOnChangesOnly) {
    LoggedNivoraSim sim;
    sim.SetSystemUsingHe3Thermometer(true);
    sim.SetSystemUsingHe3Thermometer(true);
    EXPECT_EQ(TakeLog(), QStringList{QStringLiteral("RegisterRedirectEx(7,0,655,655,3)")});
    // Switching the thermometer off swaps the extended registration for a plain RegisterRedirect.
    sim.SetSystemUsingHe3Thermometer(false);
    EXPECT_EQ(TakeLog(),
              (QStringList{QStringLiteral("UnregisterRedirect(7,0)"), QStringLiteral("RegisterRedirect(7,0,0,655)")}));
    EXPECT_FALSE(sim.GetSystemUsingHe3Thermometer());

    // The display setting keeps its own state: its first true registers again, although the
    // thermometer change just made the same call.
    sim.WriteDisplayHe3Temperature(true);
    sim.WriteDisplayHe3Temperature(true);
    sim.WriteDisplayHe3Temperature(false);
    EXPECT_EQ(TakeLog(),
              (QStringList{QStringLiteral("RegisterRedirect(7,0,0,655)"), QStringLiteral("UnregisterRedirect(7,0)")}));
}

TEST_P(NivoraSimTest, RedirectionsOnAndOffHandTheControlOverAndBack) {
    LoggedNivoraSim sim;
    // With the host's set point at 0, enabling writes 300 K at rate 10 before registering the
    // redirect.
    hostlink::theTessaro()->SetTemperature(0.0, 0.0, 0); // the host has no set point yet
    TakeLog();
    sim.SetRedirectionsEnabled(true);
    sim.SetRedirectionsEnabled(true); // no change: no call
    EXPECT_TRUE(sim.GetRedirectionsEnabled());
    EXPECT_EQ(TakeLog(), (QStringList{
                             QStringLiteral("GetTemperatureSetpoints()"),
                             QStringLiteral("SetTemperature(300,10,0)"),
                             QStringLiteral("GetTemperature()"),
                             QStringLiteral("GetTempLimits()"),
                             QStringLiteral("RegisterTempSetpointRedir(7)"),
                             QStringLiteral("SetOptionTempLimits(2,%1,350,%2,20)").arg(Num(0.3f), Num(0.01f)),
                         }));

    // The main set point 1.5 K is below the host's minimum of 1.8 K: the host
    // gets its control back at 1.8 K.
    hostlink::theTessaro()->SetTemperature(1.5, 2.0, 1);
    TakeLog();
    // Host quantities are read live only while m_bReadNow is set; the test below shows the values
    // without it.
    sim.m_bReadNow = true;
    // Disabling unregisters with handle 0, restores the host's limits, then writes the set point
    // clamped to 1.8 K while keeping rate 2 and mode 1.
    sim.SetRedirectionsEnabled(false);
    EXPECT_FALSE(sim.GetRedirectionsEnabled());
    EXPECT_EQ(TakeLog(), (QStringList{
                             QStringLiteral("RegisterTempSetpointRedir(0)"),
                             QStringLiteral("SetOptionTempLimits(0,%1,400,%2,20)").arg(Num(1.8f), Num(0.01f)),
                             QStringLiteral("GetTemperatureSetpoints()"),
                             QStringLiteral("GetTemperatureSetpoints()"),
                             QStringLiteral("SetTemperature(%1,2,1)").arg(Num(1.8f)),
                         }));
    EXPECT_DOUBLE_EQ(theHe3ConsoleFlags().RedirectSetPoint, 1.8);
}

TEST_P(NivoraSimTest, RedirectedSetPointIsTakenAndReportedAsChasing) {
    LoggedNivoraSim sim;
    sim.m_bReadNow = true;
    // The direct (system) set point becomes 4.5 K, which a redirect without its own set point
    // takes below.
    hostlink::theTessaro()->BaseSys_SetTemperature(4.5, 1.0, 0);
    sim.SetTemperatureStatus(tsStable);
    // Clearing here leaves only the status change made further down in the comparison.
    sim.comments.clear();

    // A redirect without a set point takes the direct (system) set point.
    theHe3ConsoleFlags().RedirectSetPoint = 0.0;
    // Argument 0 takes the redirect and argument 1 aborts it, as the expectations here and below
    // show.
    sim.HandleRedirects(0);
    EXPECT_DOUBLE_EQ(theHe3ConsoleFlags().RedirectSetPoint, 4.5);
    EXPECT_FLOAT_EQ(sim.GetUserSetPoint(), 4.5f);
    EXPECT_EQ(sim.Phase(), 1);
    EXPECT_EQ(sim.RequestedRampTime, 0.0f);
    EXPECT_EQ(sim.RequestedApproachCode, 0);
    EXPECT_EQ(sim.GetTemperatureStatus(), tsChasing);

    // While it is pending the host hears "chasing", but the change is logged.
    sim.SetTemperatureStatus(tsStable);
    // tsStable is logged as 1, yet the host keeps hearing tsChasing while the new set point is
    // pending.
    EXPECT_EQ(sim.comments, QStringList{QStringLiteral("Main Status set to 1")});
    EXPECT_EQ(sim.GetTemperatureStatus(), tsChasing);
    // The flag is true once and cleared by the read, but the status stays chasing after it.
    EXPECT_TRUE(sim.GetResetHaveNewSetPoint());
    EXPECT_FALSE(sim.GetResetHaveNewSetPoint());
    EXPECT_EQ(sim.GetTemperatureStatus(), tsChasing); // stored so while pending

    // An aborted redirect raises the abort flag once.
    sim.comments.clear();
    sim.HandleRedirects(1);
    EXPECT_EQ(sim.comments, QStringList{QStringLiteral("REDIRECTION: TEMPERATURE ABORTED")});
    EXPECT_TRUE(sim.GetResetAbortTempStatus());
    EXPECT_FALSE(sim.GetResetAbortTempStatus());

    // With the engine switched off nothing is taken.
    theHe3ConsoleFlags().He3EngineOff = true;
    theHe3ConsoleFlags().RedirectSetPoint = 2.0;
    sim.HandleRedirects(0);
    sim.HandleRedirects(1);
    EXPECT_FALSE(sim.GetResetHaveNewSetPoint());
    EXPECT_FALSE(sim.GetResetAbortTempStatus());
    EXPECT_FLOAT_EQ(sim.GetUserSetPoint(), 4.5f);
}

TEST_P(NivoraSimTest, StableTimeCountsWholeSecondsAlsoAcrossMidnight) {
    platform::ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 45)));
    platform::ScopedClock guard(clock);
    LoggedNivoraSim sim;
    sim.m_bReadNow = true;
    EXPECT_EQ(sim.TimeTempHe3Stable(), 0);
    ASSERT_EQ(sim.SystemTemperatureStatus(), tsStable); // the host's system loop holds
    // The 30.5 s advance crosses midnight and yields 30: only whole seconds count.
    clock.Advance(30500);
    EXPECT_EQ(sim.TimeTempHe3Stable(), 30);
    // With m_bReadNow cleared the last value is returned, so 5 more seconds leave it at 30.
    sim.m_bReadNow = false;
    clock.Advance(5000);
    EXPECT_EQ(sim.TimeTempHe3Stable(), 30); // cached between readings
    sim.m_bReadNow = true;
    sim.ResetMonitorCounter(-1);
    EXPECT_EQ(sim.TimeTempHe3Stable(), 0);

    // A stable time is a duration: a wall clock set back leaves it counting.
    sim.SystemTemperatureStatus();
    clock.SetNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0)));
    clock.Advance(10000);
    EXPECT_EQ(sim.TimeTempHe3Stable(), 10);
    sim.ResetMonitorCounter(-1);
    for (const QDateTime& start :
         {testing_support::MinuteBeforeClocksGoForward(), testing_support::MinuteBeforeClocksGoBack()}) {
        clock.SetNow(start);
        // Each start resets the count and reads the status again, so the 61 s measure only this
        // run.
        sim.ResetMonitorCounter(-1);
        sim.SystemTemperatureStatus();
        clock.Advance(61000); // across the daylight-saving change in the hostile run
        EXPECT_EQ(sim.TimeTempHe3Stable(), 61) << start.toString(Qt::ISODate).toStdString();
    }

    // A status other than stable stops the count.
    hostlink::theTessaro()->BaseSys_SetTemperature(200.0, 1.0, 0); // a slow ramp away
    clock.Advance(60000);
    EXPECT_EQ(sim.SystemTemperatureStatus(), tsChasing);
    EXPECT_EQ(sim.TimeTempHe3Stable(), 0);
}

TEST_P(NivoraSimTest, HostQuantitiesAreReadOnlyWhenAskedForAndFailuresCarryTheMethod) {
    LoggedNivoraSim sim;
    EXPECT_FALSE(sim.m_bReadNow);
    // Without m_bReadNow these return 300 K and chamber status 3 without making any host call.
    EXPECT_DOUBLE_EQ(sim.SystemTemperature(), 300.0);
    EXPECT_EQ(sim.ChamberStatus(), 3);
    EXPECT_TRUE(TakeLog().isEmpty());

    sim.m_bReadNow = true;
    hostlink::theTessaro()->BaseSys_SetTemperature(20.0, 0.0, 0);
    sim.SetFieldSetPoint(1000.0);
    TakeLog();
    EXPECT_DOUBLE_EQ(sim.SystemTemperature(), 20.0);
    EXPECT_DOUBLE_EQ(sim.NeckTemperature(), 22.0);
    EXPECT_DOUBLE_EQ(sim.GetDirectTemperatureSetPoint(), 20.0);
    EXPECT_DOUBLE_EQ(sim.GetFieldSetPoint(), 1000.0);
    // Each getter makes exactly one host call, in the order of the reads.
    EXPECT_EQ(TakeLog(),
              (QStringList{QStringLiteral("GetDiagTemp(0)"), QStringLiteral("GetDiagTemp(1)"),
                           QStringLiteral("BaseSys_GetTemperatureSetpoint()"), QStringLiteral("GetFieldSetpoints()")}));

    // A direct set point keeps the host's rate, or 10 when it has none.
    hostlink::theTessaro()->SetTemperature(10.0, 0.0, 1);
    TakeLog();
    sim.SetDirectTemperatureSetPoint(12.5);
    EXPECT_EQ(TakeLog(), (QStringList{QStringLiteral("GetTemperatureSetpoints()"),
                                      QStringLiteral("BaseSys_SetTemperature(12.5,10,1)")}));
    sim.ChamberCommand(ccPurgeAndSeal);
    EXPECT_EQ(TakeLog(), QStringList{QStringLiteral("SetChamber(%1)").arg(int(ccPurgeAndSeal))});

    // The injected failure makes GetDiagTemp fail; the exception text is the host's message, "; ",
    // then the method name with "()".
    host.Control(QStringLiteral("InjectFailure"), {QStringLiteral("GetDiagTemp"), QStringLiteral("host gone")});
    try {
        sim.SystemTemperature();
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("host gone; GetDiagTemp()"));
    }
}

TEST_P(NivoraSimTest, InsertIsSimulatedAndShownInItsWindow) {
    LoggedNivoraSim sim;
    // The form is registered as the single instance that FormNivoraSim returns; false leaves it
    // hidden.
    TFormNivoraSim* form = CreateFormNivoraSim(sim, false);
    ASSERT_EQ(FormNivoraSim(), form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Cryostan Simulator Values"));
    EXPECT_EQ(form->editChamber->text(), QStringLiteral("Sealed"));

    // Helium-3 loop: whole kelvins, then the rest at once; the status is that
    // of the distance before the step.
    sim.SetHe3PIDEnabled(true);
    sim.SetHe3TempSetPoint(298.5);
    const struct {
        double T;
        TTempStatusCode status;
    } steps[] = {{299.0, tsChasing}, {298.5, tsChasing}, {298.5, tsStable}};
    for (const auto& step : steps) {
        sim.CalcValues();
        EXPECT_DOUBLE_EQ(sim.GetHe3Temperature(), step.T);
        EXPECT_EQ(sim.ReadCANHe3Status(), step.status);
    }
    EXPECT_EQ(form->Edit_SystemStatus->text(), QStringLiteral("Chasing"));
    EXPECT_EQ(form->Edit_He3Status->text(), QStringLiteral("Stable"));
    // The set point is shown with two decimals and the regional decimal separator, which may be a
    // comma in the hostile run.
    EXPECT_EQ(form->Edit_He3Setpoint->text(),
              QStringLiteral("298.50").replace('.', platform::Regional().DecimalSeparator));
    sim.m_bReadNow = true;
    EXPECT_EQ(sim.SystemTemperatureStatus(), tsStable); // the helium-3 loop's, with the PID on

    // PID off: the helium-3 thermometer follows the system one; the chamber
    // box is not the simulator's to write.
    sim.SetHe3PIDEnabled(false);
    // The chamber command is not reflected in the form: its box still reads "Sealed".
    sim.ChamberCommand(ccVentContinuously);
    sim.StartPump();
    sim.SetPumpSpeed(40);
    sim.CalcValues();
    // With the PID off the helium-3 temperature is the system's 300 K less 0.01.
    EXPECT_FLOAT_EQ(sim.GetHe3Temperature(), static_cast<float>(300.0 - 0.01));
    EXPECT_EQ(sim.ReadCANHe3Status(), tsUnknown);
    // One step after StartPump the speed is 1: it rises one unit per step whatever the setting.
    EXPECT_EQ(sim.GetPumpSpeed(), 1);
    EXPECT_EQ(form->Edit_PumpState->text(), QStringLiteral("Starting"));
    EXPECT_EQ(form->editChamber->text(), QStringLiteral("Sealed"));
    EXPECT_EQ(sim.GetPumpState(), PumpStarting);

    if (qEnvironmentVariableIsSet("QUELVO_SCREENSHOT_DIR")) {
        form->show();
        form->grab().save(qEnvironmentVariable("QUELVO_SCREENSHOT_DIR") + QStringLiteral("/form_nivora_sim.png"));
    }
    // After the window is freed FormNivoraSim returns null, and a further step still runs without
    // it.
    FreeFormNivoraSim();
    EXPECT_EQ(FormNivoraSim(), nullptr);
    sim.CalcValues();
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(NivoraSimTest);
