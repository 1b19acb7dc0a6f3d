// The host side shared by the bus back-ends, against the host library stand-in.

#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_kyro_host.h"
#include "hostlink/kyrocomm.h"
#include "hostlink/simple_gpib_send.h"
#include "hostlink/table_2d.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/clock.h"
#include "platform/regional_settings.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "platform/windows1252.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The host side with its log comments recorded and its protected steps reachable.
class TestHost : public THe3_KyroHost {
public:
    // Every text the host side passes to WriteLogComment lands here in call order, so tests can
    // compare the exact log sequence with QStringList equality.
    QStringList Comments;
    void WriteLogComment(const QString& sText) override { Comments << sText; }
    using THe3_KyroHost::LoadThermometerTables;
    using THe3_KyroHost::m_sHe3SetPoint;
    using THe3_KyroHost::ReadThermometerSettings;
};

// Writes the text as Latin-1 and truncates any earlier file, so a path reused by Config holds only
// the latest contents; the ASSERT returns from this helper on an open failure but does not stop
// the calling test.
void WriteText(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toLatin1());
}

class KyroHostSide : public testing_support::HostileSettingsTest {
protected:
    // m_host is declared before m_hw, so its answers are already in place when the host side is
    // built; the commands sent during construction are then cleared, so each test sees only its
    // own traffic.
    void SetUp() override {
        m_hw = std::make_unique<TestHost>();
        ASSERT_FALSE(m_hw->m_bCriticalError) << m_hw->m_sErrorMessage.toStdString();
        m_host.ClearCommands();
    }
    // The host side is destroyed here, before the process-wide reset, because its destructor still
    // talks to m_host (it restores saved system parameters, as one test below checks).
    void TearDown() override {
        m_hw.reset();
        testing_support::ResetProcessWide();
    }

    // Every call rewrites the same Quelvo.ini in the temporary folder, so a test that calls it
    // twice reads only the second contents.
    QString Config(const QString& text) {
        const QString path = m_dir.filePath("Quelvo.ini");
        WriteText(path, text);
        return path;
    }

    KyroStandIn m_host;
    std::unique_ptr<TestHost> m_hw;
    QTemporaryDir m_dir;
};

// Each of the three failing constructions must leave m_bCriticalError and a fixed message instead
// of throwing; the last, healthy construction checks the defaults later tests depend on (tolerance
// 0.005, set point 300, ramp 20, approach 1, map channel 25).
TEST(KyroHostConstruction, AHostThatCannotBeUsedLeavesTheReasonAndNoException) {
    KyroStandIn host;
    {
        // A failing REV? makes the constructor report the controller as silent rather than as a
        // bus error.
        host.QueueOutcome("REV?", "", 0, 2, "No listener");
        TestHost hw;
        EXPECT_TRUE(hw.m_bCriticalError);
        EXPECT_EQ(hw.m_sErrorMessage, "No response from the KYRO-4100");
        EXPECT_FALSE(hw.HostCreated());
        EXPECT_THROW(hw.GetTemperatureRate(), EKYROCommError); // no crash on a null link
    }
    {
        // A controller that names itself wrongly is as good as none.
        host.SetAnswer("*IDN?", "SOMEONE ELSE, 1, 2;");
        TestHost hw;
        EXPECT_TRUE(hw.m_bCriticalError);
        EXPECT_EQ(hw.m_sErrorMessage, "No response from the KYRO-4100");
        host.SetAnswer("*IDN?", nullptr);
    }
    {
        // The library is freed before and after, so construction has to load it again from an
        // empty QUELVO_BIN_DIR and later tests load it from the restored path.
        QTemporaryDir empty;
        const QByteArray saved = qgetenv("QUELVO_BIN_DIR");
        kyrocomm::FreeHostLibrary();
        qputenv("QUELVO_BIN_DIR", empty.path().toLocal8Bit());
        TestHost hw;
        // The variable is restored right after construction, before the checks, so a failed
        // expectation cannot leave the process pointing at the empty folder.
        qputenv("QUELVO_BIN_DIR", saved);
        kyrocomm::FreeHostLibrary();
        EXPECT_TRUE(hw.m_bCriticalError);
        EXPECT_EQ(hw.m_sErrorMessage, "kyrocomm.dll could not be loaded");
    }
    TestHost hw;
    EXPECT_FALSE(hw.m_bCriticalError);
    EXPECT_EQ(hw.m_sErrorMessage, "");
    EXPECT_FLOAT_EQ(hw.GetHe3TempTol(), 0.005f);
    EXPECT_FLOAT_EQ(hw.GetUserSetPoint(), 300.0f);
    EXPECT_FLOAT_EQ(hw.RequestedRampTime, 20.0f);
    EXPECT_EQ(hw.RequestedApproachCode, 1);
    EXPECT_EQ(hw.MapChannel(), 25);
    EXPECT_TRUE(hw.GetHe3TankValveOpen());
    EXPECT_FALSE(hw.GetHe3FillValveOpen());
}

