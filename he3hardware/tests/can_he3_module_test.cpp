/*
 * Checks TCANHe3Module, which turns the simulated module's raw bus readings into the values and
 * error flags a back-end sees. An Owner stands in for the back-end: the module writes its error
 * fields and flags into it and hands it log comments. Each test connects the module, sets
 * simulation parameters or injects faults, then calls the module and checks both its return values
 * and the SDO writes parsed from the transfer log. Several readings are debounced, so the tests
 * trace counts of consecutive readings until a new value or error is accepted.
 */
#include "he3hardware/can_driver.h"
#include "he3hardware/can_he3_module.h"

#include "platform/clock.h"
#include "platform/testing/hostile_settings.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace he3can;

namespace {

// A plain function the simulation can call as its clock; it reads the process clock, which the
// fixture's ScopedClock points at its ManualClock.
std::int64_t ManualMs() { return platform::Clock().MonotonicMs(); }

// The library results used below: 10 for a transfer not completed and 4 for an abort.
constexpr std::int16_t kNotCompleted = 10;
constexpr std::int16_t kAbort = 4;
constexpr std::uint32_t kSomeAbort = 0x08000020;

// A back-end's stand-in: the fields the module reports into, and its log comments.
class Owner : public THe3_Base {
public:
    QStringList comments;
    void WriteLogComment(const QString& sText) override { comments << sText; }
};

class CANHe3ModuleTest : public testing_support::HostileSettingsTest {
protected:
    // The module's model moves with the clock it is given: the manual one
    // keeps a pinned reading where the test put it.
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};

    void SetUp() override {
        qunsetenv("NODARA_SIM_DIR");
        ResetTheCANDevice();
        sim = std::make_unique<nodara_testing::SimControl>(CAN_Device::LibraryPath());
        ASSERT_EQ(sim->Reset(), 0);
        sim->SetClock(&ManualMs);
        // The second argument is the error text the module reports once it accepts a failure
        // status, as the status test checks.
        module = std::make_unique<TCANHe3Module>(owner, QStringLiteral("status failure"));
    }
    void TearDown() override {
        // The module goes first, while the device and simulation it uses still exist.
        module.reset();
        sim->SetClock(nullptr);
        ResetTheCANDevice();
    }
    void Connect() {
        ASSERT_TRUE(module->Connect()) << owner.m_sErrorMessage.toStdString();
        // With m_bReadNow set the module reads from the bus; cleared, it answers from its cache.
        // The log is cleared so Writes sees only the test's own traffic.
        owner.m_bReadNow = true;
        sim->ClearLog();
    }
    void Set(const char* key, const char* value, std::uint8_t node = kModuleNode) {
        ASSERT_EQ(sim->SetParameter(node, key, value), 0) << key;
    }
    // The SDO writes of the transfer log, as "index:sub data".
    QStringList Writes() {
        QStringList out;
        for (const QString& line : QString::fromStdString(sim->Log()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("SDO W 15 "))) {
                const QStringList w = line.split(QLatin1Char(' '));
                out << w[3] + QLatin1Char(' ') + w[5].mid(5);
            }
        sim->ClearLog();
        return out;
    }

    Owner owner;
    std::unique_ptr<nodara_testing::SimControl> sim;
    std::unique_ptr<TCANHe3Module> module;
};

TEST_P(CANHe3ModuleTest, ConnectChecksTheLibraryTheNodeAndTheDeviceName) {
    // A different device name counts as no module: a critical error, but one that may be retried.
    Set("name", "KYRO He3 Controller 2");
    EXPECT_FALSE(module->Connect());
    EXPECT_TRUE(owner.m_bCriticalError);
    EXPECT_TRUE(owner.m_bRetryOK);
    EXPECT_EQ(owner.m_sErrorMessage, QStringLiteral("He3 CAN-module not found"));

    Set("name", "KYRO He3 Controller");
    ASSERT_EQ(sim->SetSilent(kModuleNode, 1), 0);
    EXPECT_FALSE(module->Connect());
    EXPECT_EQ(owner.m_sErrorMessage, QStringLiteral("He3 CAN-module not found"));

    ASSERT_EQ(sim->SetSilent(kModuleNode, 0), 0);
    EXPECT_TRUE(module->Connect());
    EXPECT_FALSE(owner.m_bCriticalError);
    EXPECT_TRUE(owner.m_sErrorMessage.isEmpty());

    // Disconnecting takes the node off the library's list.
    module->Disconnect();
    EXPECT_NE(QString::fromStdString(sim->Log()).indexOf(QLatin1String("NMT delete 15 rslt=0")), -1);

    // Without the library the error is critical and a retry is not allowed, even though the owner
    // allowed one before.
    const QByteArray bin = qgetenv("QUELVO_BIN_DIR");
    QTemporaryDir empty;
    qputenv("QUELVO_BIN_DIR", empty.path().toLocal8Bit());
    owner.m_bRetryOK = true;
    EXPECT_FALSE(module->Connect());
    qputenv("QUELVO_BIN_DIR", bin);
    EXPECT_TRUE(owner.m_bCriticalError);
    EXPECT_FALSE(owner.m_bRetryOK);
    EXPECT_EQ(owner.m_sErrorMessage, QStringLiteral("Nodara.dll could not be loaded"));
}

