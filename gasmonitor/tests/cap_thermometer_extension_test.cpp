#include "gasmonitor/cap_thermometer_extension.h"
#include "gasmonitor/gpib_library.h"

#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "platform/delphi_datetime.h"
#include "platform/testing/hostile_settings.h"
#include "standins/gpib32/testing/gpib_sim_control.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

// The temperature comes from the two points of nearest capacitance, in any order of adding. With
// 100 at 1, 80 at 2 and 60 at 3, C = 85 falls between 100 and 80: 1 + (100 − 85) / 20 = 1.75. C =
// 60 beyond 80 continues that line to 3.0. A single point or none gives 0.
TEST(CapThermTable, InterpolatesBetweenTheTwoNearestPoints) {
    const struct {
        std::vector<std::pair<double, double>> points; // temperature, capacitance
        double C;
        double T;
    } cases[] = {
        {{{1.0, 100}, {2.0, 80}}, 90, 1.5},
        {{{1.0, 100}, {2.0, 80}}, 60, 3.0},
        {{{1.0, 100}, {2.0, 80}, {3.0, 60}}, 85, 1.75},
        {{{3.0, 60}, {2.0, 80}, {1.0, 100}}, 85, 1.75},
        {{{1.0, 100}}, 90, 0.0},
        {{}, 90, 0.0},
    };
    for (const auto& c : cases) {
        TLinearTable table;
        for (const auto& [t, cap] : c.points)
            table.Add(TCapThermTablePoint{0, t, 1, cap, 1});
        EXPECT_DOUBLE_EQ(table.InterpolateTemp(c.C), c.T) << c.C;
    }
    TLinearTable equal;
    equal.Add(TCapThermTablePoint{0, 1.0, 1, 80, 1});
    equal.Add(TCapThermTablePoint{0, 2.0, 1, 80, 1});
    // Two points of equal capacitance leave no slope, and InterpolateTemp raises EZeroDivide.
    EXPECT_THROW(equal.InterpolateTemp(90), EZeroDivide);
}

class CapThermometerTest : public testing_support::UnderBothSettings<GasmonitorFixture> {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        // GpibSimControl is opened on the path of the library just bound, so it steers the library
        // the meter driver uses.
        ASSERT_EQ(gpib::BindGpibLibrary(), QString());
        sim = std::make_unique<gpib_testing::GpibSimControl>(gpib::GpibLibraryPath());
        sim->Reset();
        sim->SetTimeoutMs(20);
    }
    void TearDown() override {
        engine.reset();
        sim.reset();
        gpib::FreeGpibLibrary();
        GasmonitorFixture::TearDown();
    }
    // Links the list into a short-lived engine and returns the exception's message, or "<linked>"
    // when linking succeeds.
    QString LinkError(const QString& list) {
        try {
            TRunnableEngine e;
            e.LinkExtensions(list);
        } catch (const Exception& x) {
            return x.Message();
        }
        return QStringLiteral("<linked>");
    }
    std::unique_ptr<gpib_testing::GpibSimControl> sim;
};

TEST_P(CapThermometerTest, LinkFailsWithTheDriversMessage) {
    sim->SetIdentity("ACME,1");
    // The extension's creation error carries the driver's text, including the meter's raw answer
    // with its line feed inside the quotes.
    EXPECT_EQ(LinkError(QStringLiteral("CapThermometer")),
              QStringLiteral("TCapThermometerExtension failed during creation: Identity of meter not confirmed.  "
                             "Expected \"HEWLETT-PACKARD,4263B\" but got \"ACME,1\n\""));
    gpib::FreeGpibLibrary();
    // With the library freed the link fails on the unloaded library instead.
    EXPECT_EQ(LinkError(QStringLiteral("CapThermometer")),
              QStringLiteral("TCapThermometerExtension failed during creation: GPIB-32.dll was not loaded"));
}

