// The host-bus back-end against the host library stand-in.

#include "he3hardware/he3_gpib.h"
#include "he3hardware/pump_v70.h"
#include "he3hardware/pump_v81.h"
#include "he3hardware/turbex_binding.h"
#include "hostlink/kyrocomm.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "standins/pumps/testing/pump_standin_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Records every WriteLogComment text in Comments, and exposes HostQuery, the last excitation and
// ReadThermometerSettings to the tests.
class TestGpib : public THe3_GPIB {
public:
    QStringList Comments;
    void WriteLogComment(const QString& sText) override { Comments << sText; }
    using THe3_GPIB::HostQuery;
    using THe3_GPIB::m_sLastHe3Excitation;
    using THe3_GPIB::ReadThermometerSettings;
};

using testing_support::TPumpStandin;
using testing_support::TPumpTestInstall;

class Gpib : public testing_support::HostileSettingsTest {
protected:
    // The order matters. The pump process must be running, and the installation key and the pump
    // ini naming its slave path must exist, before the back-end is built. Construction reads the
    // key and loads the pump library, as GpibConstruction shows. Clearing commands afterwards
    // drops the host traffic from construction.
    void SetUp() override {
        m_pump = std::make_unique<TPumpStandin>("v70");
        ASSERT_TRUE(m_pump->Ok());
        m_install.WriteInstallationKey();
        m_install.WriteTurbexIni(m_pump->SlavePath());
        m_hw = std::make_unique<TestGpib>();
        ASSERT_FALSE(m_hw->m_bCriticalError) << m_hw->m_sErrorMessage.toStdString();
        m_host.ClearCommands();
    }
    // The back-end goes first. The pump library is then unloaded, so the next construction loads
    // it again and rereads its ini.
    void TearDown() override {
        m_hw.reset();
        UnloadPumpLibrary();
    }