TEST_P(CANHe3ModuleTest, SetPointIsLimitedAndWrittenWithControlOn) {
    Connect();
    // The set point is clamped to 0.3 to 350 K: 0.1 gives 0.3 and 400 gives 350.
    EXPECT_DOUBLE_EQ(module->WriteHe3SetPoint(0.1), 0.3);
    // Heater mode 0 first (the module did not control yet), then the set point
    // 0.3f, 10.0f, 32 and control on.
    EXPECT_EQ(Writes(), (QStringList{"6002:1 00", "6000:1 9a99993e", "6000:2 00002041", "6000:3 20", "6000:4 01"}));
    EXPECT_EQ(owner.comments, QStringList{QStringLiteral("He3 Setpoint changed to 0.3")});

    // Now the module controls: its heater mode stays.
    Set("temperature", "1.5");
    ASSERT_EQ(module->WriteU8(objHeaterMode, 1), 0);
    sim->ClearLog();
    EXPECT_DOUBLE_EQ(module->WriteHe3SetPoint(400.0), 350.0);
    EXPECT_EQ(Writes(), (QStringList{"6000:1 0000af43", "6000:2 00002041", "6000:3 20", "6000:4 01"}));

    // Switching the PID off writes control off first, then heater mode 3; setting a heater current
    // writes the mode 3 again before the current.
    module->SwitchPIDOff();
    EXPECT_EQ(Writes(), (QStringList{"6000:4 00", "6002:1 03"}));
    module->WriteHeaterCurrent(250.0f); // mA
    EXPECT_EQ(Writes(), (QStringList{"6002:1 03", "6002:2 0000803e"}));
    EXPECT_FLOAT_EQ(module->He3HeaterCurrent(), 250.0f);
}

TEST_P(CANHe3ModuleTest, FailureAndStandByStatusesAreBelievedOnTheSixthRead) {
    Connect();
    Set("status", "6");
    ASSERT_EQ(module->He3Status(), tsStable);

    // Failure (1, 8) and stand-by (2) are accepted only on the sixth such read in a row; a good
    // status is accepted at once and restarts the count. Five 1s, a 6, five more 1s and then 8
    // give the failure at the sixth; stand-by, read seventh, is accepted and clears the failure
    // flag and message.
    const struct {
        const char* code;
        TTempStatusCode expected;
        bool flag;
    } reads[] = {
        {"1", tsStable, false},    {"1", tsStable, false},
        {"1", tsStable, false},    {"1", tsStable, false},
        {"1", tsStable, false},    {"6", tsStable, false}, // a good status in between restarts the count
        {"1", tsStable, false},    {"1", tsStable, false},
        {"1", tsStable, false},    {"1", tsStable, false},
        {"1", tsStable, false},    {"8", tsGenFailure, true},
        {"1", tsGenFailure, true}, {"2", tsStandby, false}, // stand-by counts on and, accepted, clears the failure
        {"5", tsNear, false},      {"2", tsNear, false},
        {"2", tsNear, false},      {"2", tsNear, false},
        {"2", tsNear, false},      {"2", tsNear, false},
        {"2", tsStandby, false},
    };
    int i = 0;
    for (const auto& r : reads) {
        SCOPED_TRACE(i++);
        Set("status", r.code);
        EXPECT_EQ(module->He3Status(), r.expected);
        EXPECT_EQ(owner.m_bHe3TempStatusError, r.flag);
        EXPECT_EQ(owner.m_sErrorMessage, r.flag ? QStringLiteral("status failure") : QString());
    }

    // A status that cannot be read gives the accepted one.
    ASSERT_EQ(sim->InjectFault(kModuleNode, 0x6001, 5, kNotCompleted, 0, 1), 0);
    Set("status", "6");
    EXPECT_EQ(module->He3Status(), tsStandby);
    EXPECT_EQ(module->He3Status(), tsStable);
}