TEST_P(CapThermometerTest, TablePointsAndWaitWithoutSetUp) {
    Run(QStringLiteral("CapThermometer"), QStringLiteral(R"s(r = 0
ld = ""
t = 0
Function main(cmd){
  Global r, ld, t
  AddPtToCapThermTable("1.25", "93.1, 0.2")
  AddPtToCapThermTable("2.0, 0.5", "80", 1234)
  t = GetCapThermTemperature(80)
  ld = DoLoadCorrection()
  WaitForCapThermReading(30)
  r = Answer
}
)s"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(Global(QStringLiteral("r")), QStringLiteral("6"));
    EXPECT_EQ(Global(QStringLiteral("ld")), QStringLiteral("NOT IMPLEMENTED"));
    EXPECT_EQ(Global(QStringLiteral("t")), QStringLiteral("2"));
}

TEST_P(CapThermometerTest, PointsKeepTheirUncertaintiesAndTimeStamps) {
    clock.SetNow(QDateTime(QDate(2017, 3, 2), QTime(10, 0)));
    engine = std::make_unique<TRunnableEngine>();
    engine->SetErrorPrompt(&prompt);
    // Linked as an object instead of by name, so the test keeps a pointer and reads the table
    // through Impl().
    auto extension = std::make_shared<TCapThermometerExtension>(engine.get());
    engine->LinkExtension(extension);
    engine->ReadScript(WriteFile(QStringLiteral("points.wsc"), R"s(Function main(cmd){
  AddPtToCapThermTable("1.25", "93.1, 0.2")
  AddPtToCapThermTable("2.0, 0.5", "80", 1234)
}
)s"));
    engine->RunScript(QStringLiteral("cmd"));
    EXPECT_EQ(prompt.Messages, QStringList());
    const auto& points = extension->Impl().m_Table.Points();
    ASSERT_EQ(points.size(), 2u);
    const double now = platform::ToDelphiDateTime(clock.Now()) * 86400.0;
    // Without an uncertainty a value gets 1 (DelTemp of 1.25, DelCap of 80). Without a stamp a
    // point takes the clock's date-time in days times 86400, i.e. seconds; the explicit 1234 is
    // kept.
    const struct { double T, dT, C, dC, stamp; } expected[] = {{1.25, 1, 93.1, 0.2, now}, {2.0, 0.5, 80, 1, 1234}};
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(points[i]->Temperature, expected[i].T) << i;
        EXPECT_DOUBLE_EQ(points[i]->DelTemp, expected[i].dT) << i;
        EXPECT_DOUBLE_EQ(points[i]->Capacitance, expected[i].C) << i;
        EXPECT_DOUBLE_EQ(points[i]->DelCap, expected[i].dC) << i;
        EXPECT_NEAR(points[i]->TimeStamp, expected[i].stamp, 1e-3) << i;
    }
}

TEST_P(CapThermometerTest, AddPointErrorNamesTheCause) {
    Compile(QStringLiteral("CapThermometer"), QStringLiteral(R"s(Function main(cmd){
  AddPtToCapThermTable("1.25", "93.1, 0.2")
  AddPtToCapThermTable("x")
}
)s"));
    engine->RunScript(QStringLiteral("cmd"));
    ASSERT_EQ(prompt.Messages.size(), 1);
    // The error comes from the second call and names both the step and the text that failed to
    // convert.
    EXPECT_TRUE(prompt.Messages[0].contains(
        QLatin1String("While adding point to Cap.Therm. Table: 'x' is not a valid floating point value")))
        << qPrintable(prompt.Messages[0]);
}

