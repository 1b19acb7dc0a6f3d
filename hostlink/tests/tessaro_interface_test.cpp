#include "hostlink/tessaro_interface.h"
#include "hostlink/tessaro_messg.h"

#include "hostlink/tests/tessaro_standin.h"
#include "platform/errors.h"
#include "platform/process_list.h"
#include "platform/registry.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace hostlink;
using testing_support::TessaroStandin;

namespace {

// Registry key holding TrvHandle; the window-post test expects PostToHostWindow to read the handle
// from this value.
const QString kConfigKey = QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration");

class TessaroTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Freeing first also clears any object a failed earlier test left connected.
        FreeTessaro();
        HostErrorCount() = 0;
    }
    void TearDown() override { FreeTessaro(); }

    // Starts a Nivora stand-in and connects to it.
    void Connect(TessaroStandin& host) {
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(ConnectNivoraHost());
        ASSERT_FALSE(HostAutomation().IsEmpty());
    }
};

TEST_F(TessaroTest, FailingCallIsReraisedWithMethodNameAndLeavesStatusAlone) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    Connect(host);
    host.Control(QStringLiteral("InjectFailure"), {QStringLiteral("SetTemperature"), QStringLiteral("boom")});
    // Non-zero status and counter values let the test see that the failed call leaves both
    // untouched.
    theTessaro()->m_iError = 42;
    HostErrorCount() = 2;
    try {
        theTessaro()->SetTemperature(1.5, 0.5, 0);
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        // The host's text comes first, then "; " and the method name with parentheses.
        EXPECT_EQ(e.Message(), QStringLiteral("boom; SetTemperature()"));
        EXPECT_EQ(e.ClassName(), QStringLiteral("EOleSysError"));
    }
    EXPECT_EQ(theTessaro()->m_iError, 42);
    EXPECT_EQ(HostErrorCount(), 2);

    // A successful call after failed ones zeroes the counter and keeps the host's status.
    host.Control(QStringLiteral("ClearFailures"));
    EXPECT_EQ(theTessaro()->SetTemperature(1.5, 0.5, 0), 0);
    EXPECT_EQ(theTessaro()->m_iError, 0);
    EXPECT_EQ(HostErrorCount(), 0);
    EXPECT_EQ(host.CallLog().last(), QStringLiteral("SetTemperature(1.5,0.5,0)"));
}