    // Reads the thermometer section and the auxiliary tables of a configuration text.
    void Configure(const QString& text) {
        const QString path = m_dir.filePath("Quelvo.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toLatin1());
        f.close();
        // Both reads use the same file. The empty 'User Thermometer' section used by several tests
        // leaves the built-in tables in force.
        m_hw->ReadThermometerSettings(path, "User Thermometer");
        m_hw->ReadAuxiliaryTables(path);
        m_host.ClearCommands();
    }

    TPumpTestInstall m_install;
    std::unique_ptr<TPumpStandin> m_pump;
    KyroStandIn m_host;
    std::unique_ptr<TestGpib> m_hw;
    QTemporaryDir m_dir;
};

TEST_P(Gpib, He3SetPointRightAfterConstructionAndTheToleranceAroundIt) {
    // No set point has been read yet, so the second field is 10. The band uses the tolerance held
    // after construction, 0.005f: 0.5 × (1 + 0.004999999888241) = 0.502499999944121.
    m_hw->SetHe3TempSetPoint(0.5);
    EXPECT_EQ(m_host.Commands(),
              QStringList({"$EXP_SETPT 0.5,10", "MONITOR 25 0 0.502499999944121 0.497500000055879 0;",
                           "MONITOR 25 1 0.502499999944121 0.497500000055879 0;"}));
    EXPECT_EQ(m_hw->Comments, QStringList({"He3 Setpoint changed to 0.5"}));

    // The tolerance band follows the set point just written, not the one last read.
    m_host.ClearCommands();
    // A tolerance change sends only the line ending in 1: 0.5 × (1 + 0.00999999977648) =
    // 0.504999999888241.
    m_hw->SetHe3TempTol(0.01f);
    EXPECT_EQ(m_host.Commands(), QStringList({"MONITOR 25 1 0.504999999888241 0.495000000111759 0;"}));

    // A read keeps the command's second value for the next write.
    m_host.SetAnswer("$EXP_SETPT?", "0.8,12;");
    EXPECT_DOUBLE_EQ(m_hw->GetHe3TempSetPoint(), double(0.8f));
    m_host.ClearCommands();
    m_hw->SetHe3TempSetPoint(1);
    EXPECT_EQ(m_host.Commands().first(), "$EXP_SETPT 1,12");
    m_host.SetAnswer("$EXP_SETPT?", "x;");
    EXPECT_DOUBLE_EQ(m_hw->GetHe3TempSetPoint(), -1.0);
}

TEST_P(Gpib, ValvesAndTheExpansionCardTest) {
    // In the answer, the first field is the supply valve and the second the bypass valve.
    m_host.SetAnswer("$EXP_SOL?", "0,1;");
    EXPECT_TRUE(m_hw->GetHe3ByPassValveOpen());
    EXPECT_FALSE(m_hw->GetHe3SupplyValveOpen());
    EXPECT_TRUE(m_hw->He3HardwareTest());

    // -1 in both fields fails the card test and sets the critical error and its message; the next
    // good answer clears both.
    m_host.SetAnswer("$EXP_SOL?", "-1,-1;");
    EXPECT_FALSE(m_hw->He3HardwareTest());
    EXPECT_TRUE(m_hw->m_bCriticalError);
    EXPECT_EQ(m_hw->m_sErrorMessage, "KYRO-4100 Error: No He3 Expansion Card");
    m_host.SetAnswer("$EXP_SOL?", "1,0;");
    EXPECT_TRUE(m_hw->He3HardwareTest());
    EXPECT_FALSE(m_hw->m_bCriticalError);
    EXPECT_EQ(m_hw->m_sErrorMessage, "");
    EXPECT_TRUE(m_hw->GetHe3SupplyValveOpen());
    EXPECT_FALSE(m_hw->GetHe3ByPassValveOpen());
    // A single field, an empty answer and a host failing three times each fail the test without
    // throwing. SetAnswer with nullptr drops the fixed answer, so the queued outcomes are used.
    m_host.SetAnswer("$EXP_SOL?", "-1;");
    EXPECT_FALSE(m_hw->He3HardwareTest());
    m_host.SetAnswer("$EXP_SOL?", nullptr);
    m_host.QueueOutcome("$EXP_SOL?", "", 0, 0, "");
    EXPECT_FALSE(m_hw->He3HardwareTest());
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("$EXP_SOL?", "", 0, 2, "No listener");
    EXPECT_FALSE(m_hw->He3HardwareTest());

    m_host.ClearCommands();
    m_hw->SetHe3SupplyValveOpen(true);
    m_hw->SetHe3SupplyValveOpen(false);
    m_hw->SetHe3ByPassValveOpen(true);
    m_hw->SetHe3ByPassValveOpen(false);
    EXPECT_EQ(m_host.Commands(), QStringList({"$EXP_SOL -1,0", "$EXP_SOL -1,1", "$EXP_SOL 0,-1", "$EXP_SOL 1,-1"}));
}

TEST_P(Gpib, He3TemperatureAndProbeFromTheGetdatItems) {
    m_host.SetItem(25, "0.45");
    EXPECT_FLOAT_EQ(m_hw->GetHe3Temperature(), 0.45f);
    // A value beyond single precision is a failed reading, not an infinity.
    for (const char* item : {"1e300", "x", "x", "x", "x", "x"}) {
        m_host.SetItem(25, item);
        EXPECT_FLOAT_EQ(m_hw->GetHe3Temperature(), 0.45f) << item;
    }
    // After six failed readings in a row, the thermometer error and its message are set, and every
    // one of those reads still returned 0.45.
    EXPECT_TRUE(m_hw->m_bHe3TempError);
    EXPECT_EQ(m_hw->m_sErrorMessage, "KYRO-4100 Error - He3 Thermometer.");

    // The probe (input bit 9) changes on the fourth differing reading; a failed
    // reading counts as the accepted state.
    m_host.SetItem(gdDigitalInputs, "0");
    // The differing 0 readings come at the first, second, fourth and fifth calls, and the switch
    // shows at the fifth. So the garbled third reading neither counts nor restarts the count.
    EXPECT_TRUE(m_hw->GetHe3ProbeInserted());
    EXPECT_TRUE(m_hw->GetHe3ProbeInserted());
    m_host.SetItem(gdDigitalInputs, "garbled");
    EXPECT_TRUE(m_hw->GetHe3ProbeInserted());
    m_host.SetItem(gdDigitalInputs, "0");
    EXPECT_TRUE(m_hw->GetHe3ProbeInserted());
    EXPECT_FALSE(m_hw->GetHe3ProbeInserted());
    m_host.SetItem(gdDigitalInputs, "1536"); // bits 9 and 10
    EXPECT_TRUE(m_hw->ReadHeaterStatus());
}

TEST_P(Gpib, ExcitationIsRoundedToATenthAndSentOnlyWhenItMoves) {
    // The reading leaves 1.0 as the last excitation. A later request is rounded to a tenth, and
    // the bridge is queried only when the result differs, so 1.04 and 1.05, both 1.0, send
    // nothing.
    m_host.SetAnswer("BRIDGE? 3", "3,1,1,1000.000,1,1.0;");
    EXPECT_FLOAT_EQ(m_hw->GetHe3ThermometerExcitation(), 1.0f);
    m_host.ClearCommands();
    m_hw->SetHe3ThermometerExcitation(1.04f);
    m_hw->SetHe3ThermometerExcitation(1.05f); // halves go to the even tenth
    EXPECT_TRUE(m_host.Commands().isEmpty());
    // 1.06 rounds to 1.1: the bridge is queried, its other fields are sent back unchanged, and
    // only the last field becomes 1.1.
    m_hw->SetHe3ThermometerExcitation(1.06f);
    EXPECT_EQ(m_host.Commands(), QStringList({"BRIDGE? 3", "BRIDGE 3,1,1,1000.000,1,1.1"}));
    EXPECT_FLOAT_EQ(m_hw->m_sLastHe3Excitation, 1.1f);

    // The bridge already within a tenth: only remembered.
    m_host.ClearCommands();
    m_host.SetAnswer("BRIDGE? 3", "3,1,1,1000.000,1,2.95;");
    // 3.0 differs from the last value, 1.1, so the bridge is queried; but 2.95 lies within a tenth
    // of it, so no write follows.
    m_hw->SetHe3ThermometerExcitation(3.0f);
    EXPECT_EQ(m_host.Commands(), QStringList({"BRIDGE? 3"}));
    EXPECT_FLOAT_EQ(m_hw->m_sLastHe3Excitation, 3.0f);

    // A negative request takes the excitation table at the last temperature.
    Configure("[User Thermometer]\r\n");
    m_host.SetAnswer("BRIDGE? 3", "3,1,1,1000.000,1,1.0;");
    m_hw->m_sLastHe3Excitation = 1.0f;
    m_hw->SetHe3ThermometerExcitation(-1.0f); // last temperature 300 K: 3 from the built-in table
    EXPECT_EQ(m_host.Commands(), QStringList({"BRIDGE? 3", "BRIDGE 3,1,1,1000.000,1,3"}));
}

TEST_P(Gpib, ResistanceOutOfRangeIsReplacedNineTimes) {
    Configure("[User Thermometer]\r\n");
    // The out-of-range 2000000 is replaced by 1000.0 for nine reads, and the tenth read returns
    // it.
    m_host.SetItem(8, "2000000");
    for (int i = 1; i <= 9; ++i)
        EXPECT_DOUBLE_EQ(m_hw->He3ThermometerResistance(false), 1000.0) << i;
    EXPECT_DOUBLE_EQ(m_hw->He3ThermometerResistance(false), 2000000.0);
    // An in-range 1500 is returned and becomes the value that a later failed read falls back to.
    m_host.SetItem(8, "1500");
    EXPECT_DOUBLE_EQ(m_hw->He3ThermometerResistance(false), 1500.0);
    m_host.ClearCommands();
    m_host.SetItem(8, "2000000");
    // A fresh read asks the host directly with GETDAT? and returns the raw value even when it is
    // out of range.
    EXPECT_DOUBLE_EQ(m_hw->He3ThermometerResistance(true), 2000000.0); // fresh: no stand-in
    EXPECT_EQ(m_host.Commands(), QStringList({"GETDAT? 256,0;"}));
    m_host.SetItem(8, "x");
    EXPECT_DOUBLE_EQ(m_hw->He3ThermometerResistance(false), 1500.0);
}

TEST_P(Gpib, PIDSwitchingAndTheHeaterCurrent) {
    Configure("[User Thermometer]\r\n");
    // With the host answering 1, both calls only query: neither the heater current with the PID on
    // nor enabling an enabled PID writes anything.
    m_host.SetAnswer("$EXP_PID?", "1;");
    m_hw->SetHe3HeaterCurrent(5.0f);
    m_hw->SetHe3PIDEnabled(true); // already on
    EXPECT_EQ(m_host.Commands(), QStringList({"$EXP_PID?", "$EXP_PID?"}));

    m_host.SetAnswer("$EXP_PID?", nullptr); // from now on the stand-in answers what was last set
    m_host.QueueOutcome("$EXP_PID?", "1;", 0, 0, "");
    m_host.ClearCommands();
    // Disabling writes the PID off and then drives the DAC for current 0; the other two commands
    // are not checked.
    m_hw->SetHe3PIDEnabled(false);
    const QStringList sent = m_host.Commands();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[1], "$EXP_PID 0 25;");
    EXPECT_EQ(sent[3], "$EXP_DAC 50"); // heater current 0 through the built-in table
    EXPECT_EQ(m_hw->Comments, QStringList({"He3 PID switched OFF"}));
    EXPECT_FALSE(m_hw->GetHe3PIDEnabled());