// The tolerance is a relative fraction: with the default 0.005 and set point 1.3 (1.29999995 in
// single precision) each band is about 1.3 x 1.005 = 1.3065 to 1.3 x 0.995 = 1.2935. The leading
// TEMP? query comes before the new set point is sent.
TEST_P(KyroHostSide, DirectSetPointIsLoggedSentInSinglePrecisionAndCentresTheMonitors) {
    m_hw->SetDirectTemperatureSetPoint(1.3);
    const QStringList sent = m_host.Commands();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0], "TEMP?;");
    EXPECT_TRUE(sent[1].startsWith("DO TEMP 1.29999995231628 ")) << sent[1].toStdString();
    EXPECT_EQ(sent[2], "MONITOR 25 0 1.30649999985471 1.29350000014529 0;");
    EXPECT_EQ(sent[3], "MONITOR 25 1 1.30649999985471 1.29350000014529 0;");
    EXPECT_EQ(m_hw->Comments, QStringList({"System Setpoint changed to 1.3"}));

    // The tolerance moves only the second monitor, around the helium-3 set point.
    m_host.ClearCommands();
    // Setting the protected member directly lets the test show that monitor 1 follows
    // m_sHe3SetPoint: 0.5 x 1.01 = 0.505 and 0.5 x 0.99 = 0.495.
    m_hw->m_sHe3SetPoint = 0.5f;
    m_hw->SetHe3TempTol(0.01f);
    EXPECT_FLOAT_EQ(m_hw->GetHe3TempTol(), 0.01f);
    EXPECT_EQ(m_host.Commands(), QStringList({"MONITOR 25 1 0.504999999888241 0.495000000111759 0;"}));
}

// The host's clock reads this global, so the test moves time in exact milliseconds instead of
// waiting.
long long g_hostMs = 0;
long long HostMs() { return g_hostMs; }

// The stable time the stability monitor reads is the controller's count of
// the map channel inside the band the monitor commands set: here the bridge
// reading the host-bus back-end maps onto the channel.
TEST_P(KyroHostSide, TheStableTimeCountsWhileTheMapChannelStaysInTheMonitorBand) {
    // The band around 0.4 at the default 0.005 is 0.398 to 0.402, so 0.401 stays inside and 0.41
    // falls outside.
    m_host.SetClock(HostMs);
    g_hostMs = 0;
    m_hw->SendThermometerSetup(); // channel 25 shows bridge item 8
    m_host.SetItem(8, "0.401");
    m_hw->ResetMonitorCounter(0.4f);
    g_hostMs += 61500;
    // 61500 ms reads as 61: the count is in whole seconds, truncated.
    EXPECT_EQ(m_hw->TimeTempHe3Stable(), 61);
    // A reset starts the count again from the current host time, so only the following 5000 ms are
    // counted.
    m_hw->ResetMonitorCounter(0.4f);
    g_hostMs += 5000;
    EXPECT_EQ(m_hw->TimeTempHe3Stable(), 5);
    m_host.SetItem(8, "0.41"); // beyond the 0.5 % of the tolerance
    g_hostMs += 5000;
    EXPECT_EQ(m_hw->TimeTempHe3Stable(), 0);
}

// The first write to a parameter queries and keeps its old value; later writes to the same
// parameter send no query, so the value first read (2.5) is what comes back. 1e-7 is sent as 1E-7.
TEST_P(KyroHostSide, SystemParametersAreSavedOnceAndRestoredNewestFirst) {
    m_host.SetAnswer("$SYSTPF? 3,8,10;", "2.5;");
    m_host.SetAnswer("$SYSTPF? 3,8,12;", "0.25;");
    m_hw->GPIB_WriteTPF(3, 8, 10, 5);
    EXPECT_EQ(m_host.Commands(), QStringList({"$SYSTPF? 3,8,10;", "$SYSTPF 3,8,10,5;"}));
    m_host.ClearCommands();
    m_hw->GPIB_WriteTPF(3, 8, 10, 6.5);
    m_hw->GPIB_WriteTPF(3, 8, 12, 1e-7);
    EXPECT_EQ(m_host.Commands(), QStringList({"$SYSTPF 3,8,10,6.5;", "$SYSTPF? 3,8,12;", "$SYSTPF 3,8,12,1E-7;"}));
    m_host.ClearCommands();
    // Destruction restores in reverse order of saving: 3,8,12 was saved last, so it is restored
    // first.
    m_hw.reset();
    EXPECT_EQ(m_host.Commands(), QStringList({"$SYSTPF 3,8,12,0.25;", "$SYSTPF 3,8,10,2.5;"}));
}

// A value that cannot be parsed is not kept (only two are saved) and one log comment names it. In
// the restore, three failures of the 3,3,3 write are logged and the loop still goes on to 2,2,2.
TEST_P(KyroHostSide, AnUnreadableParameterIsNotRestoredAndAFailedRestoreDoesNotStopTheOthers) {
    m_host.SetAnswer("$SYSTPF? 1,1,1;", "garbled;");
    m_host.SetAnswer("$SYSTPF? 2,2,2;", "7;");
    m_host.SetAnswer("$SYSTPF? 3,3,3;", "8;");
    m_hw->GPIB_WriteTPF(1, 1, 1, 1);
    m_hw->GPIB_WriteTPF(2, 2, 2, 1);
    m_hw->GPIB_WriteTPF(3, 3, 3, 1);
    ASSERT_EQ(m_hw->SavedTPFs().size(), 2u);
    EXPECT_EQ(m_hw->Comments.size(), 1);
    EXPECT_TRUE(m_hw->Comments[0].contains("1,1,1")) << m_hw->Comments[0].toStdString();
    m_host.ClearCommands();
    // Three queued failures use up the send's retries (the error text elsewhere says "tried three
    // times"), so this restore fails for good.
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("$SYSTPF 3,3,3,8;", "", 0, 2, "No listener");
    m_hw->RestoreSavedTPFs(); // no exception
    EXPECT_EQ(m_host.Commands().last(), "$SYSTPF 2,2,2,7;");
    EXPECT_TRUE(m_hw->SavedTPFs().empty());
    EXPECT_TRUE(m_hw->Comments.last().startsWith("System parameter 3,3,3 not restored"))
        << m_hw->Comments.last().toStdString();
}