TEST_F(TessaroTest, VarArgumentsReceiveTheHostsValues) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    Connect(host);
    TTessaro& t = *theTessaro();
    // Outputs start at -1, so equality with the pinned 4.25 and 3 proves the getter wrote them.
    host.Control(QStringLiteral("PinMainTemperature"), {4.25, 3});
    double temp = -1;
    int state = -1;
    EXPECT_EQ(t.GetTemperature(temp, state), 0);
    EXPECT_DOUBLE_EQ(temp, 4.25);
    EXPECT_EQ(state, 3);

    // Every setter's values come back through the matching getter.
    t.SetTemperature(2.5, 0.75, 1);
    double rate = 0;
    int mode = 0;
    t.GetTemperatureSetpoints(temp, rate, mode);
    EXPECT_EQ(std::make_tuple(temp, rate, mode), std::make_tuple(2.5, 0.75, 1));
    t.BaseSys_SetTemperature(10.0, 0.0, 1);
    t.BaseSys_GetTemperatureSetpoint(temp, rate, mode);
    EXPECT_EQ(std::make_tuple(temp, rate, mode), std::make_tuple(10.0, 0.0, 1));
    t.GetChamberTemp(temp, state);
    EXPECT_EQ(std::make_tuple(temp, state), std::make_tuple(10.0, 1)); // rate 0: there at once, stable
    t.GetDiagTemp(1, temp);
    EXPECT_DOUBLE_EQ(temp, 12.0);
    t.SetField(1.5, 0.0, 1, 1);
    double field = 0;
    int approach = 0;
    t.GetFieldSetpoints(field, rate, approach, mode);
    EXPECT_EQ(std::make_tuple(field, rate, approach, mode), std::make_tuple(1.5, 0.0, 1, 1));
    t.GetField(field, state);
    EXPECT_EQ(std::make_tuple(field, state), std::make_tuple(1.5, 0));
    t.SetChamber(0); // seal immediately
    state = -1;
    t.GetChamber(state);
    EXPECT_EQ(state, 3); // sealed
    int units = -1;
    double pressure = -1;
    t.GetPressure(pressure, units);
    EXPECT_EQ(units, 0);
    EXPECT_GT(pressure, 0);
    double minT = 0, maxT = 0, minR = 0, maxR = 0;
    t.GetTempLimits(minT, maxT, minR, maxR);
    EXPECT_EQ(std::make_tuple(minT, maxT, minR, maxR), std::make_tuple(1.8, 400.0, 0.01, 20.0));

    // The calls without results reach the host with their arguments.
    t.RegisterRedirectEx(7, 0, 0x28F, 0x28F, 3);
    t.RegisterRedirect(7, 1, 0, 655);
    t.UnregisterRedirect(7, 1);
    EXPECT_EQ(host.Control(QStringLiteral("Redirects")).value(0).toStringList(),
              QStringList{QStringLiteral("7,0,655,655,3")});
    t.RegisterTempSetpointRedir(7);
    EXPECT_EQ(host.Control(QStringLiteral("RedirectOption")).value(0).toInt(), 7);
    t.SetOptionTempLimits(2, 0.3f, 350.0f, 0.01f, 20.0f);
    t.DisplayGraph(0, QStringLiteral("/data/run 1.dat"));
    const QStringList log = host.CallLog();
    // 0.3f and 0.01f reach the host widened from float, hence these long decimals, while 2, 350
    // and 20 stay exact.
    EXPECT_TRUE(log.contains(QStringLiteral("SetOptionTempLimits(2,0.300000011920929,350,0.00999999977648258,20)")))
        << qPrintable(log.join('\n'));
    // A path containing a space arrives as one argument.
    EXPECT_EQ(log.last(), QStringLiteral("DisplayGraph(0,/data/run 1.dat)"));
    EXPECT_EQ(HostErrorCount(), 0);
    EXPECT_EQ(t.GetTimeStamp(), 0.0);
}

TEST_F(TessaroTest, KyroConnectionNeedsTheHostProcess) {
    // No KyroTrv.exe runs (of those this test started; the test main keeps
    // another run's out of sight): False, and the automation variant is left
    // as it was (here: bound to the Nivora host, which sees no call).
    TessaroStandin nivora(QStringLiteral("Nivora.exe"));
    Connect(nivora);
    ASSERT_FALSE(ProcessExists(QStringLiteral("KyroTrv.exe")));
    EXPECT_FALSE(ConnectKyroHost());
    // A failed Kyro connect leaves the Nivora binding in place.
    EXPECT_EQ(HostAutomation().ProgId(), QStringLiteral("ZV.TESSARO.NIVORA.1"));
    EXPECT_TRUE(nivora.CallLog().isEmpty());

    TessaroStandin kyro(QStringLiteral("KyroTrv.exe"));
    ASSERT_TRUE(kyro.Started());
    EXPECT_TRUE(ConnectKyroHost());
    EXPECT_EQ(HostAutomation().ProgId(), QStringLiteral("ZV.TESSARO.KYRO.1"));
    double temp = 0;
    int state = 0;
    theTessaro()->GetTemperature(temp, state);
    // Connecting itself logs nothing, so the read is the only call.
    EXPECT_EQ(kyro.CallLog(), QStringList{QStringLiteral("GetTemperature()")});

    ReleaseHost();
    EXPECT_TRUE(HostAutomation().IsEmpty());
    // Once the host is released, any call raises instead of reaching a host.
    EXPECT_THROW(theTessaro()->GetTemperature(temp, state), EOleSysError);
}