TEST_P(CANHe3ModuleTest, TemperatureFailsSoftAndNeverTakesAMissingValueAsData) {
    Connect();
    Set("temperature", "2.5");
    EXPECT_FLOAT_EQ(module->He3Temperature(), 2.5f);
    // Five failures (busy, abort, silent, done without data) keep the last good value quietly.
    enum Kind { busy, abort, silent, empty };
    const Kind kinds[] = {busy, abort, silent, empty, busy, abort};
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(owner.m_bHe3TempError);
        if (kinds[i] == silent) {
            ASSERT_EQ(sim->SetSilent(kModuleNode, 1), 0);
        } else {
            const std::int16_t result = kinds[i] == busy ? kNotCompleted : kinds[i] == abort ? kAbort : 0;
            ASSERT_EQ(sim->InjectFault(kModuleNode, 0x6001, 4, result, kSomeAbort, 1), 0);
        }
        EXPECT_FLOAT_EQ(module->He3Temperature(&ok), 2.5f);
        EXPECT_FALSE(ok);
        ASSERT_EQ(sim->SetSilent(kModuleNode, 0), 0);
    }
    // Five failures keep the last good value quietly; the sixth raises the thermometer error.
    EXPECT_TRUE(owner.m_bHe3TempError); // from the sixth
    EXPECT_EQ(owner.m_sErrorMessage, QStringLiteral("CAN He3 Error - He3 Thermometer"));

    // One good reading clears the error flag and its message.
    Set("temperature", "3");
    EXPECT_FLOAT_EQ(module->He3Temperature(&ok), 3.0f);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(owner.m_bHe3TempError);
    EXPECT_TRUE(owner.m_sErrorMessage.isEmpty());

    // Between the console's readings the cache answers without bus traffic.
    owner.m_bReadNow = false;
    Set("temperature", "4");
    sim->ClearLog();
    EXPECT_FLOAT_EQ(module->He3Temperature(), 3.0f);
    module->ProbeInserted();
    module->He3Status();
    EXPECT_EQ(sim->Log(), "");
}