// The whole answer must match: a revision number followed by a comma or semicolon, of at least
// 1.694. 1.69 is below it, 1.694 is just enough, and an answer cut off after the number, with
// another prefix or with no number is refused.
TEST_P(KyroHostSide, TestKyroNeedsACompleteRevisionOfAtLeast1694) {
    const struct {
        const char* answer;
        bool ok;
    } cases[] = {
        {"Rev Number: 1.69, Boot Rev 1.02;", false},
        {"Rev Number: 1.70, Boot Rev 1.02;", true},
        {"Rev Number: 1.694;", true},
        {"Rev Number: 1.70", false}, // cut short after the number
        {"Revision 2.0;", false},
        {"Rev Number: ,;", false},
    };
    for (const auto& c : cases) {
        m_host.SetAnswer("REV?", c.answer);
        EXPECT_EQ(m_hw->TestKYRO(), c.ok) << c.answer;
    }
    m_host.SetAnswer("REV?", nullptr);
    // When every retry of REV? fails, TestKYRO returns false instead of throwing.
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("REV?", "", 0, 2, "No listener");
    EXPECT_FALSE(m_hw->TestKYRO());
}

// A failed reading returns the last good value; the error flag and message appear only at the
// sixth failure in a row, and the next good reading clears both.
TEST_P(KyroHostSide, ReadingsFailSoftAndReportAfterTheSixthFailure) {
    m_host.SetItem(gdSystemTemperature, "4.25");
    EXPECT_DOUBLE_EQ(m_hw->SystemTemperature(), 4.25);
    m_host.SetItem(gdSystemTemperature, "garbled");
    for (int i = 1; i <= 5; ++i)
        EXPECT_DOUBLE_EQ(m_hw->SystemTemperature(), 4.25) << i;
    EXPECT_FALSE(m_hw->m_bSystemTempError);
    m_hw->SystemTemperature();
    EXPECT_TRUE(m_hw->m_bSystemTempError);
    EXPECT_EQ(m_hw->m_sErrorMessage, "KYRO-4100 Error - System Thermometer");
    m_host.SetItem(gdSystemTemperature, "3.5");
    EXPECT_DOUBLE_EQ(m_hw->SystemTemperature(), 3.5);
    EXPECT_FALSE(m_hw->m_bSystemTempError);
    EXPECT_EQ(m_hw->m_sErrorMessage, "");

    // The cache answers while the console does not ask for a fresh reading.
    m_hw->m_bReadNow = false;
    m_host.SetItem(gdSystemTemperature, "9");
    m_host.ClearCommands();
    EXPECT_DOUBLE_EQ(m_hw->SystemTemperature(), 3.5);
    EXPECT_TRUE(m_host.Commands().isEmpty());
    m_hw->m_bReadNow = true;

    // A failure status is reported at once and not cached.
    m_host.SetItem(gdInternalSystemStatus, "1");
    EXPECT_EQ(m_hw->SystemTemperatureStatus(), tsStable);
    m_host.SetItem(gdInternalSystemStatus, "31"); // 15 in the low bits
    EXPECT_EQ(m_hw->SystemTemperatureStatus(), tsGenFailure);
    EXPECT_TRUE(m_hw->m_bSystemTempStatusError);
    EXPECT_EQ(m_hw->m_sErrorMessage, "KYRO-4100 Error - Temperature Status");
    // The failure status was not cached, so the cache still holds the tsStable read earlier.
    m_hw->m_bReadNow = false;
    EXPECT_EQ(m_hw->SystemTemperatureStatus(), tsStable);
    m_hw->m_bReadNow = true;

    // Values with their own fallbacks.
    m_host.SetAnswer("$SYSTPF? 0,0,2;", "0.35;");
    EXPECT_DOUBLE_EQ(m_hw->GetBaseTemperature(), 1.7);
    m_host.SetAnswer("$SYSTPF? 0,0,2;", "1.6;");
    EXPECT_DOUBLE_EQ(m_hw->GetBaseTemperature(), 1.6);
    m_host.SetItem(gdPressure, "x");
    EXPECT_DOUBLE_EQ(m_hw->ReadChamberPressure(), 999.0);
    m_host.SetAnswer("MONTIME? 25;", "42;");
    EXPECT_EQ(m_hw->TimeTempHe3Stable(), 42);
    m_host.SetAnswer("MONTIME? 25;", "n/a;");
    EXPECT_EQ(m_hw->TimeTempHe3Stable(), 0);
}