TEST_F(TessaroTest, ProcessLookupIgnoresCase) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    // Both spellings find the process, so the lookup ignores case.
    EXPECT_TRUE(ProcessExists(QStringLiteral("nivora.exe")));
    EXPECT_TRUE(ProcessExists(QStringLiteral("NIVORA.EXE")));
    host.Stop();
    // Our own stand-in is gone; others' may still run, so only our pid is checked.
    EXPECT_FALSE(platform::FindProcessesByName(QStringLiteral("nivora.exe")).contains(host.Pid()));
}

TEST_F(TessaroTest, VanishedHostRaisesWithMethodNameWithoutHanging) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    Connect(host);
    host.Stop();
    QElapsedTimer timer;
    timer.start();
    double temp = 0;
    int state = 0;
    try {
        theTessaro()->GetTemperature(temp, state);
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        // The message starts with the method name and a colon, then the system's text.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("GetTemperature: "))) << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("; GetTemperature()"))) << qPrintable(e.Message());
    }
    // The dead peer must be noticed before the automation deadline runs out, not by waiting for
    // it.
    EXPECT_LT(timer.elapsed(), platform::kDefaultAutomationTimeoutMs);
    // The stand-in is no longer found among the processes.
    EXPECT_FALSE(platform::FindProcessesByName(QStringLiteral("Nivora.exe")).contains(host.Pid()));
}

TEST_F(TessaroTest, PostToHostWindowPostsOnlyToAStoredHandle) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    PostToHostWindow(0x8108, 0, 77);
    EXPECT_FALSE(LastHostWindow().IsNull());
    // A post does not wait: the stand-in may answer the query before it has handled it.
    EXPECT_TRUE(testing_support::WaitUntil([&host] { return !host.Messages().isEmpty(); }));
    EXPECT_EQ(host.Messages(), QStringList{QStringLiteral("33032,0,77")});

    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(kConfigKey, false));
    // An integer 0 and a string "0" are each taken as "no window": nothing is posted and no handle
    // is kept.
    for (const bool asInteger : {true, false}) {
        if (asInteger)
            reg.WriteInteger(QStringLiteral("TrvHandle"), 0);
        else
            reg.WriteString(QStringLiteral("TrvHandle"), QStringLiteral("0"));
        PostToHostWindow(0x8108, 0, 78);
        EXPECT_TRUE(LastHostWindow().IsNull());
    }
    EXPECT_EQ(host.Messages().size(), 1);

    reg.DeleteValue(QStringLiteral("TrvHandle"));
    // A missing value raises instead of posting, and still no handle is kept.
    EXPECT_THROW(PostToHostWindow(0x8108, 0, 79), ERegistryException);
    EXPECT_TRUE(LastHostWindow().IsNull());
}

TEST_F(TessaroTest, GasMonitorVariantConnectsAndReleases) {
    TessaroStandin host(QStringLiteral("Nivora.exe"));
    ASSERT_TRUE(host.Started());
    bool serverReleased = false;
    // The hook records whether the console's own automation server gets released.
    SetAutomationServerRelease([&serverReleased] { serverReleased = true; });
    ASSERT_TRUE(gasmonitor::ConnectNivoraHost());
    QVariantList args{0.0, 0};
    // Invoke writes output values back into args.
    HostAutomation().Invoke(QStringLiteral("GetChamberTemp"), args);
    EXPECT_DOUBLE_EQ(args[0].toDouble(), 300.0);
    gasmonitor::ReleaseHost();
    EXPECT_TRUE(HostAutomation().IsEmpty());
    // The gas monitor's release drops the host connection but not the automation server.
    EXPECT_FALSE(serverReleased);

    // The console's release also drops its own automation server.
    ASSERT_TRUE(ConnectNivoraHost());
    ReleaseHost();
    EXPECT_TRUE(serverReleased);
    // Cleared because the hook captures a local by reference, and that local dies with this test.
    SetAutomationServerRelease(nullptr);
}

} // namespace
