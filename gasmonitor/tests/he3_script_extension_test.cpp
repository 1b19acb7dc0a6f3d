/*
 * Tests for the He3 script extension, which exposes the insert's readings, valves, pump and
 * configuration file to scripts and then falls through to the host instructions. A fake insert is
 * installed as the global He3 hardware before each test. Scripts run through the fixture's engine
 * and change the fake's recorded calls or the script globals, and the tests check both afterwards.
 * Configuration tests point the registry at a temporary file and check its exact bytes after
 * reading and writing. One test starts the stand-alone runner as a separate process and reads its
 * error log.
 */
#include "gasmonitor/he3_script_extension.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"

#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"

#include <QProcess>

namespace {

// An insert whose readings the test sets and whose commands it records.
class TFakeInsert : public THe3_Base {
public:
    // Readings are fixed so each script global has a known expected text. Every setter appends a
    // "name value" line to Calls so the order of hardware commands can be compared as one list.
    QString GPIB_GetTime() override { return QStringLiteral("100.0"); }
    double GetTemperature() override { return 4.5; }
    float GetHe3Pressure() override { return 2.5f; }
    void StartPump() override { Calls << "start"; }
    void StopPump() override { Calls << "stop"; }
    void SetHe3SupplyValveOpen(bool b) override { Calls << QStringLiteral("supply %1").arg(b); }
    void SetHe3ByPassValveOpen(bool b) override { Calls << QStringLiteral("bypass %1").arg(b); }
    void SetHe3TankValveOpen(bool b) override { Calls << QStringLiteral("tank %1").arg(b); }
    void SetHe3FillValveOpen(bool b) override { Calls << QStringLiteral("fill %1").arg(b); }
    void SetHe3PIDEnabled(bool b) override { Calls << QStringLiteral("pid %1").arg(b); }
    void SetHe3HeaterCurrent(float s) override { Calls << QStringLiteral("heater %1").arg(double(s)); }
    void SetPumpSpeed(int v) override { Calls << QStringLiteral("speed %1").arg(v); }
    void SetSystemUsingHe3Thermometer(bool b) override { Calls << QStringLiteral("using %1").arg(b); }
    void WriteMainTemperatureSetpoint(float s) override { Calls << QStringLiteral("main %1").arg(double(s)); }
    int InitTCM() override {
        Calls << "tcm";
        return 3;
    }
    bool GetHe3ProbeInserted() override { return Probe; }
    float GetHe3Temperature() override { return He3Temp; }
    double GetDirectTemperatureSetPoint() override { return SetPoint; }
    int GetPumpSpeed() override { return 820; }
    int GetPumpCurrent() override { return 1500; }
    int GetPumpSpeedSetting() override { return 830; }
    int GetPumpCurrentSetting() override { return 1600; }
    TPumpState GetPumpState() override { return PumpHighLoad1; }
    int GetPumpTemperature() override { return 41; }
    int GetPumpVoltage() override { return 24; }
    double NeckTemperature() override { return 45.5; }
    double SystemTemperature() override { return 1.75; }
    int ChamberStatus() override { return 3; }

    // Starts empty for each test, because SetUp creates a new fake.
    QStringList Calls;
    bool Probe = false;
    float He3Temp = 0;
    double SetPoint = 0;
};

// TEST_P tests in this fixture are instantiated by QUELVO_UNDER_BOTH_SETTINGS at the end of the
// file.
class He3ScriptTest : public testing_support::UnderBothSettings<GasmonitorFixture> {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        auto insert = std::make_unique<TFakeInsert>();
        fake = insert.get();
        // Ownership moves to the global hardware slot. The raw pointer fake stays usable only
        // while that slot keeps this object.
        gasvale::SetTheHe3Hardware(std::move(insert));
    }
    // Writes the file first and then stores its full path under ConfigurationFile, so the
    // extension's reads and writes both go to this test file.
    void UseConfigFile(const QByteArray& text) {
        WriteFile("Quelvo.cfg", text);
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
        reg.WriteString("ConfigurationFile", Path("Quelvo.cfg"));
    }

    testing_support::TempRegistry registry;
    TFakeInsert* fake = nullptr;
};

TEST_P(He3ScriptTest, OwnWordsFirstThenTheHostOnes) {
    Run("He3Script", R"(t = 0
Function main(cmd){
  Global t
  t = GetTemperature()
}
)");
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(Global("t"), "4.5");
    // The word table is 35 engine words, then 35 He3 words starting at 35, then 22 host words
    // starting at 70. Index 92 is one past the end, which is why it reads "INVALID".
    EXPECT_EQ(engine->NumBasicInstructions(), 35 + 35 + 22);
    EXPECT_EQ(engine->BasicInstructionString(35), "GetHe3Pressure");
    EXPECT_EQ(engine->BasicInstructionString(69), "InitTCM");
    EXPECT_EQ(engine->BasicInstructionString(70), "SetTemperature");
    // GetTemperature has no He3 entry of its own, so it resolves to 75 = 70 + 5, the sixth host
    // word.
    EXPECT_EQ(engine->ParseExtendedInstruction("GetTemperature"), 35 + 40);
    EXPECT_EQ(engine->BasicInstructionString(92), "INVALID");
}