TEST_P(CANHe3ModuleTest, AFloatThatIsNoNumberIsAFailedRead) {
    Connect();
    // The library reports the transfer done: only the value is no number.
    ASSERT_EQ(sim->InjectNoNumber(kModuleNode, 0x6050, 3, 1), 0);
    CAN_Device& can = theCANDevice();
    ASSERT_EQ(can.ZV_ReadSDO(can.m_hBoard, kModuleNode, 1, 0x6050, 3, &can.m_iLength, can.m_Data.raw, can.m_Status.raw),
              0);
    ASSERT_EQ(can.m_iLength, 4);
    ASSERT_TRUE(std::isnan(can.m_Data.f32));

    // The limits are widened so that 1500 ohm lies within range.
    module->m_Thermometer.MinimumResistance = 0;
    module->m_Thermometer.MaximumResistance = 1000000;
    Set("pressure", "12.5");
    Set("resistance", "1500");
    Set("heaterresistance", "120");
    module->WriteHe3SetPoint(4.0);
    module->WriteHeaterCurrent(250.0f);
    const struct {
        const char* name;
        std::uint16_t index;
        std::uint8_t sub;
        std::function<double()> read;
        double good;     // the module's number
        // Most readings keep the previous value on a NaN; the heater resistance is the one that
        // falls to 0.
        double noNumber; // what a NaN from the module gives
    } readings[] = {
        {"set point in force", 0x6001, 1, [&] { return module->He3TempSetPoint(); }, 4.0, 4.0},
        {"pressure", 0x6050, 3, [&] { return module->He3Pressure(); }, 12.5, 12.5},
        {"heater current", 0x6002, 2, [&] { return module->He3HeaterCurrent(); }, 250.0, 250.0},
        {"excitation", 0x6101, 3, [&] { return module->He3ThermometerExcitation(); }, 3.0, 3.0},
        {"fresh resistance", 0x6121, 1, [&] { return module->ThermometerResistance(true); }, 1500.0, 1500.0},
        {"heater resistance", 0x6002, 6, [&] { return module->HeaterResistance(); }, 120.0, 0.0},
    };
    for (const auto& r : readings) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(r.read(), r.good, 1e-4);
        ASSERT_EQ(sim->InjectNoNumber(kModuleNode, r.index, r.sub, 1), 0);
        EXPECT_NEAR(r.read(), r.noNumber, 1e-4);
    }

    // The helium-3 thermometer fails soft: from the sixth NaN in a row its error is raised.
    Set("temperature", "2.5");
    bool ok = true;
    EXPECT_FLOAT_EQ(module->He3Temperature(&ok), 2.5f);
    // Six NaNs in a row: the error rises only after the sixth; the seventh read gets a number
    // again and clears it.
    ASSERT_EQ(sim->InjectNoNumber(kModuleNode, 0x6001, 4, 6), 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(owner.m_bHe3TempError) << i;
        EXPECT_FLOAT_EQ(module->He3Temperature(&ok), 2.5f) << i;
        EXPECT_FALSE(ok);
    }
    EXPECT_TRUE(owner.m_bHe3TempError);
    EXPECT_EQ(owner.m_sErrorMessage, QStringLiteral("CAN He3 Error - He3 Thermometer"));
    EXPECT_FLOAT_EQ(module->He3Temperature(&ok), 2.5f);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(owner.m_bHe3TempError);
}

TEST_P(CANHe3ModuleTest, ProbeChangesOnTheFourthDifferingReading) {
    Connect();
    ASSERT_TRUE(module->ProbeInserted());
    const struct {
        const char* sw;
        bool expected;
    } reads[] = {{"1", true}, {"0", true}, {"1", true}, {"1", true}, {"1", false}, {"0", false}};
    for (const auto& r : reads) {
        Set("probe", r.sw);
        EXPECT_EQ(module->ProbeInserted(), r.expected) << r.sw;
    }
    // After a set-up reset one reading decides.
    Set("probe", "0");
    // ResetReadingState also clears m_bReadNow, which the test sets again before the next read.
    module->ResetReadingState();
    EXPECT_FALSE(owner.m_bReadNow);
    owner.m_bReadNow = true;
    EXPECT_TRUE(module->ProbeInserted());
}

TEST_P(CANHe3ModuleTest, ResistanceOutOfRangeOrInvalidIsReplacedNineTimes) {
    Connect();
    module->m_Thermometer.MinimumResistance = 0;
    module->m_Thermometer.MaximumResistance = 1000000;
    Set("resistance", "1500");
    EXPECT_DOUBLE_EQ(module->ThermometerResistance(false), 1500.0);
    // An out-of-range reading is replaced by the last good one nine times; the tenth is passed on,
    // and a fresh reading passes at once.
    Set("resistance", "2000000");
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(module->ThermometerResistance(false), 1500.0) << i;
    EXPECT_DOUBLE_EQ(module->ThermometerResistance(false), 2000000.0);
    EXPECT_DOUBLE_EQ(module->ThermometerResistance(true), 2000000.0);

    // A reading the module marks invalid counts as out of range; a fresh one passes.
    Set("resistance", "1200");
    EXPECT_DOUBLE_EQ(module->ThermometerResistance(false), 1200.0);
    Set("valid", "0");
    EXPECT_DOUBLE_EQ(module->ThermometerResistance(false), 1200.0);
    // A reading marked invalid counts as out of range; a fresh invalid one returns
    // MaximumResistance + 1, here 1000000 + 1.
    EXPECT_DOUBLE_EQ(module->ThermometerResistance(true), 1000001.0);
}

