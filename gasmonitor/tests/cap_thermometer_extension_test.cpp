#include "gasmonitor/cap_thermometer_extension.h"
#include "gasmonitor/gpib_library.h"

#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "standins/gpib32/testing/gpib_sim_control.h"

namespace {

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
    EXPECT_THROW(equal.InterpolateTemp(90), EZeroDivide);
}

class CapThermometerTest : public GasmonitorFixture {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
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

TEST_F(CapThermometerTest, LinkFailsWithTheDriversMessage) {
    sim->SetIdentity("ACME,1");
    EXPECT_EQ(LinkError(QStringLiteral("CapThermometer")),
              QStringLiteral("TCapThermometerExtension failed during creation: Identity of meter not confirmed.  "
                             "Expected \"HEWLETT-PACKARD,4263B\" but got \"ACME,1\n\""));
    gpib::FreeGpibLibrary();
    EXPECT_EQ(LinkError(QStringLiteral("CapThermometer")),
              QStringLiteral("TCapThermometerExtension failed during creation: GPIB-32.dll was not loaded"));
}

TEST_F(CapThermometerTest, TablePointsAndWaitWithoutSetUp) {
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

TEST_F(CapThermometerTest, AddPointErrorNamesTheCause) {
    Compile(QStringLiteral("CapThermometer"), QStringLiteral(R"s(Function main(cmd){
  AddPtToCapThermTable("1.25", "93.1, 0.2")
  AddPtToCapThermTable("x")
}
)s"));
    engine->RunScript(QStringLiteral("cmd"));
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_TRUE(prompt.Messages[0].contains(
        QLatin1String("While adding point to Cap.Therm. Table: 'x' is not a valid floating point value")))
        << qPrintable(prompt.Messages[0]);
}

TEST_F(CapThermometerTest, WizardReadsTheMeterIntoADataFile) {
    platform::LendClock(nullptr); // the meter's worker runs in real time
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
    const QStringList setUp = {"*SRE 16",
                               "*WAI",
                               ":INIT:CONT ON",
                               ":SENS:FUNC 'FADM'",
                               ":CALC1:FORM CP",
                               ":CALC2:FORM D",
                               ":SENS:AVER:COUN 4",
                               ":SENS:FIMP:APER 0.5 S",
                               ":SOUR:FREQ 1000 HZ",
                               ":SOUR:VOLT 50 MV",
                               ":TRIG:SOUR INT",
                               ":CAL:CABL 4",
                               "*WAI"};
    const int start = int(log.indexOf(QStringLiteral("*SRE 16")));
    ASSERT_GE(start, 0);
    EXPECT_EQ(log.mid(start, 13), setUp);
    EXPECT_GT(log.indexOf(QStringLiteral("FETC?")), start + 12);
    engine.reset();
    EXPECT_EQ(sim->IsOnline(), 0);
}

} // namespace
