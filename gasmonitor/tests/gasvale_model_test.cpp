/*
 * Tests TGasvaleModel against a fake hardware object that the fixture installs through the model's
 * HardwareFactory. Each Tick advances one step of a 20-step acquisition cycle. The tests treat
 * Tick's result as a status: 50 after a logged hardware error, and -1 when creating the hardware
 * fails. Other tests set the model's fields directly and check the valve pictures, arrows and pot
 * picture the model derives from them, its log and printed report, and its answers to wizard
 * queries.
 */
#include "gasmonitor/gasvale_model.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/registry.h"

namespace {

// Hardware whose readings the test sets, counting the calls that matter.
class TFakeHardware : public THe3_Base {
public:
    // The console-state test expects exactly one of these two counters to move: InitializeHardware
    // with no running state, FindHardwareSettings with state 104.
    void InitializeHardware() override { ++Initialized; }
    void FindHardwareSettings() override { ++FoundSettings; }
    // The thrown Exception must not stop acquisition: the model logs " Hardware Interface Error"
    // and that Tick returns 50.
    void StrobeHeartbeat() override {
        if (FailHeartbeat)
            throw Exception(QStringLiteral("link down"));
    }
    double SystemTemperature() override { return 4.2; }
    bool GetHe3ProbeInserted() override { return Probe; }
    int GetPumpSpeed() override { return Speed; }
    TPumpState GetPumpState() override { return State; }
    bool GetHe3TankValveOpen() override { return Tank; }
    // The count rises before the throw, so a failed stop still counts; the retry test expects 2
    // stops, the failed one plus the successful retry.
    void StopPump() override {
        ++Stops;
        if (FailStop)
            throw Exception(QStringLiteral("pump port closed"));
    }
    // The defaults describe an idle rig: probe in, pump in normal operation at speed 0, tank valve
    // closed.
    int Initialized = 0, FoundSettings = 0, Stops = 0, Speed = 0;
    bool Probe = true, FailHeartbeat = false, FailStop = false, Tank = false;
    TPumpState State = PumpNormalOperation;
};

class GasvaleModelTest : public GasmonitorFixture {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        // The factory's two int arguments are ignored. The model keeps the unique_ptr, so only a
        // raw pointer is captured here, and fake stays null until the first Tick creates the
        // hardware.
        model.HardwareFactory = [this](int, int) {
            auto hw = std::make_unique<TFakeHardware>();
            fake = hw.get();
            return hw;
        };
    }
    // Twenty ticks make one full cycle; the tests count the 21st tick as step 0 of the next cycle.
    void Cycle() {
        for (int i = 0; i < 20; ++i)
            model.Tick();
    }
    TGasvaleModel model;
    TFakeHardware* fake = nullptr;
};

TEST_F(GasvaleModelTest, HardwareTypeTexts) {
    // The mapping is case-sensitive and falls back to 1: "sim", "gpib" and the empty text all give
    // 1, while only "SIM" gives 0.
    const std::pair<const char*, int> cases[] = {{"SIM", 0},  {"GPIB", 1}, {"CAN", 2}, {"CAN2", 3},
                                                 {"gpib", 1}, {"sim", 1},  {"", 1}};
    for (const auto& [text, type] : cases)
        EXPECT_EQ(gasvale::HardwareTypeOf(text), type) << text;

    // Read from the option file the registry names; no key: the defaults.
    EXPECT_EQ(gasvale::ReadHardwareType(), 1);
    EXPECT_FALSE(gasvale::ReadDebugFlag());
    WriteFile("opt.ini", "[System]\r\nHardwareType=SIM\r\nDebug=1\r\n");
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
    reg.WriteString("ConfigurationFile", Path("opt.ini"));
    EXPECT_EQ(gasvale::ReadHardwareType(), 0);
    EXPECT_TRUE(gasvale::ReadDebugFlag());

    // An option file that is not there: the defaults again.
    reg.WriteString("ConfigurationFile", Path("gone.ini"));
    EXPECT_EQ(gasvale::ReadHardwareType(), 1);
    EXPECT_FALSE(gasvale::ReadDebugFlag());
}

TEST_F(GasvaleModelTest, ConsoleStateDecidesHowTheHardwareStarts) {
    EXPECT_EQ(gasvale::ReadRunningState(), -1);
    Cycle();
    EXPECT_EQ(fake->Initialized, 1);
    EXPECT_EQ(fake->FoundSettings, 0);
    ASSERT_GE(model.LogLines().size(), 1);
    EXPECT_TRUE(model.LogLines().last().endsWith(" Done initializing")) << model.LogLines().last().toStdString();

    // Drops the created hardware, so the next Tick builds a new fake whose counters start at zero.
    gasvale::ResetTheHe3Hardware();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("Software\\Veltrane\\He3\\Running", true));
    reg.WriteInteger("State", 104);
    EXPECT_EQ(gasvale::ReadRunningState(), 104);
    model.Tick();
    EXPECT_EQ(fake->Initialized, 0);
    EXPECT_EQ(fake->FoundSettings, 1);

    reg.WriteString("State", "busy");
    EXPECT_EQ(gasvale::ReadRunningState(), -1);
}