    m_host.ClearCommands();
    // The host now answers the 0 it was last given, so enabling writes the PID on.
    m_hw->SetHe3PIDEnabled(true);
    EXPECT_EQ(m_host.Commands(), QStringList({"$EXP_PID?", "$EXP_PID 1 25;"}));
    EXPECT_EQ(m_hw->Comments.last(), "He3 PID switched ON");

    // DAC 65535 gives a heater current near 25.0115, and input 124 gives pressure 383; an
    // unreadable input gives pressure 0.
    m_host.SetAnswer("$EXP_DAC?", "65535;");
    m_host.SetAnswer("$EXP_AIN?", "124;");
    EXPECT_NEAR(m_hw->GetHe3HeaterCurrent(), 25.0114582537629, 1e-5);
    EXPECT_FLOAT_EQ(m_hw->GetHe3Pressure(), 383.0f);
    m_host.SetAnswer("$EXP_AIN?", "n/a;");
    EXPECT_FLOAT_EQ(m_hw->GetHe3Pressure(), 0.0f);
}

TEST_P(Gpib, PIDParametersGoToTheHostSystemParameters) {
    // Only the first four values become $SYSTPF writes, on 3,8 with 10, 8, 12 and 14 in that
    // order; the last two produce none.
    m_hw->SetHe3PIDParameters({1, 2, 3, 4, 5, 6});
    QStringList writes;
    for (const QString& c : m_host.Commands())
        if (c.startsWith("$SYSTPF "))
            writes << c;
    EXPECT_EQ(writes, QStringList({"$SYSTPF 3,8,10,1;", "$SYSTPF 3,8,8,2;", "$SYSTPF 3,8,12,3;", "$SYSTPF 3,8,14,4;"}));
}