// Only the first two answers (map channel 25, then 380 before 390) count as using the helium-3
// thermometer; channel 0, swapped values or an answer that cannot be parsed all give false.
TEST_P(KyroHostSide, UserTemperatureAndResponseType) {
    m_host.SetAnswer("USERTEMP?", "25,380,390,2;");
    EXPECT_TRUE(m_hw->GetSystemUsingHe3Thermometer());
    m_host.SetAnswer("USERTEMP?", "25,390,380,2;");
    EXPECT_FALSE(m_hw->GetSystemUsingHe3Thermometer());
    m_host.SetAnswer("USERTEMP?", "0,380,390,2;");
    EXPECT_FALSE(m_hw->GetSystemUsingHe3Thermometer());
    m_host.SetAnswer("USERTEMP?", "x;");
    EXPECT_FALSE(m_hw->GetSystemUsingHe3Thermometer());

    m_host.SetAnswer("USERTEMP?", "25,380,390,2;");
    m_host.ClearCommands();
    // The response type replaces the fourth field of the answer just read, and the other three are
    // sent back unchanged.
    m_hw->WriteHe3ResponseType(7);
    EXPECT_EQ(m_host.Commands(), QStringList({"USERTEMP?", "USERTEMP 25,380,390,7;"}));
    m_host.SetAnswer("USERTEMP?", "25,380;");
    m_host.ClearCommands();
    EXPECT_THROW(m_hw->WriteHe3ResponseType(7), EListError);
    EXPECT_EQ(m_host.Commands(), QStringList({"USERTEMP?"})); // nothing half-built is sent

    m_host.ClearCommands();
    // Turning the display on sends the channel and two values; turning it off sends only 0, with
    // no semicolon.
    m_hw->WriteDisplayHe3Temperature(true);
    m_hw->WriteDisplayHe3Temperature(false);
    EXPECT_EQ(m_host.Commands(), QStringList({"$ALT_TEMP 25 380 390;", "$ALT_TEMP 0"}));
}

// The first TIME_SMP? fails with status 5, so there is no sync yet and -1 is returned. After one
// good answer the stamp moves on with the process clock: 10000 ms adds 10 s, and one more day
// (86400000 ms) gives 1000010 + 86400 = 1086410.
TEST_P(KyroHostSide, TimeStampFollowsTheHostClockOnTheProcessClock) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    m_host.QueueOutcome("TIME_SMP?", "", 5, 0, "busy");
    EXPECT_DOUBLE_EQ(m_hw->GetTimeStamp(), -1.0); // never synchronised
    m_host.SetAnswer("TIME_SMP?", "1000000;");
    EXPECT_DOUBLE_EQ(m_hw->GetTimeStamp(), 1000000.0);
    m_host.ClearCommands();
    clock.Advance(10000);
    EXPECT_DOUBLE_EQ(m_hw->GetTimeStamp(), 1000010.0);
    clock.Advance(86400000);
    EXPECT_DOUBLE_EQ(m_hw->GetTimeStamp(), 1086410.0);
    EXPECT_TRUE(m_host.Commands().isEmpty()); // synchronised once for the next 500 days
}

// Enabling sends the redirect switch and then a temperature limits command; disabling sends only
// the switch, with 0 in place of 2.
TEST_P(KyroHostSide, RedirectionsAreSwitchedWithTheHostCommands) {
    m_hw->SetRedirectionsEnabled(true);
    EXPECT_EQ(m_host.Commands(), QStringList({"$REDIR temp He3 2 0 0;", "$LIMITS TEMP 1 0.3 350;"}));
    EXPECT_TRUE(m_hw->GetRedirectionsEnabled());
    m_host.ClearCommands();
    m_hw->SetRedirectionsEnabled(false);
    EXPECT_EQ(m_host.Commands(), QStringList({"$REDIR temp He3 0 0 0;"}));
    EXPECT_FALSE(m_hw->GetRedirectionsEnabled());
}

// The answer 1.5,0.5,1 gives the set point, ramp time and approach code. The clock at 18:00 makes
// the redirection time 0.75, the fraction of the day (18/24).
TEST_P(KyroHostSide, ARedirectedSetPointIsFetchedAndHandedOverOnce) {
    platform::ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(18, 0, 0)));
    platform::ScopedClock scoped(clock);
    m_host.SetAnswer("TEMP?", "1.5,0.5,1;");
    m_hw->HandleRedirects(0);
    EXPECT_EQ(m_host.Commands(), QStringList({"TEMP?"}));
    EXPECT_FLOAT_EQ(m_hw->GetUserSetPoint(), 1.5f);
    EXPECT_DOUBLE_EQ(m_hw->LastTempRedirection(), 1.5);
    EXPECT_FLOAT_EQ(m_hw->RequestedRampTime, 0.5f);
    EXPECT_EQ(m_hw->RequestedApproachCode, 1);
    EXPECT_DOUBLE_EQ(m_hw->TimeOfLastTempRedirection(), 0.75);
    EXPECT_EQ(m_hw->Comments, QStringList({"Redirected setpoint received"}));
    // Each GetReset... accessor reads and clears: true once, false on the next call.
    EXPECT_TRUE(m_hw->GetResetHaveNewSetPoint());
    EXPECT_FALSE(m_hw->GetResetHaveNewSetPoint());
    EXPECT_FALSE(m_hw->GetResetAbortTempStatus());

    m_hw->Comments.clear();
    // Reason 1 means abort: the flag is set and logged, and no TEMP? is needed for it.
    m_hw->HandleRedirects(1);
    EXPECT_TRUE(m_hw->GetResetAbortTempStatus());
    EXPECT_FALSE(m_hw->GetResetAbortTempStatus());
    EXPECT_EQ(m_hw->Comments, QStringList({"REDIRECTION: TEMPERATURE ABORTED"}));
}