TEST_F(GasvaleModelTest, CreationFailureEndsTheProgram) {
    model.HardwareFactory = [](int, int) {
        auto hw = std::make_unique<TFakeHardware>();
        // A nonzero m_iTrvError on the new hardware makes creation fail: Tick returns -1, the
        // fatal message is set and the global hardware stays null.
        hw->m_iTrvError = 1;
        return hw;
    };
    EXPECT_EQ(model.Tick(), -1);
    EXPECT_TRUE(model.FatalError);
    EXPECT_EQ(model.FatalMessage, "FATAL ERROR: Tessaro is not running.");
    EXPECT_EQ(gasvale::theHe3Hardware(), nullptr);
}

TEST_F(GasvaleModelTest, AFailedReadingIsLoggedAndAcquisitionGoesOn) {
    // This first Tick assigns fake; setting FailHeartbeat before it would dereference null.
    model.Tick(); // creates the hardware, step 0
    fake->FailHeartbeat = true;
    for (int i = 1; i < 20; ++i)
        model.Tick();
    EXPECT_EQ(model.Tick(), 50); // step 0 of the second cycle fails
    EXPECT_TRUE(model.LogLines().last().endsWith(" Hardware Interface Error"));
    EXPECT_EQ(model.m_iReadDataCount, 1);
}

// The automatic pump stop runs outside the reading steps; its failure is
// logged as well, and the next cycle tries again.
TEST_F(GasvaleModelTest, AFailureAfterTheReadingsIsLoggedAndAcquisitionGoesOn) {
    model.Tick();
    // Ticks 2 to 21 run with the probe in and the pump turning. The probe then goes out, and tick
    // 41, step 0 of the third cycle, reports the failed stop with 50.
    fake->Probe = true;
    fake->Speed = 30;
    Cycle();
    fake->Probe = false;
    fake->FailStop = true;
    for (int i = 0; i < 19; ++i)
        model.Tick();
    EXPECT_EQ(model.Tick(), 50);
    EXPECT_TRUE(model.LogLines().last().endsWith(" Hardware Interface Error: pump port closed"))
        << model.LogLines().last().toStdString();
    fake->FailStop = false;
    Cycle();
    EXPECT_EQ(fake->Stops, 2);
    EXPECT_TRUE(model.LogLines().last().endsWith(" --- Probe OUT - Shutting down Pump ---"));
}

TEST_F(GasvaleModelTest, CycleLineReplacesItselfAndWrapsAfter9999) {
    model.DebugMode = true;
    Cycle();
    // After the next cycle the count wraps from 9999 to 1, and the cycle line overwrites itself
    // instead of adding a line.
    model.m_iCycleCount = 9999;
    const int before = int(model.LogLines().size());
    Cycle();
    EXPECT_EQ(model.LogLines().size(), before);
    EXPECT_EQ(model.LogLines().last(), "Data Acquisition Cycle 1");
    // An ordinary message replaces the cycle line rather than following it, so the line count
    // stays the same.
    model.LogMessage("plain");
    EXPECT_EQ(model.LogLines().size(), before); // the cycle line gave way
    EXPECT_TRUE(model.LogLines().last().endsWith(" plain"));
}

TEST_F(GasvaleModelTest, PotPictureByTemperatureAndPressure) {
    model.m_tPumpState = PumpNormalOperation;
    const struct {
        double kelvin, torr;
        const char* picture;
    } cases[] = {{2.0, 89.9, "FULL_POT"},          {2.0, 90, "ALMOST_FULL_POT"}, {2.0, 200, "HALF_FULL_POT"},
                 {2.0, 399.9, "ALMOST_EMPTY_POT"}, {2.0, 400, "EMPTY_POT"},      {2.8, 10, "EMPTY_POT"}};
    for (const auto& c : cases) {
        model.m_dSystemTemperature = c.kelvin;
        model.m_dHe3Pressure = c.torr;
        EXPECT_EQ(model.PotPicture(), c.picture) << c.kelvin << " K " << c.torr << " torr";
    }
    model.m_tPumpState = PumpStarting;
    // A starting pump shows no pot picture at all.
    EXPECT_EQ(model.PotPicture(), "");
}

TEST_F(GasvaleModelTest, ArrowsFollowValvesPressureAndSpeed) {
    model.m_tPumpState = PumpNormalOperation;
    model.m_bHe3SupplyValveOpen = model.m_bHe3BypassValveOpen = true;
    // Both valves open, 4.0 torr and speed 13 mark the pump as overloaded; dropping the speed to
    // 12 gives the Unchanged arrows instead.
    model.m_dHe3Pressure = 4.0;
    model.m_iPumpSpeed = 13;
    auto a = model.Arrows();
    EXPECT_TRUE(a.DiaPumpToSupply && a.Overloaded && !a.ValvesToPot);
    EXPECT_EQ(model.PumpErrorText(), "Pump might be overloaded");
    model.m_iPumpSpeed = 12;
    EXPECT_TRUE(model.Arrows().Unchanged);
    model.m_bHe3SupplyValveOpen = false;
    a = model.Arrows();
    EXPECT_TRUE(a.ValvesToPot && a.ValvesToPotLeft && !a.DiaPumpToSupply);
    // A stopped pump clears every flow arrow, whatever the valves show.
    model.m_tPumpState = PumpStopped;
    a = model.Arrows();
    EXPECT_FALSE(a.ValvesToPot || a.TurboToFillPort || a.FillPortToDiaPump || a.DiaPumpToSupply);
}