TEST_P(He3ScriptTest, InstructionsDriveAndReadTheInsert) {
    Run("He3Script", R"(p = 0
probe = 0
he3 = 0
speed = 0
current = 0
setSpeed = 0
setCurrent = 0
status = 0
pumpT = 0
power = 0
neck = 0
sys = 0
tcm = 0
kept = ""
Function main(cmd){
  Global p, probe, he3, speed, current, setSpeed, setCurrent, status, pumpT, power, neck, sys, tcm, kept
  StartTurboPump()
  StopTurboPump()
  OpenSupplyValve()
  OpenByPassValve()
  CloseSupplyValve()
  CloseByPassValve()
  SetTankValveOpen()
  SetTankValveClose()
  SetFillValveOpen()
  SetFillValveClose()
  SetHe3HtrCurrent(2.5)
  SetPumpSpeed(800)
  SetSystemUsingHe3Thermometer(1)
  SetSystemUsingHe3Thermometer("False")
  WriteMainTemperatureSetpoint(0.75)
  p = GetHe3Pressure()
  probe = GetProbeIn()
  he3 = GetHe3Temperature()
  speed = GetPumpSpeed()
  current = GetPumpCurrent()
  setSpeed = GetPumpSetSpeed()
  setCurrent = GetPumpSetCurrent()
  status = GetPumpStatus()
  pumpT = GetPumpTemperature()
  power = GetPumpPower()
  neck = GetNeckTemperature()
  sys = GetSystemTemperature()
  tcm = InitTCM()
  Load "unchanged"
  StartQuelvo()
  ShutDownQuelvo()
  CloseQuelvo()
  StartHe3Log()
  StopHe3Log()
  GetQuelvoDat()
  kept = Answer
}
)");
    // No prompt messages means every instruction, the Quelvo ones included, ran without a script
    // error.
    EXPECT_EQ(prompt.Messages, QStringList());
    // SetHe3HtrCurrent issues "pid 0" before "heater 2.5", so setting a heater current turns the
    // PID off first. The string "False" counts as false, giving "using 0". The list ends at "tcm",
    // so the six instructions after InitTCM send nothing to the insert.
    EXPECT_EQ(fake->Calls, (QStringList{"start", "stop", "supply 1", "bypass 1", "supply 0", "bypass 0", "tank 1",
                                        "tank 0", "fill 1", "fill 0", "pid 0", "heater 2.5", "speed 800", "using 1",
                                        "using 0", "main 0.75", "tcm"}));
    // The fake has no probe and He3Temp 0, so probe and he3 read "0". The pump state PumpHighLoad1
    // is expected as status "4", and power "36" comes from current 1500 and voltage 24. kept stays
    // "unchanged" because none of the Quelvo instructions overwrites Answer.
    const std::pair<const char*, const char*> readings[] = {
        {"p", "2.5"},        {"probe", "0"},         {"he3", "0"},    {"speed", "820"},      {"current", "1500"},
        {"setSpeed", "830"}, {"setCurrent", "1600"}, {"status", "4"}, {"pumpT", "41"},       {"power", "36"},
        {"neck", "45.5"},    {"sys", "1.75"},        {"tcm", "3"},    {"kept", "unchanged"},
    };
    for (const auto& [name, value] : readings)
        EXPECT_EQ(Global(name), value) << name;
}

TEST_P(He3ScriptTest, EventsOfTheInsertAndOfTheHost) {
    Compile("He3Script", "Function main(cmd){\n}\n");
    THe3ScriptExtension ext(engine.get());

    fake->SetPoint = 0.5;
    // With set point 0.5, a temperature 0.02 away counts as near and 0.03 away does not. Near
    // answers 111 and not near answers 0.
    const std::pair<float, int> near[] = {{0.48f, 111}, {0.52f, 111}, {0.47f, 0}, {0.53f, 0}, {0.5f, 111}};
    for (const auto& [t, answer] : near) {
        fake->He3Temp = t;
        EXPECT_EQ(ext.QueryEvent(kHe3NearSetPointEvent).AsInteger(), answer) << t;
    }
    fake->SetPoint = 0.0; // no band around zero
    fake->He3Temp = 0.0f;
    EXPECT_EQ(ext.QueryEvent(kHe3NearSetPointEvent).AsInteger(), 0);

    // The probe event answers 0 while Probe is false and 106 once it is true.
    EXPECT_EQ(ext.QueryEvent(kHe3ProbeInsertedEvent).AsInteger(), 0);
    fake->Probe = true;
    EXPECT_EQ(ext.QueryEvent(kHe3ProbeInsertedEvent).AsInteger(), 106);

    // Any other event is the host's: chamber sealed (status 3) after the default operation.
    EXPECT_EQ(ext.QueryEvent(kKYROChamberDoneEvent).AsInteger(), 105);
    // An event number neither layer knows answers 0.
    EXPECT_EQ(ext.QueryEvent(110).AsInteger(), 0);
}

