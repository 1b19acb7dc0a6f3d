/*
 * Tests of the Calibration and CalTableDB script extensions. Each test wraps a script body in a
 * main function whose results land in the globals v0 .. v15, then compiles it under the named
 * extension and runs it. It then compares those globals, read back as text, and the error prompt's
 * messages with the expected lists. Every test runs with a host object whose only answer is a
 * fixed clock reading. Files the scripts read and write are made and checked through the fixture's
 * WriteFile, ReadFile and Path.
 */
#include "gasmonitor/cal_table_db_extension.h"
#include "gasmonitor/calibration_extension.h"

#include "gasmonitor/tests/gasmonitor_test_support.h"
#include "hostlink/table_text_file.h"
#include "platform/testing/hostile_settings.h"

namespace {

// The host clock is all the host-system part needs to be created.
class TClockHost : public THe3_Base {
public:
    QString GPIB_GetTime() override { return QStringLiteral("43200.5;"); }
};

// Answers every run-time error with Ignore: the script goes on.
class TIgnoringPrompt : public IScriptErrorPrompt {
public:
    // Records each message and answers Ignore so the run goes on past every error; the severity
    // and the third argument are not looked at.
    TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity, const QString& message, unsigned) override {
        Messages << message;
        return TimedMessageBox::tmbIgnore;
    }
    QStringList Messages;
};

// UnderBothSettings makes each TEST_P below run once per setting, with the same expectations in
// each.
class CalibrationExtensionTest : public testing_support::UnderBothSettings<GasmonitorFixture> {
protected:
    void SetUp() override {
        GasmonitorFixture::SetUp();
        // Set after the fixture's own set-up and before any Compile, so extensions that need the
        // host system can be created against this clock host.
        gasvale::SetTheHe3Hardware(std::make_unique<TClockHost>());
    }
    void TearDown() override {
        GasmonitorFixture::TearDown();
        testing_support::ResetProcessWide();
    }
    // Runs a script body with the globals h and v0 .. v15; answers the error
    // messages. Instructions only stand alone or on the right of "=".
    QStringList RunBody(const QString& extension, const QString& body, IScriptErrorPrompt* errorPrompt = nullptr) {
        // Messages of an earlier RunBody call are dropped, so the returned list holds only this
        // run's errors.
        prompt.Messages.clear();
        QString globals = QStringLiteral("h");
        QString script = QStringLiteral("h = 0\n");
        // Each v0 .. v15 starts as 0 at script level and is named after Global in main, so the
        // body's assignments reach globals that Values reads back; a value the body never sets
        // stays "0".
        for (int i = 0; i < 16; ++i) {
            script += QStringLiteral("v%1 = 0\n").arg(i);
            globals += QStringLiteral(", v%1").arg(i);
        }
        // For the body "  v0 = 1" the script is "h = 0", "v0 = 0" .. "v15 = 0", then "Function
        // main(cmd){", "  Global h, v0, ..., v15", the body and a closing brace.
        script += QStringLiteral("Function main(cmd){\n  Global ") + globals + QLatin1Char('\n') + body +
                  QStringLiteral("\n}\n");
        Compile(extension, script);
        // A given prompt is set after Compile and before the run, so it is the one that answers
        // this run's errors.
        if (errorPrompt)
            engine->SetErrorPrompt(errorPrompt);
        engine->RunScript(QStringLiteral("cmd"));
        return prompt.Messages;
    }
    QStringList Values(int count) {
        // Index i of the list is the text of global vi.
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << Global(QStringLiteral("v%1").arg(i));
        return out;
    }
    // Three points of a resistance thermometer, in no particular order.
    static QString ThreePoints() {
        // Each point is a resistance, then a temperature, each with an optional uncertainty after
        // a comma; GetPointFromTable later shows a resistance given without one as "300,0".
        return QStringLiteral("  h = NewTable(1)\n"
                              "  AddPointToTable(h, \"800, 0.5\", \"4.2, 0.01\")\n"
                              "  AddPointToTable(h, \"300\", \"10\")\n"
                              "  AddPointToTable(h, \"2500\", \"1.5\")\n");
    }
    // A 2-D run: relative errors at three fields over 0.5 .. 20 K.
    static QString TwoDimensionalRun() {
        // 18 points, six temperatures at each of three fields, all of value 0.01; the temperature
        // is the second string and the field the third.
        QString s = QStringLiteral("  h = NewTable(2)\n");
        for (const char* field : {"0", "10000", "20000"})
            for (const char* t : {"0.5", "1", "2", "5", "10", "20"})
                s += QStringLiteral("  AddPointToTable(h, \"0.01\", \"%1\", \"%2\")\n")
                         .arg(QLatin1String(t), QLatin1String(field));
        return s;
    }
};

