/*
 * Exercises the He3 back-end base class with no hardware behind it. The listed operations answer
 * fixed defaults without touching error or setting state, a log comment takes its stamp from the
 * back-end, and the fail-soft helpers cache, count and flag each reading kind separately. OpenBase
 * re-exports protected members so tests can drive the helpers and inspect their counters directly.
 * The Op table with its DO, GET and STATUS wrappers turns each call into a QVariant compared with
 * an expected one. The moving-average filter and the pump status texts are checked last.
 */
#include "he3hardware/he3_base.h"

#include "hostlink/diagnostics_log.h"

#include <QFile>
#include <QTemporaryDir>

#include <QVariant>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Opens the protected operations and helpers to the tests.
class OpenBase : public THe3_Base {
public:
    using THe3_Base::CheckHostTempStatus;
    using THe3_Base::CheckResistanceRange;
    using THe3_Base::DebounceHe3Status;
    using THe3_Base::DebounceProbe;
    using THe3_Base::DisableBridgeChannel;
    using THe3_Base::LoadThermometerTables;
    using THe3_Base::ReadDefaultThermometerSettings;
    using THe3_Base::ReadMappedBridgeChannel;
    using THe3_Base::ReadRedirectionMasks;
    using THe3_Base::ReadThermometerSettings;
    using THe3_Base::ReloadThermometerTables;
    using THe3_Base::SetupThermometerSection;
    using THe3_Base::TempReadFailed;
    using THe3_Base::TempReadSucceeded;
    using THe3_Base::TestBridgeFlags0And1;
    using THe3_Base::TestBridgeFlags2And3;

    using THe3_Base::m_bHe3ProbeInserted;
    using THe3_Base::m_bLastProbeIn;
    using THe3_Base::m_dHe3Temperature;
    using THe3_Base::m_dSystemTemperature;
    using THe3_Base::m_iHe3ResistanceRetries;
    using THe3_Base::m_iHe3TempRetries;
    using THe3_Base::m_iHe3TempStatusRetries;
    using THe3_Base::m_iProbeInCount;
    using THe3_Base::m_iSetpointPhase;
    using THe3_Base::m_sLastHe3Resistance;
    using THe3_Base::m_sLastHe3Temp;
    using THe3_Base::m_sLastSystemTemp;
    using THe3_Base::m_tLastHe3TempStatus;
    using THe3_Base::myHe3TempTol;
};

// One row of the defaults table: a label for SCOPED_TRACE, a call run against the shared object,
// and the QVariant it must yield.
struct Op {
    const char* name;
    std::function<QVariant(OpenBase&)> call;
    QVariant expected; // invalid: the operation answers nothing and changes nothing
};

// Widens a float result to a double-typed QVariant, so float and double getters both compare
// against the same double expectation such as V(-1.0).
QVariant V(float v) { return QVariant(static_cast<double>(v)); }
QVariant V(double v) { return QVariant(v); }
QVariant V(bool v) { return QVariant(v); }
QVariant V(int v) { return QVariant(v); }
QVariant V(const QString& v) { return QVariant(v); }
// Status enums are compared as plain ints.
QVariant Status(TTempStatusCode v) { return QVariant(static_cast<int>(v)); }
// Wraps a statement in a lambda that answers an invalid QVariant, matching kNothing. Like GET and
// STATUS it captures nothing, so rows that need file or sect spell out their own [&] lambda.
#define DO(expr)                                                                                                       \
    [](OpenBase& b) {                                                                                                  \
        expr;                                                                                                          \
        return QVariant();                                                                                             \
    }
#define GET(expr) [](OpenBase& b) { return V(expr); }
#define STATUS(expr) [](OpenBase& b) { return Status(expr); }

// Default-constructed and therefore invalid; it equals only another invalid QVariant, such as the
// one DO answers.
const QVariant kNothing;
const QString kEmpty;