TEST_P(Gpib, BridgeChannelsAreDisabledAndSwitched) {
    Configure("[User Thermometer]\r\nUserBridgeChannelNo=3\r\nSecondaryUserBridgeChannelNo=4\r\n");
    m_host.SetAnswer("MAPDAT? 25", "25,8;");
    // With BridgeTries at 3, no switch follows the MAPDAT? query. At 0, channel 3 is written back
    // with its third field set to 0, channel 4 becomes current and BridgeTries counts up to 1.
    m_hw->BridgeTries = 3;
    EXPECT_FALSE(m_hw->TryUsingOtherBridgeChannel());
    EXPECT_EQ(m_host.Commands(), QStringList({"MAPDAT? 25"}));

    m_host.ClearCommands();
    m_hw->BridgeTries = 0;
    EXPECT_TRUE(m_hw->TryUsingOtherBridgeChannel());
    EXPECT_EQ(m_host.Commands(), QStringList({"MAPDAT? 25", "BRIDGE? 3", "BRIDGE 3,1,0,1000.000,1,10.0;"}));
    EXPECT_EQ(m_hw->BridgeChannel(), 4);
    EXPECT_FALSE(m_hw->UsingPrimaryBridge());
    EXPECT_EQ(m_hw->BridgeTries, 1);

    // A bridge channel whose reading fails is switched off.
    m_host.ClearCommands();
    // A failed reading of item 6 makes PollForInvalidChannels switch bridge channel 2 off in the
    // same way; the first two commands are not checked.
    m_host.SetItem(6, "x");
    m_hw->PollForInvalidChannels();
    EXPECT_EQ(m_host.Commands().mid(2, 2), QStringList({"BRIDGE? 2", "BRIDGE 2,1,0,1000.000,1,10.0;"}));

    // The $QSM_RD? 3 answer decides the enhanced board: 240 reads as absent and 112 as present.
    m_host.SetAnswer("$QSM_RD? 3", "240;");
    EXPECT_FALSE(m_hw->EnhancedBridgeBoardDetected());
    m_host.SetAnswer("$QSM_RD? 3", "112;");
    EXPECT_TRUE(m_hw->EnhancedBridgeBoardDetected());
}