// Each answer needs exactly three fields that all parse. One try plus three retries makes four
// TEMP? commands; every bad answer is logged with its raw text, and after the last one nothing is
// stored, so the defaults 300 and 20 remain.
TEST_P(KyroHostSide, BadRedirectAnswersAreRetriedAndNothingHalfIsStored) {
    const char* bad[] = {"1.5,0.5;", "1.5,fast,1;", "abc,0.5,1;", "1.5,0.5,1,9;"};
    for (const char* answer : bad)
        m_host.QueueOutcome("TEMP?", answer, 0, 0, "");
    m_hw->HandleRedirects(0);
    EXPECT_EQ(m_host.Commands().size(), 4);
    EXPECT_EQ(m_hw->Comments, QStringList({"Redirected setpoint received", "REDIRECTION: ERROR [1.5,0.5;]",
                                           "REDIRECTION: ERROR [1.5,fast,1;]", "REDIRECTION: ERROR [abc,0.5,1;]",
                                           "REDIRECTION: ERROR [1.5,0.5,1,9;]", "REDIRECTION: ABORT AFTER 3 RETRIES"}));
    EXPECT_FALSE(m_hw->GetResetHaveNewSetPoint());
    EXPECT_FLOAT_EQ(m_hw->GetUserSetPoint(), 300.0f);
    EXPECT_FLOAT_EQ(m_hw->RequestedRampTime, 20.0f);

    // Values beyond single precision are no set point either; the fourth try may still succeed.
    m_hw->Comments.clear();
    // 1e300 and -1e300 parse as double but overflow float, so they are refused like text. The
    // fourth try, 2,1,0, gives set point 2 and approach code 0.
    for (const char* answer : {"1e300,0.5,1;", "1.5,-1e300,1;", "1.5,0.5,x;", "2,1,0;"})
        m_host.QueueOutcome("TEMP?", answer, 0, 0, "");
    m_hw->HandleRedirects(0);
    EXPECT_EQ(m_hw->Comments.size(), 4);
    EXPECT_EQ(m_hw->Comments.last(), "REDIRECTION: ERROR [1.5,0.5,x;]");
    EXPECT_TRUE(m_hw->GetResetHaveNewSetPoint());
    EXPECT_FLOAT_EQ(m_hw->GetUserSetPoint(), 2.0f);
    EXPECT_EQ(m_hw->RequestedApproachCode, 0);

    // While the engine is off for debugging nothing is sent or logged.
    theHe3ConsoleFlags().He3EngineOff = true;
    m_host.ClearCommands();
    m_hw->Comments.clear();
    m_hw->HandleRedirects(0);
    m_hw->HandleRedirects(1);
    EXPECT_TRUE(m_host.Commands().isEmpty());
    EXPECT_TRUE(m_hw->Comments.isEmpty());
    EXPECT_FALSE(m_hw->GetResetAbortTempStatus());
}

// Waits (bounded) for the window's message to arrive over the bus.
template <class Pred>
bool ProcessEventsUntil(Pred done) {
    // Events are processed in 50 ms slices for up to 10 s. The last call to done() decides the
    // result, so a message handled just as the deadline expires still counts.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Registering creates the window and a nonzero registration; TriggerRedirect returns 1 while one
// is registered and 0 after UnRegRedirects.
TEST_P(KyroHostSide, TheHostLibraryPostsRedirectsToTheRegisteredWindow) {
    m_host.SetAnswer("TEMP?", "1.5,0.5,1;");
    m_hw->RegRedirects();
    ASSERT_NE(m_hw->RedirectWindow(), nullptr);
    EXPECT_EQ(m_hw->RedirectWindow()->Caption(), "He3KYRO_RedirectWindow");
    ASSERT_NE(m_hw->RedirectRegistration(), 0);

    // lParam 2 under the abort mask 1 is a new set point.
    ASSERT_EQ(m_host.TriggerRedirect(2), 1);
    // The message is handled through the event loop, so the test waits for the first log comment
    // before checking the flags.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_hw->Comments.size() >= 1; }));
    EXPECT_TRUE(m_hw->GetResetHaveNewSetPoint());
    EXPECT_FALSE(m_hw->GetResetAbortTempStatus());

    // A host failure while the set point is fetched stays inside the window.
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("TEMP?", "", 0, 2, "No listener");
    m_hw->Comments.clear();
    ASSERT_EQ(m_host.TriggerRedirect(0), 1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_hw->Comments.size() >= 2; }));
    EXPECT_TRUE(m_hw->Comments[1].startsWith("REDIRECTION: EKYROCommError; ")) << m_hw->Comments[1].toStdString();
    EXPECT_FALSE(m_hw->GetResetHaveNewSetPoint());

    // Unregistering removes the registration only; the window object remains.
    m_hw->UnRegRedirects();
    EXPECT_EQ(m_hw->RedirectRegistration(), 0);
    EXPECT_EQ(m_host.TriggerRedirect(0), 0);
    EXPECT_NE(m_hw->RedirectWindow(), nullptr); // the window stays
}