TEST(He3Base, BareObjectAnswersEveryDefault) {
    const QString file = QStringLiteral("/tmp/x.cfg");
    const QString sect = QStringLiteral("Thermometer");
    // Most numeric reads are expected to answer -1 and flags false. TestKYRO, TestChamber and
    // ReadHeaterStatus answer true, and a few reads answer fixed values such as 150 for heater
    // resistance and 10 for chamber pressure. Writes like SetHe3TempTol and SetSetpointPhase must
    // not reach their fields.
    const std::vector<Op> ops = {
        {"read He3Temperature", GET(b.GetHe3Temperature()), V(-1.0)},
        {"write RedirectionsEnabled", DO(b.SetRedirectionsEnabled(true)), kNothing},
        {"read RedirectionsEnabled", GET(b.GetRedirectionsEnabled()), V(false)},
        {"write He3TempSetPoint", DO(b.SetHe3TempSetPoint(1.5)), kNothing},
        {"write He3TempTol", DO(b.SetHe3TempTol(0.01f)), kNothing},
        {"write He3SupplyValveOpen", DO(b.SetHe3SupplyValveOpen(true)), kNothing},
        {"write He3ByPassValveOpen", DO(b.SetHe3ByPassValveOpen(true)), kNothing},
        {"read He3SupplyValveOpen", GET(b.GetHe3SupplyValveOpen()), V(false)},
        {"read He3ByPassValveOpen", GET(b.GetHe3ByPassValveOpen()), V(false)},
        {"write He3TankValveOpen", DO(b.SetHe3TankValveOpen(true)), kNothing},
        {"write He3FillValveOpen", DO(b.SetHe3FillValveOpen(true)), kNothing},
        {"read He3TankValveOpen", GET(b.GetHe3TankValveOpen()), V(false)},
        {"read He3FillValveOpen", GET(b.GetHe3FillValveOpen()), V(false)},
        {"read He3Pressure", GET(b.GetHe3Pressure()), V(-1.0)},
        {"read He3PIDEnabled", GET(b.GetHe3PIDEnabled()), V(false)},
        {"write He3PIDEnabled", DO(b.SetHe3PIDEnabled(true)), kNothing},
        {"read ActiveTempSetPoint", GET(b.GetActiveTempSetPoint()), V(-1.0)},
        {"write ActiveTempSetPoint", DO(b.SetActiveTempSetPoint(2.0f)), kNothing},
        {"read He3TempSetPoint", GET(b.GetHe3TempSetPoint()), V(-1.0)},
        {"write SystemUsingHe3Thermometer", DO(b.SetSystemUsingHe3Thermometer(true)), kNothing},
        {"read SystemUsingHe3Thermometer", GET(b.GetSystemUsingHe3Thermometer()), V(false)},
        {"read He3ProbeInserted", GET(b.GetHe3ProbeInserted()), V(false)},
        {"write He3ThermometerExcitation", DO(b.SetHe3ThermometerExcitation(3.0f)), kNothing},
        {"read He3ThermometerExcitation", GET(b.GetHe3ThermometerExcitation()), V(-1.0)},
        {"read He3HeaterCurrent", GET(b.GetHe3HeaterCurrent()), V(-1.0)},
        {"write He3HeaterCurrent", DO(b.SetHe3HeaterCurrent(4.0f)), kNothing},
        {"ReadRedirectionMasks", DO(b.ReadRedirectionMasks()), kNothing},
        {"read DirectTemperatureSetPoint", GET(b.GetDirectTemperatureSetPoint()), V(-1.0)},
        {"write DirectTemperatureSetPoint", DO(b.SetDirectTemperatureSetPoint(5.0)), kNothing},
        {"read TemperatureRate", GET(b.GetTemperatureRate()), V(-1.0)},
        {"write TemperatureRate", DO(b.SetTemperatureRate(1.0)), kNothing},
        {"write FieldRate", DO(b.SetFieldRate(1.0)), kNothing},
        {"read FieldRate", GET(b.GetFieldRate()), V(-1.0)},
        {"read FieldSetPoint", GET(b.GetFieldSetPoint()), V(-1.0)},
        {"write FieldSetPoint", DO(b.SetFieldSetPoint(1.0)), kNothing},
        {"write Field", DO(b.SetField(1.0)), kNothing},
        {"read Temperature", GET(b.GetTemperature()), V(-1.0)},
        {"read Field", GET(b.GetField()), V(-1.0)},
        {"read TemperatureStatus", STATUS(b.GetTemperatureStatus()), Status(tsUnknown)},
        {"write TemperatureStatus", DO(b.SetTemperatureStatus(tsStable)), kNothing},
        {"read BaseTemperature", GET(b.GetBaseTemperature()), V(-1.0)},
        {"ReadDefaultThermometerSettings",
         [&](OpenBase& b) {
             // Captures file by reference; file and ops live in the same scope as the loop that
             // runs this, so the reference stays valid for the call.
             b.ReadDefaultThermometerSettings(file);
             return QVariant();
         },
         kNothing},
        {"SetupThermometerSection",
         [&](OpenBase& b) {
             b.SetupThermometerSection(file, sect);
             return QVariant();
         },
         kNothing},
        {"ReadThermometerSettings",
         [&](OpenBase& b) {
             b.ReadThermometerSettings(file, sect);
             return QVariant();
         },
         kNothing},
        {"LoadThermometerTables",
         [&](OpenBase& b) {
             b.LoadThermometerTables(file, sect);
             return QVariant();
         },
         kNothing},
        {"ReadMappedBridgeChannel", GET(b.ReadMappedBridgeChannel()), V(false)},
        {"ReloadThermometerTables",
         [&](OpenBase& b) {
             b.ReloadThermometerTables(file, sect);
             return QVariant();
         },
         kNothing},
        {"DisableBridgeChannel", GET(b.DisableBridgeChannel(2)), V(false)},
        {"TestBridgeFlags2And3", GET(b.TestBridgeFlags2And3()), V(false)},
        {"TestBridgeFlags0And1", GET(b.TestBridgeFlags0And1()), V(false)},
        {"read PumpState", GET(static_cast<int>(b.GetPumpState())), V(static_cast<int>(PumpStopped))},
        {"write PumpCurrent", DO(b.SetPumpCurrent(500)), kNothing},
        {"write PumpSpeed", DO(b.SetPumpSpeed(50)), kNothing},
        {"write PumpSpeedSetting", DO(b.SetPumpSpeedSetting(50)), kNothing},
        {"write PumpCurrentSetting", DO(b.SetPumpCurrentSetting(500)), kNothing},
        {"read PumpSpeed", GET(b.GetPumpSpeed()), V(-1)},
        {"read PumpCurrent", GET(b.GetPumpCurrent()), V(-1)},
        {"read PumpSpeedSetting", GET(b.GetPumpSpeedSetting()), V(-1)},
        {"read PumpCurrentSetting", GET(b.GetPumpCurrentSetting()), V(-1)},
        {"read PumpPower", GET(b.GetPumpPower()), V(-1)},
        {"read PumpTemperature", GET(b.GetPumpTemperature()), V(-1)},
        {"read PumpVoltage", GET(b.GetPumpVoltage()), V(-1)},
        {"InitializeHardware", DO(b.InitializeHardware()), kNothing},
        {"FindHardwareSettings", DO(b.FindHardwareSettings()), kNothing},
        {"TestKYRO", GET(b.TestKYRO()), V(true)},
        {"TestChamber", GET(b.TestChamber()), V(true)},
        {"CheckForSwapedCables", GET(b.CheckForSwapedCables()), V(false)},
        {"ReadAuxiliaryTables",
         [&](OpenBase& b) {
             b.ReadAuxiliaryTables(file);
             return QVariant();
         },
         kNothing},
        {"SetupHe3Thermometer",
         [&](OpenBase& b) {
             b.SetupHe3Thermometer(file);
             return QVariant();
         },
         kNothing},
        {"RegRedirects", DO(b.RegRedirects()), kNothing},
        {"UnRegRedirects", DO(b.UnRegRedirects()), kNothing},
        {"HandleRedirects", DO(b.HandleRedirects(0)), kNothing},
        {"EnableFieldPDO", DO(b.EnableFieldPDO(true)), kNothing},
        {"WriteDisplayHe3Temperature", DO(b.WriteDisplayHe3Temperature(true)), kNothing},
        {"StrobeHeartbeat", DO(b.StrobeHeartbeat()), kNothing},
        {"SystemTemperature", GET(b.SystemTemperature()), V(-1.0)},
        {"NeckTemperature", GET(b.NeckTemperature()), V(-1.0)},
        {"TimeTempHe3Stable", GET(b.TimeTempHe3Stable()), V(-1)},
        {"SetHe3PIDParameters", DO(b.SetHe3PIDParameters(TPIDParms{1, 2, 3, 4, 5, 6})), kNothing},
        {"SendHTPIDSettings", DO(b.SendHTPIDSettings(3, 1.0)), kNothing},
        {"SystemTemperatureStatus", STATUS(b.SystemTemperatureStatus()), Status(tsUnknown)},
        {"SendThermometerSetup", DO(b.SendThermometerSetup()), kNothing},
        {"TemperatureStatusStr", GET(b.TemperatureStatusStr(tsStable)), V(kEmpty)},
        {"WriteHe3ResponseType", DO(b.WriteHe3ResponseType(2)), kNothing},
        {"ReadMainTemperatureSetpoint", GET(b.ReadMainTemperatureSetpoint()), V(-1.0)},
        {"WriteMainTemperatureSetpoint", DO(b.WriteMainTemperatureSetpoint(3.0f)), kNothing},
        {"WriteSystemTemperatureRate", DO(b.WriteSystemTemperatureRate(1.0)), kNothing},
        {"MagnetStatus", GET(b.MagnetStatus()), V(-1)},
        {"ChamberStatus", GET(b.ChamberStatus()), V(-1)},
        {"ChamberCommand", DO(b.ChamberCommand(ccPurgeAndSeal)), kNothing},
        {"ResetMonitorCounter", DO(b.ResetMonitorCounter(-1.0f)), kNothing},
        {"PollForInvalidChannels", DO(b.PollForInvalidChannels()), kNothing},
        {"He3ThermometerResistance", GET(b.He3ThermometerResistance(true)), V(-1.0)},
        {"TryUsingOtherBridgeChannel", GET(b.TryUsingOtherBridgeChannel()), V(false)},
        {"EnhancedBridgeBoardDetected", GET(b.EnhancedBridgeBoardDetected()), V(false)},
        {"UsingPrimaryBridge", GET(b.UsingPrimaryBridge()), V(false)},
        {"CanTrySecondaryBridge", GET(b.CanTrySecondaryBridge()), V(false)},
        {"GetResetAbortTempStatus", GET(b.GetResetAbortTempStatus()), V(false)},
        {"ReadHeaterStatus", GET(b.ReadHeaterStatus()), V(true)},
        {"ReadHeaterResistance", GET(b.ReadHeaterResistance()), V(150.0)},
        {"GPIB_GetDatOneFloat", GET(b.GPIB_GetDatOneFloat(gdPressure, true)), V(0.0)},
        {"GPIB_GetTime", GET(b.GPIB_GetTime()), V(kEmpty)},
        {"GPIB_HoldOffAdvisory", DO(b.GPIB_HoldOffAdvisory(10)), kNothing},
        {"GPIB_ReleaseAdvisory", DO(b.GPIB_ReleaseAdvisory(1)), kNothing},
        {"GPIB_ReadAdvisory", GET(b.GPIB_ReadAdvisory()), V(-1)},
        {"GPIB_MapData", DO(b.GPIB_MapData(1, 2)), kNothing},
        {"GPIB_Command", GET(b.GPIB_Command(QStringLiteral("TEMP?;"))), V(kEmpty)},
        {"GPIB_ReadTPF", GET(b.GPIB_ReadTPF(0, 0, 2)), V(-1.0)},
        {"GPIB_WriteTPF", DO(b.GPIB_WriteTPF(0, 0, 2, 1.5)), kNothing},
        {"GPIB_Beep", DO(b.GPIB_Beep(0.5, 440)), kNothing},
        {"GPIB_Shutdown", DO(b.GPIB_Shutdown()), kNothing},
        {"GetTimeStamp", GET(b.GetTimeStamp()), V(0.0)},
        {"StartPump", DO(b.StartPump()), kNothing},
        {"StopPump", DO(b.StopPump()), kNothing},
        {"ReadPumpStatusString", GET(b.ReadPumpStatusString()), V(kEmpty)},
        {"LastTempRedirection", GET(b.LastTempRedirection()), V(-1.0)},
        {"TimeOfLastTempRedirection", GET(b.TimeOfLastTempRedirection()), V(-1.0)},
        {"ReadCANHe3Status", STATUS(b.ReadCANHe3Status()), Status(tsUnknown)},
        {"InitTCM", GET(b.InitTCM()), V(0)},
        {"EnableHe3Temp", DO(b.EnableHe3Temp(true)), kNothing},
        {"GetResetHaveNewSetPoint", GET(b.GetResetHaveNewSetPoint()), V(false)},
        {"SetSetpointPhase", DO(b.SetSetpointPhase(2)), kNothing},
        {"ReadChamberPressure", GET(b.ReadChamberPressure()), V(10.0)},
        {"WriteLogComment", DO(b.WriteLogComment(QStringLiteral("note"))), kNothing},
        {"read UserSetPoint", GET(b.GetUserSetPoint()), V(0.0)},
        {"read He3TempTol", GET(b.GetHe3TempTol()), V(0.0)},
    };

    // A single object serves every row in order, so a write that left any trace would show up in a
    // later read or in the checks after each call.
    OpenBase b;
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(b), op.expected);
        // A default never reports an error, touches a setting or leaves read mode.
        EXPECT_TRUE(b.m_sErrorMessage.isEmpty());
        EXPECT_FALSE(b.m_bCriticalError);
        // Stays 0 even after the SetHe3TempTol(0.01f) row; likewise the phase stays 0 after
        // SetSetpointPhase(2), since phase 0 does not move with 2.
        EXPECT_EQ(b.myHe3TempTol, 0.0f);
        EXPECT_EQ(b.m_iSetpointPhase, 0);
        EXPECT_TRUE(b.m_bReadNow);
    }
}