TEST_F(GasvaleModelTest, ProbeOutStopsATurningPumpOnceUnlessAWizardRuns) {
    model.Tick();
    fake->Probe = true;
    fake->Speed = 30;
    Cycle(); // probe in: the shutdown note is cleared
    fake->Probe = false;
    // While a wizard runs, probe-out does not stop the pump. Once the wizard ends, two cycles give
    // exactly one stop and one log line.
    model.WizardRunning = true;
    Cycle();
    EXPECT_EQ(fake->Stops, 0);
    model.WizardRunning = false;
    Cycle();
    Cycle();
    EXPECT_EQ(fake->Stops, 1);
    EXPECT_EQ(model.LogLines().filter(" --- Probe OUT - Shutting down Pump ---").size(), 1);
}

// The redraw after a cycle shows the button as the automatic stop and a pump
// failure left it.
TEST_F(GasvaleModelTest, PumpButtonPictureFollowsTheAutomaticStopAndFailures) {
    QStringList shown;
    // Records the button picture at each redraw, so the picture the cycle left can be checked.
    model.OnRefresh = [&] { shown << model.Pictures().PumpButton; };
    model.Tick();
    fake->Speed = 30;
    Cycle();
    model.TogglePermission(TGasvaleModel::pmPump); // a turning pump: the stop picture
    EXPECT_EQ(model.Pictures().PumpButton, "OFF_PUMP_BUTTON");
    fake->Probe = false;
    Cycle();
    EXPECT_EQ(fake->Stops, 1);
    EXPECT_EQ(shown.last(), "ON_PUMP_BUTTON");

    fake->Probe = true;
    fake->State = PumpFailure;
    Cycle();
    EXPECT_EQ(shown.last(), "OFF_PUMP_BUTTON");
    // The override is cleared after the next cycle, in which the pump is stopped.
    model.m_bPumpOverride = true;
    fake->State = PumpStopped;
    Cycle();
    EXPECT_EQ(shown.last(), "ON_PUMP_BUTTON");
    EXPECT_FALSE(model.m_bPumpOverride);
}

TEST_F(GasvaleModelTest, ValvePicturesLieAsThePipesDo) {
    model.Tick();
    for (bool open : {false, true}) {
        fake->Tank = open;
        Cycle();
        const TGasvaleModel::TPictures p = model.Pictures();
        const QString state = open ? "_OPEN_VALVE" : "_CLOSED_VALVE";
        EXPECT_EQ(p.TankValve, "HOR" + state);
        // Setting the fields directly, with no Tick, changes the pictures: Pictures() derives them
        // from the current fields. Supply is horizontal, bypass and fill are vertical.
        model.m_bHe3SupplyValveOpen = model.m_bHe3BypassValveOpen = model.m_bHe3FillValveOpen = open;
        EXPECT_EQ(model.Pictures().SupplyValve, "HOR" + state);
        EXPECT_EQ(model.Pictures().ByPassValve, "VER" + state);
        EXPECT_EQ(model.Pictures().FillValve, "VER" + state);
    }
}

TEST_F(GasvaleModelTest, PrintedReportKeepsItsBlanks) {
    model.LogMessage(" <b>&amp; x", true);
    const QList<TGasvaleModel::TPrintLine> lines = model.PrintedReport();
    // Seven lines: four blanks, the bold title, one blank, then the message indented, with its
    // markup-like text kept literally.
    ASSERT_EQ(lines.size(), 7);
    for (int i : {0, 1, 2, 3, 5})
        EXPECT_TRUE(lines[i].Text.isEmpty()) << i;
    EXPECT_EQ(lines[4].Text, "       Veltrane Gasvale Log");
    EXPECT_TRUE(lines[4].Bold);
    EXPECT_EQ(lines[6].Text, "          <b>&amp; x");
    EXPECT_FALSE(lines[6].Bold);
}

TEST_F(GasvaleModelTest, WizardQueryAnswers) {
    // Query 1 answers 1 when idle and 2 while a wizard runs; queries 0 and 2 answer 0.
    EXPECT_EQ(model.WizardQuery(1), 1);
    EXPECT_EQ(model.WizardQuery(2), 0);
    model.WizardRunning = true;
    EXPECT_EQ(model.WizardQuery(1), 2);
    EXPECT_EQ(model.WizardQuery(0), 0);
}

} // namespace