TEST_P(Gpib, SecondaryBridgeDependsOnTheOtherHostOptions) {
    testing_support::TempRegistry registry;
    platform::RegistryStore store(platform::RegHive::LocalMachine);
    // Stores an option's State as a four-byte little-endian binary value under its Options key.
    auto state = [&](const char* option, qint32 value) {
        platform::RegValue v;
        v.Type = platform::RegValueType::Binary;
        v.Binary.resize(4);
        qToLittleEndian(value, v.Binary.data());
        store.WriteValue(QStringLiteral("SOFTWARE\\Veltrane\\Tessaro\\Kyro\\Options\\") + option, "State", v);
    };
    state("Calorix", 0);
    state("Acorin", 2);
    // Elvat: no key, read as 0.
    const struct {
        int threshold;
        bool can;
    } cases[] = {{1, false}, {2, true}, {3, true}, {0, false}, {4, false}};
    for (const auto& c : cases) {
        Configure(QStringLiteral("[User Thermometer]\r\nCanTry2ndBridgeThereshold=%1\r\n").arg(c.threshold));
        EXPECT_EQ(m_hw->CanTrySecondaryBridge(), c.can) << c.threshold;
    }
    // Without leave to try, the primary channel stays.
    Configure("[User Thermometer]\r\nCanTry2ndBridgeThereshold=1\r\n");
    // Leave to try is checked first: with threshold 1, not even the MAPDAT? query is sent.
    EXPECT_FALSE(m_hw->TryUsingOtherBridgeChannel());
    EXPECT_TRUE(m_host.Commands().isEmpty());
}