// Unlike the table rows, the hardware test on a bare base fails and leaves a message, so it gets
// its own object.
TEST(He3Base, HardwareTestReportsMissingHardware) {
    THe3_Base b;
    EXPECT_FALSE(b.He3HardwareTest());
    EXPECT_EQ(b.m_sErrorMessage, QStringLiteral("He3 Hardware not found."));
}

TEST(He3Base, LogCommentIsStampedByTheBackEnd) {
    // Counts how often the back-end is asked for a stamp, and answers a fixed 1234.5 that the
    // written line must carry.
    struct Stamped : THe3_Base {
        int stamps = 0;
        double GetTimeStamp() override {
            ++stamps;
            return 1234.5;
        }
    } b;
    QTemporaryDir dir;
    ResetTheDiagnosticsLog();
    TDiagnosticsLog& log = theDiagnosticsLog();
    // Points the log at a temporary file and gives the log its own 1.0 stamp hook, so a 1234.50 in
    // the file can come only from the back-end override.
    log.LogFileName = dir.filePath(QStringLiteral("diag.dat"));
    log.LoggingEnabled = 1;
    log.Hooks.TimeStamp = [] { return 1.0; };
    log.StartLogging();
    ASSERT_TRUE(log.LogFileOpen);
    // Truncates whatever StartLogging wrote, so the file holds only the comment line checked
    // below.
    QFile::resize(log.LogFileName, 0);

    // Where no log settings were loaded (the gas monitor) nothing is written
    // and the hardware is not asked for a stamp.
    b.WriteLogComment(QStringLiteral("skipped"));
    EXPECT_EQ(b.stamps, 0);

    log.SettingsLoaded = true;
    b.WriteLogComment(QStringLiteral("Supply valve\r\nopened"));
    // One stamp per written comment, and the comment field is empty again once the line is out.
    EXPECT_EQ(b.stamps, 1);
    EXPECT_EQ(theLogFields().FieldText(kCommentField), QString());
    QFile f(log.LogFileName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The stamp is right-aligned in fifteen characters with two decimals and the other fields stay
    // empty. The comment's CR LF is written as "::", so the entry stays on one line.
    EXPECT_EQ(f.readAll(), QByteArray("        1234.50,,,,,,,,,,,,,,,Supply valve::opened\r\n"));
    // Resets the process-wide log so later tests do not inherit this file or SettingsLoaded.
    ResetTheDiagnosticsLog();
}

// Pins the constructor state the defaults test relies on: read mode on, no error codes or flags,
// no data points, and an unknown last He3 status.
TEST(He3Base, StartsInReadModeWithNoErrors) {
    OpenBase b;
    EXPECT_TRUE(b.m_bReadNow);
    EXPECT_FALSE(b.m_bDisplayHe3Temperature);
    EXPECT_EQ(b.m_iError, 0);
    EXPECT_EQ(b.m_iTrvError, 0);
    for (bool f : {b.m_bCriticalError, b.m_bHe3TempError, b.m_bSystemTempError, b.m_bNeckTempError,
                   b.m_bSystemTempStatusError, b.m_bHe3TempStatusError, b.m_bPumpError, b.m_bRetryOK})
        EXPECT_FALSE(f);
    EXPECT_EQ(b.m_iDataPoint, 0);
    EXPECT_EQ(b.m_tLastHe3TempStatus, tsUnknown);
}

// Passing 2 moves phase 1 to 2 and phase 2 to 3, and passing 0 moves phase 3 back to 0. Every
// other pair tried, including any value from phase 0, leaves the phase as it was.
TEST(He3Base, SetpointPhaseMovesOnlyAlongItsCycle) {
    struct Step {
        int from, pass, to;
    };
    const Step steps[] = {
        {0, 2, 0}, {0, 0, 0}, {0, 1, 0}, {1, 2, 2}, {1, 0, 1}, {2, 2, 3}, {2, 0, 2}, {3, 2, 3}, {3, 0, 0}, {1, 1, 1},
    };
    for (const Step& s : steps) {
        // A fresh object per row, so one step cannot feed the next.
        OpenBase b;
        b.m_iSetpointPhase = s.from;
        b.SetSetpointPhase(s.pass);
        EXPECT_EQ(b.GetSetpointPhase(), s.to) << s.from << " with " << s.pass;
    }
    OpenBase b;
    b.m_iSetpointPhase = 1;
    b.SetSetpointPhase(2);
    // The second 2 advances from 2 to 3, so repeated passes walk the cycle one step at a time.
    b.SetSetpointPhase(2);
    EXPECT_EQ(b.GetSetpointPhase(), 3);
    b.SetSetpointPhase(0);
    EXPECT_EQ(b.GetSetpointPhase(), 0);
}

// The failed path answers the cached value at float precision, hence EXPECT_FLOAT_EQ. The flag and
// message appear only on the sixth consecutive failure.
TEST(He3BaseFailSoft, SixthFailureSetsStickyFlagAndNextGoodReadClearsIt) {
    OpenBase b;
    const QString msg = QStringLiteral("KYRO-4100 Error - He3 Thermometer.");
    EXPECT_EQ(b.TempReadSucceeded(OpenBase::trHe3Temp, 4.2), 4.2);
    EXPECT_EQ(b.m_dHe3Temperature, 4.2);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FLOAT_EQ(b.TempReadFailed(OpenBase::trHe3Temp, msg), 4.2f);
        EXPECT_FALSE(b.m_bHe3TempError) << "failure " << i;
    }
    EXPECT_TRUE(b.m_sErrorMessage.isEmpty());
    EXPECT_FLOAT_EQ(b.TempReadFailed(OpenBase::trHe3Temp, msg), 4.2f);
    EXPECT_TRUE(b.m_bHe3TempError);
    EXPECT_EQ(b.m_sErrorMessage, msg);
    // Sticky: further failures keep it, the cache keeps the last good value.
    b.TempReadFailed(OpenBase::trHe3Temp, msg);
    EXPECT_TRUE(b.m_bHe3TempError);
    EXPECT_EQ(b.m_dHe3Temperature, 4.2);

    // A good read clears the flag, the message and the retry count, and refreshes both the float
    // and the double caches.
    EXPECT_EQ(b.TempReadSucceeded(OpenBase::trHe3Temp, 3.9), 3.9);
    EXPECT_FALSE(b.m_bHe3TempError);
    EXPECT_TRUE(b.m_sErrorMessage.isEmpty());
    EXPECT_EQ(b.m_iHe3TempRetries, 0);
    EXPECT_FLOAT_EQ(b.m_sLastHe3Temp, 3.9f);
    EXPECT_EQ(b.m_dHe3Temperature, 3.9);
}