TEST_P(CANHe3ModuleTest, PumpSpeedConversionAndStateFromTheErrorText) {
    Connect();
    // 90 exceeds the maximum and is sent as 81, that is 1350; 5 is raised to 15, that is 250.
    module->SetPumpSpeed(90);
    EXPECT_EQ(Writes(), QStringList{"6500:17 46050000"}); // 1350
    EXPECT_EQ(module->PumpSpeedSetting(), 81);
    module->SetPumpSpeed(5);
    EXPECT_EQ(Writes(), QStringList{"6500:17 fa000000"}); // 250 for 15 kRPM

    Set("pumpstate", "4");
    EXPECT_EQ(module->PumpState(), PumpBraking);
    // A state number with no mapping gives BadResponse.
    Set("pumpstate", "42");
    EXPECT_EQ(module->PumpState(), BadResponse); // no state of that number
    Set("pumpstate", "3");
    EXPECT_EQ(module->PumpState(), PumpTuning);

    // Nine reads with the "Rx Time Out" error keep the last state; the tenth reports NoResponse.
    // "Checksum" gives BadResponse at once, and an empty text gives back the real state.
    Set("pumperror", "Rx Time Out");
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(module->PumpState(), PumpTuning) << i;
    EXPECT_EQ(module->PumpState(), NoResponse);
    EXPECT_EQ(module->PumpStatusString(), QStringLiteral("No Response"));
    Set("pumperror", "Checksum");
    EXPECT_EQ(module->PumpState(), BadResponse);
    Set("pumperror", "");
    EXPECT_EQ(module->PumpState(), PumpTuning);
    EXPECT_EQ(module->PumpStatusString(), QStringLiteral("Tuning"));

    // Readings that fail: the cache, or -1 where nothing is cached.
    ASSERT_EQ(sim->InjectFault(kModuleNode, 0x6600, 24, kNotCompleted, 0, -1), 0);
    ASSERT_EQ(sim->InjectFault(kModuleNode, 0x6600, 29, kNotCompleted, 0, -1), 0);
    EXPECT_EQ(module->PumpPower(), -1);
    EXPECT_EQ(module->PumpState(), PumpTuning);
}

TEST_P(CANHe3ModuleTest, HeartbeatReportsAModuleThatStoppedAnsweringAndItsReturn) {
    Connect();
    const struct {
        std::int16_t result;
        const char* message;
    } cases[] = {
        {kNotCompleted, "No response from He3 CAN-module"},
        {kAbort, "He3 CAN-module not operational"},
        {0, ""},
    };
    for (const auto& c : cases) {
        if (c.result != 0) {
            ASSERT_EQ(sim->InjectFault(kModuleNode, 0x6004, 1, c.result, kSomeAbort, 1), 0);
        }
        module->StrobeHeartbeat();
        EXPECT_EQ(owner.m_iError, c.result);
        EXPECT_EQ(owner.m_bCriticalError, c.result != 0);
        EXPECT_EQ(owner.m_sErrorMessage, QString::fromLatin1(c.message));
    }
}

TEST_P(CANHe3ModuleTest, ThermometerSetUpAndExcitation) {
    Connect();
    // The fifth field is the excitation; a field that is no number gives 3.0, and anything above
    // 4000 is limited to 4000.
    module->WriteThermometerSetup(QStringLiteral("1,2,3,4,2.5"));
    EXPECT_EQ(Writes(),
              (QStringList{"6101:1 00", "6101:2 04", "6101:3 00401c45", "6101:4 00007a44", "6101:5 0050c347"}));
    module->WriteThermometerSetup(QStringLiteral("1,2,3,4,lots")); // 3.0 by default
    EXPECT_EQ(Writes().value(2), QStringLiteral("6101:3 00803b45"));
    module->WriteThermometerSetup(QStringLiteral("1,2,3,4,9")); // at most 4000
    EXPECT_EQ(Writes().value(2), QStringLiteral("6101:3 00007a45"));

    // From 4.0: 4.04 rounds to 4.0 and is not sent; 3.25 rounds to 3.2 (halves to even).
    module->WriteExcitation(4.04);
    EXPECT_TRUE(Writes().isEmpty());
    module->WriteExcitation(3.25);
    EXPECT_EQ(Writes(), QStringList{"6101:3 00004845"});
    // Disabling the helium-3 thermometer writes 1 to 6101:2.
    module->EnableHe3Temp(false);
    EXPECT_EQ(Writes(), QStringList{"6101:2 01"});
}

} // namespace

// Instantiates every TEST_P of the fixture; without an instantiation GoogleTest would run none of
// them.
QUELVO_UNDER_BOTH_SETTINGS(CANHe3ModuleTest);