TEST_P(Gpib, SystemTemperatureRateReplacesTheRateOfTheDirectSetPoint) {
    // Under the fixture's comma decimal the rate still goes out with '.'.
    m_host.SetAnswer("DO TEMP?", "1.5,2,1;");
    // Each write queries first. The rate replaces the second field of the answer, while 1.5 and
    // the third field are sent back as read.
    m_hw->WriteSystemTemperatureRate(5);
    m_hw->WriteSystemTemperatureRate(0.25);
    EXPECT_EQ(m_host.Commands(), QStringList({"DO TEMP?", "DO TEMP 1.5,5,1;", "DO TEMP?", "DO TEMP 1.5,0.25,1;"}));

    // The stand-in keeps what was written: set point and approach stay.
    m_host.SetAnswer("DO TEMP?", nullptr);
    m_hw->SetDirectTemperatureSetPoint(1.5); // approach 1 from the stand-in's TEMP?
    const QString before = m_hw->HostQuery("DO TEMP?");
    m_hw->WriteSystemTemperatureRate(7.5);
    EXPECT_EQ(m_hw->HostQuery("DO TEMP?"),
              before.section(',', 0, 0) + ",7.5," + before.section(',', 2)); // the host took it

    // An answer without a rate field, or a host that does not answer: raised, nothing written.
    m_host.SetAnswer("DO TEMP?", "1.5;");
    m_host.ClearCommands();
    // A one-field answer throws EListError for index 1 after only the query. Three host failures
    // make the retrying query throw EKYROCommError. Neither case writes anything.
    try {
        m_hw->WriteSystemTemperatureRate(5);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (1)");
    }
    EXPECT_EQ(m_host.Commands(), QStringList({"DO TEMP?"}));
    m_host.SetAnswer("DO TEMP?", nullptr);
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("DO TEMP?", "", 0, 2, "No listener");
    m_host.ClearCommands();
    try {
        m_hw->WriteSystemTemperatureRate(5);
        ADD_FAILURE();
    } catch (const EKYROCommError& e) {
        EXPECT_TRUE(e.Message().startsWith("Tried to execute command 3 times but failed: "))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(m_host.Commands().contains("DO TEMP 1.5,5,1;"));
}

TEST_P(Gpib, ChamberTestAndFixedAnswers) {
    // TestChamber follows the HIVAC_CNF? answer. This back-end reports a heater resistance of 150
    // and tsUnknown as its CAN status.
    m_host.SetAnswer("HIVAC_CNF?", "1;");
    EXPECT_TRUE(m_hw->TestChamber());
    m_host.SetAnswer("HIVAC_CNF?", "0;");
    EXPECT_FALSE(m_hw->TestChamber());
    EXPECT_DOUBLE_EQ(m_hw->ReadHeaterResistance(), 150.0);
    EXPECT_EQ(m_hw->ReadCANHe3Status(), tsUnknown);
}

TEST_P(Gpib, ThePumpIsTheControllerTypesDriver) {
    // The driver class follows the controller type in the installation; the speed limits come from
    // that driver, and the pump error stays clear.
    ASSERT_NE(dynamic_cast<TPumpV70*>(m_hw->Pump()), nullptr);
    EXPECT_EQ(m_hw->m_iMinPumpSpeed, m_hw->Pump()->MinSpeed());
    EXPECT_EQ(m_hw->m_iMaxPumpSpeed, m_hw->Pump()->MaxSpeed());
    EXPECT_FALSE(m_hw->m_bPumpError);
    EXPECT_EQ(m_hw->GetPumpState(), PumpStopped);
    EXPECT_EQ(m_hw->ReadPumpStatusString(), "Stopped");
    m_pump->ClearFrames();
    m_hw->StartPump();
    m_hw->StopPump();
    EXPECT_EQ(m_pump->Frames(), std::vector<std::string>({"41 BF", "42 BE"})); // the driver's start and stop

    // The V81 driver's frames get no answer from this V70 pump: a silent pump.
    m_hw.reset();
    UnloadPumpLibrary();
    m_install.WriteTurbexIni(m_pump->SlavePath(), false, TPumpTestInstall::kSilentPumpWaitMs);
    m_install.WriteControllerType("V81");
    TestGpib other;
    EXPECT_NE(dynamic_cast<TPumpV81*>(other.Pump()), nullptr);
}

TEST_P(Gpib, ASilentPumpIsReportedButTheBackEndWorks) {
    m_hw.reset();
    UnloadPumpLibrary(); // it reads the answer wait when it is loaded again
    m_install.WriteTurbexIni(m_pump->SlavePath(), false, TPumpTestInstall::kSilentPumpWaitMs);
    // With the pump silent, construction ends without a critical error; only the pump error and
    // its message are set.
    ASSERT_EQ(m_pump->Control("mode silent"), "ok mode silent");
    TestGpib hw;
    EXPECT_FALSE(hw.m_bCriticalError);
    EXPECT_TRUE(hw.m_bPumpError);
    EXPECT_EQ(hw.m_sErrorMessage, "No response from the Turbo Pump.");
}

// Construction stops at the first part that cannot be used.
TEST(GpibConstruction, StopPointsAndTheirMessages) {
    // The host and install helpers stay alive across all four blocks, and no installation key is
    // written until the last one.
    KyroStandIn host;
    TPumpTestInstall install;
    {
        // Without the host library nothing else is tried: no pump, no exception.
        QTemporaryDir empty;
        const QByteArray saved = qgetenv("QUELVO_BIN_DIR");
        // The host library is freed before and after the variable points at the empty directory.
        // This construction therefore has to load it from there and fails, and the next one loads
        // it from the real directory again.
        kyrocomm::FreeHostLibrary();
        qputenv("QUELVO_BIN_DIR", empty.path().toLocal8Bit());
        THe3_GPIB hw;
        qputenv("QUELVO_BIN_DIR", saved);
        kyrocomm::FreeHostLibrary();
        // Without the host library, construction stops at once: no pump driver exists, and the
        // pump state still reads stopped.
        EXPECT_TRUE(hw.m_bCriticalError);
        EXPECT_EQ(hw.m_sErrorMessage, "kyrocomm.dll could not be loaded");
        EXPECT_EQ(hw.Pump(), nullptr);
        EXPECT_EQ(hw.GetPumpState(), PumpStopped);
    }
    {
        // One failed REV? query stops construction with this message before the missing key is
        // reached, since this block does not throw either.
        host.QueueOutcome("REV?", "", 0, 2, "No listener");
        THe3_GPIB hw;
        EXPECT_EQ(hw.m_sErrorMessage, "No response from the KYRO-4100");
    }
    // The installation key missing is the one exception that leaves.
    try {
        // With the host answering, construction now reaches the missing installation key and
        // throws.
        THe3_GPIB hw;
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Quelvo not properly installed. He3 Registry section missing.");
    }
    {
        QDir(install.Path()).mkdir("empty");
        // A key pointing at an empty directory makes the pump library fail to load: a critical
        // error, but no pump error.
        install.WriteInstallationKey(install.Path() + "/empty");
        THe3_GPIB hw;
        EXPECT_TRUE(hw.m_bCriticalError);
        EXPECT_EQ(hw.m_sErrorMessage, "Turbex.dll could not be loaded.");
        EXPECT_FALSE(hw.m_bPumpError);
    }
    // This test has no fixture TearDown, so it unloads the pump library itself.
    UnloadPumpLibrary();
}

} // namespace

// Runs every Gpib test under each of the settings the macro supplies.
QUELVO_UNDER_BOTH_SETTINGS(Gpib);