// The console's engine registers at its creation and again when its root
// level is entered. The operator's set point, sent to the host controller and
// handed back by it, must still come once, and the end must leave nothing
// registered with the library.
TEST_P(KyroHostSide, ASecondRegistrationKeepsTheOneTheWindowHas) {
    // The second RegRedirects must keep the first registration number. If it registered again, the
    // set point handed back would be delivered twice.
    m_hw->RegRedirects();
    const qint32 registration = m_hw->RedirectRegistration();
    ASSERT_NE(registration, 0);
    m_hw->SetRedirectionsEnabled(true);
    m_hw->RegRedirects();
    EXPECT_EQ(m_hw->RedirectRegistration(), registration);

    // With redirections on, writing the main set point makes the host hand it back through the
    // window, which logs "received" and stores 0.4.
    m_hw->WriteMainTemperatureSetpoint(0.4f);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_hw->Comments.size() >= 1; }));
    // The library's messages to one window keep their order: once the abort
    // is in, a second hand-over of the set point would have come before it.
    EXPECT_EQ(m_host.TriggerRedirect(1), 1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_hw->Comments.contains("REDIRECTION: TEMPERATURE ABORTED"); }));
    EXPECT_EQ(m_hw->Comments, QStringList({"Redirected setpoint received", "REDIRECTION: TEMPERATURE ABORTED"}));
    EXPECT_TRUE(m_hw->GetResetHaveNewSetPoint());
    EXPECT_FLOAT_EQ(m_hw->GetUserSetPoint(), 0.4f);

    m_hw->UnRegRedirects();
    EXPECT_EQ(m_host.TriggerRedirect(0), 0);
}

// The masks are read from He3KYRO.ini in the current folder while the object is built, so the
// folder is changed back right after construction. With mask 3, reason 2 gives 2 & 3, which is
// nonzero, so it is an abort.
TEST_P(KyroHostSide, TheAbortMaskComesFromTheIniFileOfTheWorkingFolder) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    WriteText(m_dir.filePath("He3KYRO.ini"), "[Redirections]\r\nTempRedirMask=5\r\nAbortTempRedirMask=3\r\n");
    TestHost hw;
    QDir::setCurrent(previous);
    EXPECT_EQ(hw.TempRedirMask(), 5);
    EXPECT_EQ(hw.AbortTempRedirMask(), 3);
    hw.RegRedirects();
    hw.RedirectWindow()->WMRedirect(2);
    EXPECT_TRUE(hw.GetResetAbortTempStatus());
    // m_hw was built in SetUp, before the file was written, so it keeps the default abort mask 1.
    EXPECT_EQ(m_hw->AbortTempRedirMask(), 1); // made before the file existed: the defaults
}

// Out-of-range or unreadable values fall back: map channels 19 and 30 become 25, user bridge 5
// becomes 3, an unreadable threshold 3 and maximum resistance 1e6. The secondary channel is 4 for
// "x" but 3 when the key is missing. "10,5" reads as 10.5 whatever the regional settings.
TEST_P(KyroHostSide, ThermometerSettingsKeepTheirDefaultsAndFallbacks) {
    struct Case {
        const char* section;
        int map, user, secondary, threshold;
        double minR, maxR;
    };
    const Case cases[] = {
        {"", 25, 3, 3, 3, 0, 1e6},
        {"MapdatChannelNo=22\r\nUserBridgeChannelNo=2\r\n", 22, 2, 2, 3, 0, 1e6},
        {"MapdatChannelNo=19\r\nUserBridgeChannelNo=5\r\nSecondaryUserBridgeChannelNo=1\r\n", 25, 3, 1, 3, 0, 1e6},
        {"MapdatChannelNo=30\r\nSecondaryUserBridgeChannelNo=x\r\nCanTry2ndBridgeThereshold=x\r\n", 25, 3, 4, 3, 0,
         1e6},
        {"CanTry2ndBridgeThereshold=1\r\nMinimumResistance=10\r\nMaximumResistance=oops\r\n", 25, 3, 3, 1, 10, 1e6},
        // One number per value: a comma an operator wrote reads on any machine.
        {"MinimumResistance=10,5\r\nMaximumResistance=5000.5\r\n", 25, 3, 3, 3, 10.5, 5000.5},
    };
    for (const Case& c : cases) {
        TestHost hw;
        // Each case writes its own file before the read, because Config overwrites the single
        // Quelvo.ini.
        const QString file = Config(QStringLiteral("[User Thermometer]\r\n") + c.section);
        hw.ReadThermometerSettings(file, "User Thermometer");
        SCOPED_TRACE(c.section);
        EXPECT_EQ(hw.MapChannel(), c.map);
        EXPECT_EQ(hw.UserBridgeChannel(), c.user);
        EXPECT_EQ(hw.BridgeChannel(), c.user);
        EXPECT_EQ(hw.SecondaryBridgeChannel(), c.secondary);
        EXPECT_EQ(hw.CanTry2ndBridgeThreshold(), c.threshold);
        EXPECT_DOUBLE_EQ(hw.MinimumResistance(), c.minR);
        EXPECT_DOUBLE_EQ(hw.MaximumResistance(), c.maxR);
        // No excitation section: the built-in table.
        EXPECT_EQ(hw.ExcitationTable().TableSize, 4);
        EXPECT_DOUBLE_EQ(hw.ExcitationTable().GetY(2.5), 1.0);
    }
    // An unreadable BaseTemperature comes out as 0.3. With an excitation section the three pairs
    // replace the built-in table, so GetY(10) is the last excitation, 2.
    TestHost hw;
    hw.ReadThermometerSettings(
        Config("[User Thermometer]\r\nBaseTemperature=x\r\n"
               "[User Thermometer Excitation Table]\r\nTemperature=0.3,1,10\r\nExcitation=0.5,1,2\r\n"),
        "User Thermometer");
    EXPECT_DOUBLE_EQ(hw.BaseTemperatureSetting(), 0.3);
    EXPECT_EQ(hw.ExcitationTable().TableSize, 3);
    EXPECT_DOUBLE_EQ(hw.ExcitationTable().GetY(10), 2.0);
}