TEST_P(He3ScriptTest, ConfigKeysAreReadAndWrittenWithTheirHistory) {
    UseConfigFile("[Pump]\r\nSpeed=5\r\n\r\n[Other]\r\nx=1\r\n");
    Run("He3Script", R"(missing = ""
old = ""
Function main(cmd){
  Global missing, old
  missing = ReadFromHe3Config("Pump", "Current")
  old = ReadFromHe3Config("pump", "speed")
  WriteToHe3Config("Pump", "Speed", 7.5)
  WriteToHe3Config("Pump", "Current", 900)
}
)");
    EXPECT_EQ(prompt.Messages, QStringList());
    // A key absent from an existing section reads as "0".
    EXPECT_EQ(Global("missing"), "0");
    // Section and key match regardless of case: "pump"/"speed" finds Speed=5.
    EXPECT_EQ(Global("old"), "5");
    const platform::TDateTime now = platform::Now();
    // Date and time use the same short-date and long-time formats as the write, taken just after
    // the run.
    const QString history = QStringLiteral("; Speed updated on %1 at %2. Previous Value=5")
                                .arg(platform::FormatShortDate(now), platform::FormatLongTime(now));
    // An overwritten key keeps its line and gets a history comment with the old value right after
    // it. A new key (Current) is added at the end of its section, before the blank line, and gets
    // no history line. Other sections are left as they were.
    EXPECT_EQ(QString::fromUtf8(ReadFile("Quelvo.cfg")),
              "[Pump]\r\nSpeed=7.5\r\n" + history + "\r\nCurrent=900\r\n\r\n[Other]\r\nx=1\r\n");
}

TEST_P(He3ScriptTest, ConfigTextsThatWouldBreakTheFileAreRefused) {
    UseConfigFile("[Pump]\r\nSpeed=5\r\n");
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb", "1"},
        {"[Key", "1"},
        {"Key", "1\r2"},
    };
    // A line break in the key, a key starting with '[', or a carriage return in the value would
    // change the file's structure. Each is rejected with EIniFileException.
    for (const auto& [key, value] : cases)
        EXPECT_THROW(THe3ScriptExtension::WriteHe3Config("Pump", key, value), EIniFileException) << key << value;
    // The rejected writes left the file byte for byte as it was.
    EXPECT_EQ(ReadFile("Quelvo.cfg"), "[Pump]\r\nSpeed=5\r\n");

    // No file named in the registry: reading gives the default, writing is refused.
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
    reg.DeleteValue("ConfigurationFile");
    // Without a configured file, reading falls back to "0" rather than throwing. Writing has
    // nowhere to go and throws.
    EXPECT_EQ(THe3ScriptExtension::ReadHe3Config("Pump", "Speed"), "0");
    EXPECT_THROW(THe3ScriptExtension::WriteHe3Config("Pump", "Speed", "6"), EIniFileException);
}

// The runner puts the stand-alone simulator in place (300 K at start).
TEST_P(He3ScriptTest, HeadlessRunnerRunsAHostInstructionWithHe3ScriptAlone) {
    // The runner reads its extension list from ZVScripting.ini in its working directory, so only
    // He3Script is linked.
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=He3Script\r\n");
    // GetTemperature leaves its reading in Answer, and WriteToErrorLog puts it in ErrorLog.txt,
    // which is where the test looks.
    WriteFile("t.wsc", "Function main(cmd){\n  GetTemperature()\n  WriteToErrorLog(Answer)\n}\n");
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    // The process starts in the fixture's directory so that both written files are found there.
    p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"t.wsc"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString log = QString::fromUtf8(ReadFile("ErrorLog.txt"));
    // The log line ends in " : 300" followed by CRLF, so the reading was written as the whole
    // number 300.
    EXPECT_TRUE(log.contains(" : 300\r\n")) << qPrintable(log);
}

} // namespace

// Instantiates every TEST_P of He3ScriptTest under each of the fixture's settings.
QUELVO_UNDER_BOTH_SETTINGS(He3ScriptTest);