TEST_P(CalibrationExtensionTest, PointsAreEditedAndTheCurveFollowsThem) {
    const QStringList errors = RunBody(QStringLiteral("Calibration"), ThreePoints() + QStringLiteral(R"s(
  v0 = Interpolate(h, 800)
  v1 = Interpolate(h, 4.2, 1)
  v2 = GetPointFromTable(h, 3)
  v3 = SetPointInTable(h, 3, "1")
  v4 = GetPointFromTable(h, 0)
  v5 = SetPointInTable(h, 0, "900, 0.25")
  v6 = Interpolate(h, 900)
  v7 = GetPointFromTable(h, 0)
  v8 = GetPointCoords(h, 0)
  v9 = DeletePointFromTable(h, 0)
  v10 = GetPointFromTable(h, 0)
  v11 = DeletePointFromTable(h, 7)
  v12 = GetNumPointsInTable(h)
  v13 = GetPointTimeStamp(h, 0)
  SetPointTimeStamp(h, 0, 99.5)
  v14 = GetPointTimeStamp(h, 0)
  v15 = GetPointTimeStamp(h, 1)
)s"));
    EXPECT_EQ(errors, QStringList());
    // Point 3 of three (indices 0 .. 2) reads back empty and SetPointInTable answers 0 without
    // change, so v4 is still "800,0.5". After v5 moves point 0 to 900 the curve gives 4.2 at 900.
    // Deleting index 0 and then index 7 leaves one point, so v15, point 1, is empty, and v14 is
    // the stamp SetPointTimeStamp stored.
    EXPECT_EQ(Values(16), (QStringList{
                              "4.2", "800",                  // a measured point comes back exactly
                              "", "0", "800,0.5",            // outside the points: nothing changes
                              "1", "4.2", "900,0.25", "4.2", // the curve follows the changed point
                              "2", "300,0", "1", "1",        // deleting past the end takes the last one
                              "43200", "99.5", "",           // seconds since midnight of the run's day
                          }));
}

TEST_P(CalibrationExtensionTest, DeletedHandlesAreNeverReused) {
    // DeleteTable frees handle 0, yet the next NewTable answers 1, and deleting a point from that
    // empty table answers 0. The use of handle 0 afterwards is the run's single error.
    const QStringList errors = RunBody(QStringLiteral("Calibration"), QStringLiteral(R"s(
  v0 = NewTable(1)
  DeleteTable(v0)
  v1 = NewTable(1)
  v2 = DeletePointFromTable(v1, 0)
  GetNumPointsInTable(v0)
)s"));
    EXPECT_EQ(Values(3), (QStringList{"0", "1", "0"}));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Invalid handle for table : 0")) << errors[0].toStdString();
}

TEST_P(CalibrationExtensionTest, ErrorsNameTheirCause) {
    WriteFile("one.csv", "812.5\r\n");
    WriteFile("bad.csv", "812.5,x\r\n");
    WriteFile("r%1.txt", "812.5\r\n"); // a file name is no place holder
    // Each case is a whole body of its own and must raise exactly one error whose text contains
    // the expected message.
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"h = NewTable(2)\n AddPointToTable(h, \"0.01\", \"1\", \"0\")\n SetPointCoords(h, 0, \"1.5\")",
         "Invalid coordinates for 2d-table entry:1.5"},
        {"h = NewTable(1)\n ReadTable(h, \"missing.tbl\")", "Unable to read calibration file missing.tbl"},
        {"h = NewTable(1)\n ImportTable(h, \"one.csv\", 2, 1, \",\")",
         "While importing table one.csv: in row 0: found only 1 columns"},
        {"h = NewTable(1)\n ImportTable(h, \"r%1.txt\", 2, 1)",
         "While importing table r%1.txt: in row 0: found only 1 columns"},
        {"h = NewTable(1)\n ImportTable(h, \"one.csv\", 1, 1, \",\", 1, 5)",
         "While importing table one.csv: requested 5 rows, but file only has 1 rows"},
        {"h = NewTable(1)\n ImportTable(h, \"bad.csv\", 2, 1, \",\")", "'x' is not a valid floating point value"},
        {"h = NewTable(1)\n ImportTable(h, \"one.csv\", 1, 1, \",\", 0)", "While importing table one.csv"},
        {"h = NewTable(2)\n ImportTable(h, \"one.csv\", 1, 1)",
         "Sorry, only resistance vs. temperature table import is currently implemented"},
        {"h = NewTable(2)\n Interpolate(h, 1)", "Table 0 is not a one-dimensional table"},
        {"h = NewTable(1)\n DeletePointFromTable(h, -1)", "Invalid point number for table 0: -1"},
        {"h = NewTable(2)\n AddPointToTable(h, \"0.01\", \"0.35\", \"0\")\n AddPointToTable(h, \"0.01\", \"9\", "
         "\"0\")\n"
         " GetTableCommand(h, 5)",
         "Sanity check on temperature limits for the 2D table failed: MaxT = 9, MinT = 0"}, // then the regional
                                                                                            // separator
        {"GetNumPointsInTable(3)", "Invalid handle for table : 3"},
    };
    // A fresh RunBody per case, so one case's tables and errors never reach the next.
    for (const auto& c : cases) {
        const QStringList errors = RunBody(QStringLiteral("Calibration"), QString::fromUtf8(c.body));
        ASSERT_EQ(errors.size(), 1) << c.body;
        EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.message))) << errors[0].toStdString();
    }
}