TEST_P(KyroHostSide, ThermometerSetUpMapsTheBridgeChannelAndUploadsTheTables) {
    // A 2 x 2 field-correction table beside the configuration file.
    TTable2d corrections;
    // All codes are 0, the B data channel is 2, and there are two temperatures (1, 2) by two field
    // values (0, 1000); the Tbl2dHex upload below carries the same slot 1 and data channel 2.
    corrections.SetTMathCode("0");
    corrections.SetBMathCode("0");
    corrections.SetBDataChannel("2");
    corrections.SetTRangeCode("0");
    corrections.SetBRangeCode("0");
    corrections.SetTCount(2);
    corrections.SetBCount(2);
    corrections.SetTValue(0, 1.0);
    corrections.SetTValue(1, 2.0);
    corrections.SetBValue(0, 0.0);
    corrections.SetBValue(1, 1000.0);
    corrections.SaveToFile(m_dir.filePath("corr.tbl"));

    const QString file = Config("[User Thermometer]\r\nMapdatChannelNo=22\r\nUserBridgeChannelNo=3\r\nInitialSetUp=\r\n"
                                "Field Corrections Table File=corr.tbl\r\nField Corrections Slot=1\r\n"
                                "[User Thermometer Calibration Table]\r\nResTempPairs=100,4.2,200,3.1,300,2.0\r\n");
    // The order is: map the channel, set the bridge (InitialSetUp is empty, hence "3,"), upload
    // the calibration table and switch mode 1, then upload the field table and switch mode 2.
    // Exactly six commands.
    m_hw->SetupHe3Thermometer(file);
    const QStringList sent = m_host.Commands();
    ASSERT_GE(sent.size(), 6);
    EXPECT_EQ(sent[0], "MAPDAT 22,8;");
    EXPECT_EQ(sent[1], "BRIDGE 3,;");
    EXPECT_TRUE(sent[2].startsWith("TABLE 22 ")) << sent[2].toStdString();
    EXPECT_EQ(sent[3], "TBLMODE 22 1;");
    EXPECT_TRUE(sent[4].startsWith("Tbl2dHex 1 22 2 ")) << sent[4].toStdString();
    EXPECT_EQ(sent[5], "TBLMODE 22 2;");
    EXPECT_EQ(sent.size(), 6);

    // A settings-only read sends nothing.
    m_host.ClearCommands();
    m_hw->FindHardwareSettings();
    EXPECT_TRUE(m_host.Commands().isEmpty());

    // A calibration table file instead of the section's list, with its identifier (the map
    // channel read before stays: an absent key keeps the current value).
    TLinearizationTable calibration;
    calibration.AddPointToTable(100, 4.2);
    calibration.AddPointToTable(200, 3.1);
    calibration.AddPointToTable(300, 2.0);
    calibration.AddINFOLine("TableID:CX1050");
    const QString tableFile = m_dir.filePath("cx.tbl");
    calibration.WriteToFile(tableFile);
    // Only Table File is given, so the map channel stays 22. mid(2) skips the MAPDAT and BRIDGE
    // commands, and the file's TableID becomes a TABLE_ID command after the mode switch.
    m_hw->SetupHe3Thermometer(Config("[User Thermometer]\r\nTable File=" + tableFile + "\r\n"));
    EXPECT_EQ(m_host.Commands().mid(2),
              QStringList({"TABLE 22  0 0 #0 100,4.2,200,3.1,300,2;", "TBLMODE 22 1;", "TABLE_ID 22 \"CX1050\";"}));

    // A calibration section that cannot be read stops the set-up before the upload.
    m_host.ClearCommands();
    // An empty section has no calibration, so an Exception is thrown after MAPDAT and BRIDGE and
    // before any TABLE command.
    EXPECT_THROW(m_hw->SetupHe3Thermometer(Config("[User Thermometer]\r\n")), Exception);
    EXPECT_EQ(m_host.Commands().size(), 2);
}

