// A wizard computes and writes the same numbers in every lab: each script of
// the table gives the same texts, files and data lines under the pinned
// settings and under a decimal comma, through the extensions that turn
// numbers into text or back.

#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"

namespace {

// The host clock is all the host-system part needs to be created.
class TClockHost : public THe3_Base {
public:
    QString GPIB_GetTime() override { return QStringLiteral("43200.5;"); }
};

class WizardNumbers : public testing_support::UnderBothSettings<GasmonitorFixture> {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        gasvale::SetTheHe3Hardware(std::make_unique<TClockHost>());
        WriteFile("Quelvo.cfg", "[He3]\r\nGain=0.4\r\nTyped=0,45\r\n");
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Configuration", true));
        reg.WriteString("ConfigurationFile", Path("Quelvo.cfg"));
    }
    // Runs the body in main with the globals a, b and c; answers c and the
    // error messages.
    QString RunBody(const char* body) {
        prompt.Messages.clear();
        Run(QStringLiteral("He3Script,CfgFileScript,Calibration,DataFileScript"),
            QStringLiteral("a = 0\nb = 0\nc = 0\ng = 0.25\nFunction main(cmd){\n  Global a, b, c, g\n%1\n}\n")
                .arg(QString::fromUtf8(body)));
        QString out = Global(QStringLiteral("c"));
        for (const QString& m : prompt.Messages)
            out += QStringLiteral(" / ") + m;
        return out;
    }
    QStringList DataLines() {
        QStringList lines = QString::fromLatin1(ReadFile("run.dat")).split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }
};

TEST_P(WizardNumbers, SameTextsAndNumbersUnderAnySettings) {
    const struct {
        const char* what;
        const char* body;
        const char* c;
    } cases[] = {
        {"literals", "  a = 0.5 * 3\n  c = a + g", "1.75"},
        {"Concat", "  Concat(\"T=\", 4.2, \",\", 1.5e-5, \",\", g)\n  c = Answer", "T=4.2,1.5E-05,0.25"},
        {"INI round trip",
         "  WriteToConfigFile(\"lab.ini\", \"Cal\", \"Slope\", 4.25)\n"
         "  b = ReadFromConfigFile(\"lab.ini\", \"Cal\", \"Slope\")\n  c = b * 2",
         "8.5"},
        {"ReadFromHe3Config", "  b = ReadFromHe3Config(\"He3\", \"Gain\")\n  c = b * 2", "0.8"},
        {"WriteToHe3Config",
         "  WriteToHe3Config(\"He3\", \"Offset\", 0.125 / 2)\n"
         "  c = ReadFromHe3Config(\"He3\", \"Offset\")",
         "0.0625"},
        {"a pair made by Concat",
         "  a = NewTable(1, 1)\n  Concat(3.5 * 100, \",\", 0.5)\n"
         "  AddPointToTable(a, Answer, \"4.2\")\n  c = GetPointFromTable(a, 0)",
         "350,0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunBody(c.body).toStdString(), c.c);
    }
    EXPECT_EQ(ReadFile("lab.ini"), "[Cal]\r\nSlope=4.25\r\n");
    EXPECT_TRUE(ReadFile("Quelvo.cfg").endsWith("\r\nOffset=0.0625\r\n")) << ReadFile("Quelvo.cfg").toStdString();
}

// A temperature interpolated from a table goes into a data line as one field.
TEST_P(WizardNumbers, InterpolatedTemperatureFillsOneFieldOfADataLine) {
    EXPECT_EQ(RunBody(R"s(  a = NewTable(1, 1)
  AddPointToTable(a, "100", "1.5")
  AddPointToTable(a, "200", "2")
  AddPointToTable(a, "300", "2.5")
  b = Interpolate(a, 150)
  SetDataFileName("run.dat")
  WriteLabelDefLine("T (K),R (Ohm)")
  Concat(b, ",", 150.25)
  WriteDataLine(Answer)
  c = b)s")
                  .toStdString(),
              "1.75");
    const QStringList lines = DataLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Time (sec),T (K),R (Ohm)"));
    EXPECT_EQ(lines[2].split(QLatin1Char(',')).size(), 3) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",1.75,150.25"))) << lines[2].toStdString();
}

// What an operator typed under German settings computes there; elsewhere the
// text is no number and the run says which text it could not read.
TEST_P(WizardNumbers, AValueTypedWithTheRegionalSeparatorReadsWhereItIsTheSettings) {
    const QString c = RunBody("  b = ReadFromHe3Config(\"He3\", \"Typed\")\n  c = b * 2");
    if (Hostile())
        EXPECT_EQ(c, QStringLiteral("0.9"));
    else
        EXPECT_EQ(c, QStringLiteral("0 / Runtime script error : '0,45' is not a valid floating point value"));
}

QUELVO_UNDER_BOTH_SETTINGS(WizardNumbers);

} // namespace