// Each reading kind, selected by its tr constant, has its own cache, failure count and flag, while
// all of them share m_sErrorMessage.
TEST(He3BaseFailSoft, ReadingsKeepTheirOwnCountsAndFlags) {
    OpenBase b;
    b.TempReadSucceeded(OpenBase::trSystemTemp, 300.0);
    const QString sysMsg = QStringLiteral("KYRO-4100 Error - System Thermometer");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.TempReadFailed(OpenBase::trSystemTemp, sysMsg), 300.0);
    EXPECT_TRUE(b.m_bSystemTempError);
    EXPECT_FALSE(b.m_bHe3TempError);
    EXPECT_FALSE(b.m_bNeckTempError);
    // A good read of another quantity leaves this flag and its message alone.
    b.TempReadSucceeded(OpenBase::trNeckTemp, 40.0);
    b.TempReadSucceeded(OpenBase::trHe3Temp, 1.0);
    EXPECT_TRUE(b.m_bSystemTempError);
    EXPECT_EQ(b.m_sErrorMessage, sysMsg);
    // A failure interrupted by a good read starts counting again.
    for (int i = 0; i < 5; ++i)
        b.TempReadFailed(OpenBase::trNeckTemp, QStringLiteral("neck"));
    b.TempReadSucceeded(OpenBase::trNeckTemp, 41.0);
    for (int i = 0; i < 5; ++i)
        b.TempReadFailed(OpenBase::trNeckTemp, QStringLiteral("neck"));
    // Five failures, a good read, then five more: the count restarts at the good read, so no sixth
    // consecutive failure is ever reached.
    EXPECT_FALSE(b.m_bNeckTempError);
}