TEST_P(KyroHostSide, PIDSetsGoToTheHostOnlyWhenComplete) {
    // Set 0 has gain, integral and derivative tables. Set 1 lacks the derivative table, so it is
    // not kept at all.
    const QString file = Config("[PIDGainTable0]\r\nTempGainPairs=0.3,10,5,20\r\n"
                                "[PIDIntegTable0]\r\nTempTauPairs=0.3,100,5,200\r\n"
                                "[PIDDiffTable0]\r\nTempTauPairs=0.3,4,5,8\r\n"
                                "[PIDGainTable1]\r\nTempGainPairs=0.3,10,5,20\r\n"
                                "[PIDIntegTable1]\r\nTempTauPairs=0.3,100,5,200\r\n");
    m_hw->ReadAuxiliaryTables(file);
    ASSERT_NE(m_hw->PIDTable(0, 2), nullptr);
    EXPECT_EQ(m_hw->PIDTable(1, 0), nullptr); // its derivative table is missing
    // Type 1 has no complete set, and 2, 16 and -1 have none, so none of these calls sends
    // anything.
    for (int type : {1, 2, 16, -1})
        m_hw->SendHTPIDSettings(type, 1.0);
    EXPECT_TRUE(m_host.Commands().isEmpty());
    // At 0.3 each table gives its first value, written to a pair of parameters: gain 10, integral
    // 100, derivative 4, then 1 to 19 and 20. Only writes are kept, because the query sent before
    // each first write starts with "$SYSTPF?".
    m_hw->SendHTPIDSettings(0, 0.3);
    QStringList writes;
    for (const QString& c : m_host.Commands())
        if (c.startsWith("$SYSTPF "))
            writes << c;
    EXPECT_EQ(writes,
              QStringList({"$SYSTPF 10,0,3,10;", "$SYSTPF 10,0,4,10;", "$SYSTPF 10,0,11,100;", "$SYSTPF 10,0,12,100;",
                           "$SYSTPF 10,0,27,4;", "$SYSTPF 10,0,28,4;", "$SYSTPF 10,0,19,1;", "$SYSTPF 10,0,20,1;"}));
}

TEST_P(KyroHostSide, PassThroughCommands) {
    m_host.SetAnswer("ADVNUM?", "12;");
    EXPECT_EQ(m_hw->GPIB_ReadAdvisory(), 12);
    m_host.ClearCommands();
    // Release reads the current advisory first; only 12, which matches, is followed by HOLDOFF -1.
    m_hw->GPIB_ReleaseAdvisory(11);
    m_hw->GPIB_ReleaseAdvisory(12);
    EXPECT_EQ(m_host.Commands(), QStringList({"ADVNUM?", "ADVNUM?", "HOLDOFF -1;"}));
    m_host.SetAnswer("ADVNUM?", "none;");
    EXPECT_EQ(m_hw->GPIB_ReadAdvisory(), -1);
    m_host.ClearCommands();
    m_hw->GPIB_HoldOffAdvisory(30);
    m_hw->GPIB_MapData(21, 4);
    m_hw->GPIB_Beep(0.5, 440);
    m_hw->GPIB_Shutdown();
    // Some commands here go out without a semicolon; the exact strings are what the host receives.
    EXPECT_EQ(m_host.Commands(), QStringList({"HOLDOFF 1,30;", "MAPDAT 21,-1,4,1000", "BEEP 0.5 440", "SHUTDOWN;"}));
    m_host.SetAnswer("$SYSTPF? 4,5,6;", "x;");
    // An unreadable parameter reads as -1.
    EXPECT_DOUBLE_EQ(m_hw->GPIB_ReadTPF(4, 5, 6), -1.0);
    EXPECT_EQ(m_hw->TemperatureStatusStr(tsGenFailure), "Failure");
    EXPECT_EQ(m_hw->TemperatureStatusStr(tsPotFill), "PotOp");
    EXPECT_EQ(m_hw->TemperatureStatusStr(tsPlaceHolder1), "---");
}

// Commands, answers and the host library's error texts are the Windows code
// page, also where it differs from Latin-1 (0x80-0x9F: "€", "Š", "™"...).
TEST_P(KyroHostSide, HostTextsAreTheWindowsCodePageBothWays) {
    // All 32 bytes where the Windows code page differs from Latin-1 are used, so a Latin-1
    // conversion anywhere would change at least one character.
    QByteArray bytes;
    for (int b = 0x80; b <= 0x9F; ++b)
        bytes.append(char(b));
    const QString text = platform::FromWindows1252(bytes);
    ASSERT_EQ(text.at(0), QChar(0x20AC));

    m_host.QueueOutcome("LABEL? " + bytes, bytes + ";", 0, 0, "");
    // The command has to reach the host as the raw bytes, and the answer has to come back as the
    // same text with its semicolon removed.
    EXPECT_EQ(m_hw->GPIB_Command(QStringLiteral("LABEL? ") + text), text);
    EXPECT_EQ(m_host.Commands().last().toLatin1(), "LABEL? " + bytes);

    // Three failures with status 7 and the bytes as error text make the send give up. Its message
    // joins the command and the library's error text, each turned back into the same characters.
    for (int attempt = 0; attempt < 3; ++attempt)
        m_host.QueueOutcome("LABEL " + bytes, "", 7, 0, bytes);
    try {
        m_hw->GPIB_Command(QStringLiteral("LABEL ") + text);
        ADD_FAILURE() << "no error";
    } catch (const SimpleGPIBSend::ESKYROCommError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("GPIB Send Error, tried three times but failed\rSending:LABEL ") + text +
                                   QStringLiteral("\rError AnsiString:") + text);
    }

    // The EKYROCommError path quotes the library's error text too, and it must decode the same
    // way.
    for (int attempt = 0; attempt < 3; ++attempt)
        m_host.QueueOutcome("$EXP_PID?", "", 7, 0, bytes);
    try {
        m_hw->GetHe3PIDEnabled();
        ADD_FAILURE() << "no error";
    } catch (const EKYROCommError& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("ErrStr=\"") + text +
                                         QStringLiteral("\" \\rwhile sending AnsiString \"$EXP_PID?\"")))
            << e.Message().toStdString();
    }
}

} // namespace

// Instantiates the KyroHostSide suite; none of the TEST_P cases above runs without this line.
QUELVO_UNDER_BOTH_SETTINGS(KyroHostSide);