TEST_P(CalibrationExtensionTest, ImportTakesTheNamedColumnsOfEachRow) {
    // Rows end in CR LF or a bare LF and carry extra, empty or non-numeric fields beyond the first
    // two.
    WriteFile("cal.csv", "812.5,4.21,x\r\n300,10\n2500,1.5,,\r\n");
    // With columns 2 and 1 each row's first field becomes the resistance and its second the
    // temperature; the "x" in a third field raises no error. The point added before the import is
    // gone, since the count is the file's three rows. The extra arguments 2, 2 keep only the
    // second row, 300 with 10, and again replace what the table held.
    const QStringList errors = RunBody(QStringLiteral("Calibration"), QStringLiteral(R"s(
  h = NewTable(1)
  AddPointToTable(h, "1", "1")
  ImportTable(h, "cal.csv", 2, 1, ",")
  v0 = GetNumPointsInTable(h)
  v1 = GetPointFromTable(h, 0)
  v2 = GetPointCoords(h, 0)
  v3 = Interpolate(h, 300)
  ImportTable(h, "cal.csv", 2, 1, ",", 2, 2)
  v4 = GetNumPointsInTable(h)
  v5 = GetPointFromTable(h, 0)
)s"));
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(Values(6), (QStringList{"3", "812.5,0", "4.21", "10", "1", "300,0"}));
}

TEST_P(CalibrationExtensionTest, TableFilesAndHostCommands) {
    const QStringList errors = RunBody(QStringLiteral("Calibration"), ThreePoints() + QStringLiteral(R"s(
  v0 = WriteTableToCfgFile(h, "one.cfg", 3)
  v1 = GetTableCommand(h, 3)
  v2 = WriteTable(h, "one.tbl")
  v3 = NewTable(1)
  v4 = ReadTable(v3, "one.tbl")
  AddPointToTable(v3, "5000", "0.8")
  v5 = Interpolate(v3, 800)
  v6 = GetNumPointsInTable(v3)
)s") + TwoDimensionalRun() + QStringLiteral(R"s(
  v7 = GetTableCommand(h, 5, 1)
  v8 = WriteTableToCfgFile(h, "two.cfg", 5)
)s"));
    EXPECT_EQ(errors, QStringList());
    const QStringList v = Values(9);
    EXPECT_EQ(v[0], "1");
    EXPECT_TRUE(v[1].startsWith("TABLE 3 ")) << v[1].toStdString();
    // The .cfg file holds the table's command, then "TBLMODE 3,1"; its first number is the one
    // passed to WriteTableToCfgFile, and both lines end in CR LF.
    EXPECT_EQ(ReadFile("one.cfg"), (v[1] + "\r\nTBLMODE 3,1\r\n").toLatin1());
    EXPECT_EQ(v[2], "1");
    EXPECT_EQ(v[4], "1");
    // A table read from a file stays when points are added.
    EXPECT_EQ(v[5], "4.2");
    EXPECT_EQ(v[6], "1");
    EXPECT_TRUE(v[7].startsWith("Tbl2dHex 1 5 ")) << v[7].toStdString();
    // The 2-D file holds exactly the Tbl2dHex command and "TBLMODE 5,2".
    EXPECT_EQ(ReadTableTextFile(Path("two.cfg")), (QStringList{v[7], "TBLMODE 5,2"}));
}

TEST_P(CalibrationExtensionTest, CheckTableJudgesOnlyTheOneDimensionalCurve) {
    // Two points are too few. A third keeps the curve monotonic and passes with an empty answer. A
    // fourth at 5000 with temperature 2 rises after 1.5 and fails.
    const QStringList errors = RunBody(QStringLiteral("Calibration"), QStringLiteral(R"s(
  h = NewTable(1)
  AddPointToTable(h, "300", "10")
  AddPointToTable(h, "800", "4.2")
  v0 = CheckTable(h)
  AddPointToTable(h, "2500", "1.5")
  v1 = CheckTable(h)
  AddPointToTable(h, "5000", "2")
  v2 = CheckTable(h)
  h = NewTable(2)
  v3 = CheckTable(h)
  AddPointToTable(h, "0.01", "0.35", "0")
  AddPointToTable(h, "0.01", "9", "0")
  v4 = CheckTable(h)
  v5 = GetNumPointsInTable(h)
)s"));
    EXPECT_EQ(errors, QStringList());
    // A 2-D list passes whatever its points, even those a 2-D build would refuse.
    EXPECT_EQ(Values(6), (QStringList{"Table Invalid: Not enough points", "",
                                      "Table Invalid: Table not monotonic near point 2", "", "", "2"}));
}

TEST_P(CalibrationExtensionTest, TableIdentifiersThatCannotBeReadBackAreRefused) {
    clock.SetNow(QDateTime(QDate(2017, 3, 2), QTime(10, 0, 0)));
    // A line break reaches a script through its command line.
    Compile(QStringLiteral("Calibration"), QStringLiteral("h = 0\nv0 = 0\nFunction main(cmd){\n  Global h, v0\n") +
                                               TwoDimensionalRun() + QStringLiteral(R"s(
  GetTableCommand(h, 5)
  SetTableID(h, "MR-7")
  WriteTable(h, "two.tbl")
  v0 = NewTable(2)
  ReadTable(v0, "two.tbl")
  SetTableID(h, cmd)
  WriteTable(h, "bad.tbl")
}
)s"));
    // cmd is "A\r\nB", so SetTableID(h, cmd) meets a control character.
    engine->RunScript(QStringLiteral("A\r\nB"));
    // The one error comes from that identifier. two.tbl, written with "MR-7", is read back into a
    // new 2-D table without error, and no bad.tbl is written.
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_TRUE(prompt.Messages[0].contains("TableID may not hold a control character"))
        << prompt.Messages[0].toStdString();
    EXPECT_TRUE(ReadFile("two.tbl").contains("\r\nINFO,TableID:MR-71201AE20\r\n")) << ReadFile("two.tbl").data();
    EXPECT_FALSE(QFile::exists(Path("bad.tbl")));
}

TEST_P(CalibrationExtensionTest, HostSystemInstructionsFollowTheOwnOnes) {
    // Under both extensions GetTimeStamp gives the clock host's 43200.5, and NewTable still
    // answers handle 0.
    for (const char* extension : {"Calibration", "CalTableDB"}) {
        const QStringList errors = RunBody(QString::fromLatin1(extension), QStringLiteral(R"s(
  v0 = GetTimeStamp()
  v1 = NewTable(1)
)s"));
        EXPECT_EQ(errors, QStringList()) << extension;
        EXPECT_EQ(Values(2), (QStringList{"43200.5", "0"})) << extension;
    }
}

TEST_P(CalibrationExtensionTest, DatabaseInstructionsThatNeedNoServer) {
    // DBSetCalID(-1) answers an ID that a second call, Answer after DBStoreTable, and DBGetCalID
    // all repeat. DBSendFile of a missing file answers 0 and DBSetCalID(12) answers 12. The one
    // error, answered Ignore, is the refused three-dimensional GetTableFromDB, whose v6 stays 0;
    // the NewTable after it answers 2.
    clock.SetNow(QDateTime(QDate(2017, 3, 2), QTime(10, 0, 0, 250)));
    TIgnoringPrompt ignoring;
    RunBody(QStringLiteral("CalTableDB"), QStringLiteral(R"s(
  v0 = DBSetCalID(-1)
  DBSetCalID(-1)
  DBStoreTable(5)
  v1 = Answer
  v2 = DBGetCalID()
  v3 = DBSendFile("missing.txt", "notes")
  v4 = DBSetCalID(12)
  v5 = NewTable(1)
  v6 = GetTableFromDB("X-1TPW", 3)
  v7 = NewTable(1)
)s"),
            &ignoring);
    EXPECT_EQ(Values(8), (QStringList{"6270250", "6270250", "6270250", "0", "12", "0", "0", "2"}));
    ASSERT_EQ(ignoring.Messages.size(), 1);
    EXPECT_TRUE(ignoring.Messages[0].contains("No more that two dimensions in a table"))
        << ignoring.Messages[0].toStdString();
}

} // namespace

// Instantiates every TEST_P case above for each setting.
QUELVO_UNDER_BOTH_SETTINGS(CalibrationExtensionTest);