TEST_P(CapThermometerTest, WizardReadsTheMeterIntoADataFile) {
    platform::LendClock(nullptr); // the meter's worker runs in real time
    // One reading, Cp 1.0e-10 and D 0.001; the script sees the capacitance as 0.1, the reading in
    // nF.
    sim->AddReading(1.0e-10, 0.001);
    Run(QStringLiteral("CapThermometer,DataFileScript"), QStringLiteral(R"s(r = 0
c = 0
Function main(cmd){
  Global r, c
  SetCapThermParameters(2.0, 50, 1000)
  WaitForCapThermReading(30)
  r = Answer
  c = GetCapThermCapacitance()
  SetDataFileName("cap.dat")
  WriteLabelDefLine("C (nF)")
  WriteDataLine(c)
}
)s"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(Global(QStringLiteral("r")), QStringLiteral("110"));
    EXPECT_EQ(Global(QStringLiteral("c")), QStringLiteral("0.1"));
    EXPECT_TRUE(ReadFile(QStringLiteral("cap.dat")).endsWith(",0.1\r\n"));
    const QStringList log = sim->Log();
    const QStringList& setUp = kMeterSetUpLines;
    // The driver's set-up starts with "*SRE 16"; the 13 lines from there must equal
    // kMeterSetUpLines, and the first FETC? comes after the last of them.
    const int start = int(log.indexOf(QStringLiteral("*SRE 16")));
    ASSERT_GE(start, 0);
    EXPECT_EQ(log.mid(start, 13), setUp);
    EXPECT_GT(log.indexOf(QStringLiteral("FETC?")), start + 12);
    // Destroying the engine destroys the extension and its meter driver, which takes the device
    // off line.
    engine.reset();
    EXPECT_EQ(sim->IsOnline(), 0);
}

// The same wizard as an operator's run: the headless runner program, its own
// copy of the meter library fed from a folder of readings.
TEST_P(CapThermometerTest, WizardRunsThroughTheHeadlessRunner) {
    // The runner's library reads readings from this folder, which GPIB32_SIM_DIR names below, and
    // writes the commands it received to sim/commands.log there.
    WriteFile(QStringLiteral("sim/readings.txt"), "1.0E-10 0.001\n");
    WriteFile(QStringLiteral("cap.wsc"), R"s(c = 0
Function main(cmd){
  Global c
  SetCapThermParameters(2.0, 50, 1000)
  WaitForCapThermReading(30)
  SetDataFileName("cap.dat")
  WriteLabelDefLine("Value")
  WriteDataLine(Answer)
  c = GetCapThermCapacitance()
  WriteDataLine(c)
}
)s");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GPIB32_SIM_DIR"), Path(QStringLiteral("sim")));
    // A session's own runtime folder, as a desktop gives one: Qt says nothing of its absence then.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    QProcess runner;
    runner.setProcessEnvironment(env);
    // The test folder, so cap.wsc and cap.dat are found and written there.
    runner.setWorkingDirectory(Path(QString()));
    runner.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner",
                 {"--extensions", "CapThermometer,DataFileScript", "cap.wsc"});
    ASSERT_TRUE(runner.waitForFinished(60000));
    EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
    const QByteArray err = runner.readAllStandardError();
    // Exit code 0 is a completed run; on failure standard error is shown.
    EXPECT_EQ(runner.exitCode(), 0) << err.toStdString();
    // Quiet by default: the meter's GPIB trace only when a logging rule asks for it.
    EXPECT_EQ(err, QByteArray());
    EXPECT_EQ(runner.readAllStandardOutput(), QByteArray());

    const QList<QByteArray> lines = ReadFile(QStringLiteral("cap.dat")).split('\n');
    ASSERT_GE(lines.size(), 4) << ReadFile(QStringLiteral("cap.dat")).toStdString();
    EXPECT_EQ(lines[1], "Time (sec),Value\r");
    EXPECT_TRUE(lines[2].endsWith(",110\r")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(",0.1\r")) << lines[3].toStdString();

    const QStringList log = QString::fromLatin1(ReadFile(QStringLiteral("sim/commands.log"))).split('\n');
    const QStringList& setUp = kMeterSetUpLines;
    const int start = int(log.indexOf(QStringLiteral("*SRE 16")));
    ASSERT_GE(start, 0) << log.join('|').toStdString();
    EXPECT_EQ(log.mid(start, 13), setUp);
    EXPECT_GT(log.indexOf(QStringLiteral("FETC?")), start + 12);
    EXPECT_TRUE(log.contains(QStringLiteral("<offline>"))); // the run's end freed the meter

    // The same run with both logging categories on: the traces go to standard error, and standard
    // output still stays empty.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quelvo.gpib.debug=true;quelvo.lcrgpib.debug=true"));
    runner.setProcessEnvironment(env);
    runner.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner",
                 {"--extensions", "CapThermometer,DataFileScript", "cap.wsc"});
    ASSERT_TRUE(runner.waitForFinished(60000));
    EXPECT_EQ(runner.exitCode(), 0);
    const QByteArray trace = runner.readAllStandardError();
    EXPECT_TRUE(trace.contains("quelvo.gpib: Loading GPIB-32 dll ...")) << trace.toStdString();
    // SendStr reports taking its mutex before it sends FETC?.
    EXPECT_TRUE(trace.contains("quelvo.lcrgpib: TLcrGpib.SendStr(FETC?): Got mutex ownership")) << trace.toStdString();
    EXPECT_EQ(runner.readAllStandardOutput(), QByteArray());
}

} // namespace

// Instantiates the TEST_P cases above for each setting.
QUELVO_UNDER_BOTH_SETTINGS(CapThermometerTest);