// Host status codes are judged at once, with no debounce. Of the codes tried, 1 and 6 pass, while
// 13 and 15 fail and set the flag and message passed in; a passing code clears both.
TEST(He3BaseFailSoft, HostStatusFailureSetsFlagAtOnce) {
    OpenBase b;
    const QString msg = QStringLiteral("KYRO-4100 Error - Temperature Status");
    EXPECT_TRUE(b.CheckHostTempStatus(1, b.m_bSystemTempStatusError, msg));
    EXPECT_FALSE(b.CheckHostTempStatus(13, b.m_bSystemTempStatusError, msg));
    EXPECT_TRUE(b.m_bSystemTempStatusError);
    EXPECT_EQ(b.m_sErrorMessage, msg);
    EXPECT_FALSE(b.CheckHostTempStatus(15, b.m_bSystemTempStatusError, msg));
    EXPECT_TRUE(b.CheckHostTempStatus(6, b.m_bSystemTempStatusError, msg));
    EXPECT_FALSE(b.m_bSystemTempStatusError);
    EXPECT_TRUE(b.m_sErrorMessage.isEmpty());
}

// Failure and stand-by share one count and are accepted on the sixth consecutive read. Until then
// the previous accepted status is answered, which on a fresh object is tsUnknown. Only an accepted
// failure raises the flag and message; an accepted stand-by does not.
TEST(He3BaseFailSoft, ModuleFailureAndStandbyAreTakenOnTheSixthConsecutiveRead) {
    const QString msg = QStringLiteral("CAN He3 Error - PID Status");
    struct Case {
        const char* name;
        std::vector<TTempStatusCode> reads;
        std::vector<TTempStatusCode> answers;
        bool flag;
    };
    const std::vector<Case> cases = {
        {"failure six times",
         {tsStable, tsGenFailure, tsGenFailure, tsGenFailure, tsGenFailure, tsGenFailure, tsGenFailure},
         {tsStable, tsStable, tsStable, tsStable, tsStable, tsStable, tsGenFailure},
         true},
        {"stand-by six times",
         {tsNear, tsStandby, tsStandby, tsStandby, tsStandby, tsStandby, tsStandby, tsStandby},
         {tsNear, tsNear, tsNear, tsNear, tsNear, tsNear, tsStandby, tsStandby},
         false},
        {"mixed failure and stand-by count together",
         {tsGenFailure, tsStandby, tsGenFailure, tsStandby, tsGenFailure, tsGenFailure},
         {tsUnknown, tsUnknown, tsUnknown, tsUnknown, tsUnknown, tsGenFailure},
         true},
        {"a good status restarts the count",
         {tsGenFailure, tsGenFailure, tsGenFailure, tsGenFailure, tsGenFailure, tsChasing, tsGenFailure},
         {tsUnknown, tsUnknown, tsUnknown, tsUnknown, tsUnknown, tsChasing, tsChasing},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBase b;
        for (size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(b.DebounceHe3Status(c.reads[i], msg), c.answers[i]) << "read " << i;
        EXPECT_EQ(b.m_bHe3TempStatusError, c.flag);
        EXPECT_EQ(b.m_sErrorMessage, c.flag ? msg : QString());
    }
    // An accepted failure stays until another status is accepted.
    OpenBase b;
    for (int i = 0; i < 6; ++i)
        b.DebounceHe3Status(tsGenFailure, msg);
    EXPECT_TRUE(b.m_bHe3TempStatusError);
    EXPECT_EQ(b.DebounceHe3Status(tsStable, msg), tsStable);
    EXPECT_FALSE(b.m_bHe3TempStatusError);
    EXPECT_TRUE(b.m_sErrorMessage.isEmpty());
    // Accepting a good status also zeroes the run counter, so a later failure starts from the
    // beginning.
    EXPECT_EQ(b.m_iHe3TempStatusRetries, 0);
}

TEST(He3BaseFailSoft, ProbeStateChangesOnTheFourthDifferingReading) {
    OpenBase b;
    // Starting m_bLastProbeIn at true makes false the differing reading, and the answers hold true
    // until the change is accepted.
    b.m_bLastProbeIn = true;
    // Three differing, one agreeing (does not reset), then the fourth differing.
    const std::optional<bool> reads[] = {false, false, false, true, false};
    const bool answers[] = {true, true, true, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.DebounceProbe(reads[i]), answers[i]) << "read " << i;
    // Accepting the change zeroes the count and updates m_bHe3ProbeInserted too.
    EXPECT_EQ(b.m_iProbeInCount, 0);
    EXPECT_FALSE(b.m_bHe3ProbeInserted);
    // A failed reading counts as the accepted state.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(b.DebounceProbe(std::nullopt));
    EXPECT_EQ(b.m_iProbeInCount, 0);
}

TEST(He3BaseFailSoft, BadResistanceGivesLastGoodForNineReadings) {
    OpenBase b;
    // With limits 10 and 40000, 1500 is in range and becomes the last good value that the next
    // nine out-of-range reads answer.
    EXPECT_EQ(b.CheckResistanceRange(1500.0, 10.0, 40000.0, false), 1500.0);
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(b.CheckResistanceRange(1000001.0, 10.0, 40000.0, false), 1500.0) << "bad " << i;
    // Once the substitutions are used up, out-of-range values pass raw, the tenth 1000001 and then
    // 5.0 below the lower limit, until an in-range value resets the count.
    EXPECT_EQ(b.CheckResistanceRange(1000001.0, 10.0, 40000.0, false), 1000001.0);
    EXPECT_EQ(b.CheckResistanceRange(5.0, 10.0, 40000.0, false), 5.0);
    EXPECT_TRUE(b.m_sErrorMessage.isEmpty()); // no flag, no message

    // A value in range resets the count and becomes the last good one.
    EXPECT_EQ(b.CheckResistanceRange(2000.0, 10.0, 40000.0, false), 2000.0);
    EXPECT_EQ(b.m_iHe3ResistanceRetries, 0);
    EXPECT_EQ(b.CheckResistanceRange(50000.0, 10.0, 40000.0, false), 2000.0);
    // A fresh reading always passes the raw value.
    EXPECT_EQ(b.CheckResistanceRange(50000.0, 10.0, 40000.0, true), 50000.0);
    // A fresh out-of-range reading does not replace the last good value.
    EXPECT_FLOAT_EQ(b.m_sLastHe3Resistance, 2000.0f);
    // The range ends themselves are valid.
    EXPECT_EQ(b.CheckResistanceRange(10.0, 10.0, 40000.0, false), 10.0);
    EXPECT_EQ(b.CheckResistanceRange(40000.0, 10.0, 40000.0, false), 40000.0);
}

TEST(Filter, AnswersMeanOfTheHalfClosestToTheMean) {
    TFilter f(4);
    f.GetValue(1);
    f.GetValue(2);
    f.GetValue(3);
    // Samples 1, 2, 3 and 10 have mean 4; the two nearest it, 3 and 2, average to 2.5.
    EXPECT_DOUBLE_EQ(f.GetValue(10), 2.5);
    // The fifth sample overwrites the first: 7, 2, 3, 10 (mean 5.5) keeps 7 and 3.
    EXPECT_DOUBLE_EQ(f.GetValue(7), 5.0);
}

TEST(Filter, FewerThanTwoSamplesAnswerTheirMean) {
    for (int n : {-3, 0, 1}) {
        // With fewer than two slots, each call answers exactly the sample it is given.
        TFilter f(n);
        EXPECT_DOUBLE_EQ(f.GetValue(4.5), 4.5) << n;
        EXPECT_DOUBLE_EQ(f.GetValue(-2.0), -2.0) << n;
    }
    TFilter two(2);
    // The empty slot counts as 0; equal distances keep the earlier sample first.
    EXPECT_DOUBLE_EQ(two.GetValue(6.0), 6.0);
    EXPECT_DOUBLE_EQ(two.GetValue(8.0), 6.0);
}

TEST(PumpState, StatusTextsByValue) {
    // Texts are indexed by pump state value, with 4 and 5 both reading High Load and 11,
    // RS232Failure, reading Com Failure. Values outside the table, above or below, give an empty
    // text.
    const char* texts[] = {"Stopped",      "Interlock", "Starting", "Normal",       "High Load",   "High Load",
                           "Pump Failure", "Braking",   "Tuning",   "Bad Response", "No Response", "Com Failure"};
    for (int i = 0; i < kPumpStateCount; ++i)
        EXPECT_EQ(PumpStatusText(i), QString::fromLatin1(texts[i])) << i;
    EXPECT_EQ(static_cast<int>(RS232Failure), 11);
    // The pump state type occupies a single byte.
    EXPECT_EQ(sizeof(TPumpState), 1u);
    EXPECT_TRUE(PumpStatusText(12).isEmpty());
    EXPECT_TRUE(PumpStatusText(-1).isEmpty());
}

} // namespace
