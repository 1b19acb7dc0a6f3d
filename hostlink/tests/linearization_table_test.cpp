/*
 * Checks TLinearizationTable: interpolation both ways, ordered insertion, extrapolation,
 * smoothness checks, pre-function codes and table IDs. It also covers the text forms: header and
 * data files, host command strings, INI sections and catalog lookups. Tables are mostly built with
 * MakeTable, which stores points in the given order, and are read back through Xs and Ys. The file
 * tests run as the LinearizationTableFile fixture. Besides round trips, they check that failing
 * reads and writes leave the table or the file as it was.
 */
#include "hostlink/linearization_table.h"
#include "hostlink/table_text_file.h"

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Points go into X and Y as given, without AddPointToTable's ordering. TableSize is set by hand
// because it counts the points in use.
TLinearizationTable MakeTable(std::initializer_list<std::pair<double, double>> points, int pfx = 0, int pfy = 0) {
    TLinearizationTable t;
    t.SetPreFunctions(pfx, pfy);
    for (const auto& [x, y] : points) {
        t.X.push_back(x);
        t.Y.push_back(y);
    }
    t.TableSize = int(points.size());
    return t;
}

// Only the first TableSize entries count as points.
std::vector<double> Xs(const TLinearizationTable& t) { return {t.X.begin(), t.X.begin() + t.TableSize}; }
std::vector<double> Ys(const TLinearizationTable& t) { return {t.Y.begin(), t.Y.begin() + t.TableSize}; }

// ASSERT_TRUE here returns only from this helper, not from the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// ---- interpolation ----

TEST(LinearizationTableInterpolation, SmallTablesAndEnds) {
    // A single point answers its Y for any X.
    const TLinearizationTable one = MakeTable({{5, 7}});
    for (double x : {-100.0, 5.0, 1e9})
        EXPECT_EQ(one.GetY(x), 7);

    const TLinearizationTable two = MakeTable({{1, 10}, {3, 30}});
    EXPECT_DOUBLE_EQ(two.GetY(2), 20);
    EXPECT_DOUBLE_EQ(two.GetY(2.5), 25);
    // GetX inverts the table: Y 15 lies halfway between 10 and 30, so X is 1.5.
    EXPECT_DOUBLE_EQ(two.GetX(15), 1.5);

    const TLinearizationTable falling = MakeTable({{3, 1}, {2, 4}, {1, 9}});
    EXPECT_EQ(falling.GetY(10), 1); // beyond the first X: its stored Y
    EXPECT_EQ(falling.GetY(0), 9);  // beyond the last X
    // GetX past the ends also answers the stored end value.
    EXPECT_EQ(falling.GetX(100), 1);

    const TLinearizationTable empty(10);
    // With no points, GetY and GetX return their argument.
    EXPECT_EQ(empty.GetY(3.25), 3.25);
    EXPECT_EQ(TLinearizationTable().GetX(-2), -2);
}

TEST(LinearizationTableInterpolation, ExactNodesAnswerStoredValues) {
    // With the logarithm pre-functions exp(ln(v)) need not give v back bit for bit.
    const TLinearizationTable t = MakeTable({{1.1, 0.3}, {2.7, 0.7}, {3.3, 1.9}, {7.9, 4.1}, {9.7, 8.3}}, 2, 2);
    // At every node the stored value comes back exactly, in both directions, with code 2 on both
    // axes.
    for (int k = 0; k < t.TableSize; ++k) {
        EXPECT_EQ(t.GetY(t.X[k]), t.Y[k]);
        EXPECT_EQ(t.GetX(t.Y[k]), t.X[k]);
    }
}

TEST(LinearizationTableInterpolation, ParabolasAndPreFunctions) {
    // y = x^2 is reproduced exactly by the three-point parabolas.
    TLinearizationTable square = MakeTable({{0, 0}, {1, 1}, {2, 4}, {3, 9}, {4, 16}});
    for (double x : {0.5, 1.5, 2.25, 3.9})
        EXPECT_NEAR(square.GetY(x), x * x, 1e-12) << x;
    // Falling order gives the same curve.
    const TLinearizationTable fallingSquare = MakeTable({{4, 16}, {3, 9}, {2, 4}, {1, 1}, {0, 0}});
    EXPECT_NEAR(fallingSquare.GetY(2.5), 6.25, 1e-12);

    // In piecewise-linear mode, 1.5 lies between (1,1) and (2,4), giving 2.5.
    square.SetIsPiceWiseLinear(true);
    EXPECT_DOUBLE_EQ(square.GetY(1.5), 2.5);

    // A power law is a straight line in log-log space.
    const TLinearizationTable power = MakeTable({{1, 1}, {10, 1000}, {100, 1e6}, {1000, 1e9}}, 2, 2);
    // With code 2 on both axes, y = x^3 through whole decades, so 10^1.5 gives 10^4.5 and GetX(8)
    // gives 2.
    EXPECT_NEAR(power.GetY(31.6227766), std::pow(31.6227766, 3), 1e-6);
    EXPECT_NEAR(power.GetX(8), 2, 1e-12);

    // Three X so close together that the parabola is ill-conditioned: linear.
    const TLinearizationTable close = MakeTable({{1000, 0}, {1000.000001, 1}, {1000.000002, 5}});
    // The straight-line answer halfway in X is halfway between 0 and 1.
    EXPECT_NEAR(close.GetY(1000.0000005), 0.5, 1e-6);
}

TEST(LinearizationTableInterpolation, DomainErrorsRaise) {
    const TLinearizationTable t = MakeTable({{1, 1}, {2, 2}, {3, 3}}, 1, 0);
    // Code 1 on X with a NaN input raises EInvalidOp.
    EXPECT_THROW(t.GetY(std::nan("")), EInvalidOp);
    const TLinearizationTable logs = MakeTable({{-1, 1}, {2, 2}, {3, 3}}, 2, 0);
    // Code 2 takes logarithms, so the node at -1 makes the lookup at 0.5 raise EMathError.
    EXPECT_THROW(logs.GetY(0.5), EMathError);
}

// ---- insertion ----

TEST(LinearizationTableInsert, KeepsTheDirection) {
    struct Case {
        std::vector<double> before;
        double add;
        std::vector<double> after;
    };
    // Equal X values stay next to each other in either direction, and each Y moves with its X.
    const Case cases[] = {
        {{}, 5, {5}},
        {{5}, 1, {5, 1}}, // the second point sets the direction
        {{1, 2, 3}, 2.5, {1, 2, 2.5, 3}},
        {{1, 2, 3}, 0, {0, 1, 2, 3}},
        {{1, 2, 3}, 4, {1, 2, 3, 4}},
        {{1, 2, 3}, 2, {1, 2, 2, 3}},
        {{3, 2, 1}, 3, {3, 3, 2, 1}},
        {{3, 2, 1}, 2, {3, 2, 2, 1}},
        {{3, 2, 1}, 0.5, {3, 2, 1, 0.5}},
        {{3, 2, 1}, 1.5, {3, 2, 1.5, 1}},
    };
    for (const Case& c : cases) {
        TLinearizationTable t;
        for (double x : c.before)
            t.AddPointToTable(x, x * 10);
        t.AddPointToTable(c.add, c.add * 10);
        EXPECT_EQ(Xs(t), c.after);
        for (int k = 0; k < t.TableSize; ++k)
            EXPECT_EQ(t.Y[k], t.X[k] * 10);
    }
}

// ---- extrapolation ----

TEST(LinearizationTableExtrapolate, PointCountsAndLogSpace) {
    struct Case {
        double target;
        int added;
    };
    // End intervals of 1 beyond X = 3: 2.4, 2.5 and 0.2 intervals out.
    for (const Case c : {Case{5.4, 2}, Case{5.5, 3}, Case{3.2, 1}}) {
        // Added points continue the end spacing of 1, giving X 4, 5, 6 with Y 40, 50, 60. 2.4
        // intervals add 2 points, 2.5 add 3, and 0.2 still adds 1.
        TLinearizationTable t = MakeTable({{1, 10}, {2, 20}, {3, 30}});
        t.ExtrapolateToX(c.target);
        ASSERT_EQ(t.TableSize, 3 + c.added) << c.target;
        for (int k = 3; k < t.TableSize; ++k) {
            EXPECT_EQ(t.X[k], k + 1);
            EXPECT_EQ(t.Y[k], 10 * (k + 1));
        }
    }

    // Code 2 continues a straight line in logarithmic space.
    TLinearizationTable logs = MakeTable({{1, 2}, {10, 20}, {100, 200}}, 2, 2);
    // In log space the ends are one decade apart. 9000 is 1.95 decades past 100, so 1000 and 10000
    // are added with Y 2000 and 20000.
    logs.ExtrapolateToX(9000);
    ASSERT_EQ(logs.TableSize, 5);
    EXPECT_NEAR(logs.X[4], 1e4, 1e-8);
    EXPECT_NEAR(logs.Y[3], 2e3, 1e-9);

    TLinearizationTable front = MakeTable({{1, 2}, {10, 20}, {100, 200}}, 2, 2);
    // 0.015 is 1.82 decades below 1, so 0.1 and 0.01 go in front, and the old points move to
    // indexes 2 to 4.
    front.ExtrapolateToX(0.015);
    ASSERT_EQ(front.TableSize, 5);
    EXPECT_NEAR(front.X[0], 0.01, 1e-15);
    EXPECT_NEAR(front.Y[1], 0.2, 1e-14);
    EXPECT_NEAR(front.X[4], 100, 1e-12); // old points go through the pre-functions too
}

TEST(LinearizationTableExtrapolate, NothingInsideOrNearTheEnds) {
    const auto base = MakeTable({{1, 2}, {10, 20}, {100, 200}});
    // Targets inside the table, on an end, or 0.005 past 100, a small part of the 90-wide end
    // interval, add nothing.
    for (double x : {1.0, 50.0, 100.0, 100.005}) {
        TLinearizationTable t = base;
        t.ExtrapolateToX(x);
        EXPECT_EQ(t.TableSize, 3) << x;
    }
    // A single point gives no interval to continue.
    TLinearizationTable one = MakeTable({{1, 2}});
    one.ExtrapolateToX(50);
    EXPECT_EQ(one.TableSize, 1);
}

TEST(LinearizationTableExtrapolate, ByYEnds) {
    TLinearizationTable t = MakeTable({{1, 10}, {2, 20}, {3, 30}});
    t.ExtrapolateToY(30); // equal to the last Y: exactly one point
    EXPECT_EQ(Ys(t), (std::vector<double>{10, 20, 30, 40}));
    t.ExtrapolateToY(10); // equal to the first Y: nothing
    t.ExtrapolateToY(25);
    EXPECT_EQ(t.TableSize, 4);
    // -5 lies 1.5 spacings below 10, and two points go in front: Y 0 and -10 at X 0 and -1.
    t.ExtrapolateToY(-5);
    EXPECT_EQ(Ys(t), (std::vector<double>{-10, 0, 10, 20, 30, 40}));
    EXPECT_EQ(Xs(t), (std::vector<double>{-1, 0, 1, 2, 3, 4}));
}

TEST(LinearizationTableExtrapolate, FarTargetRaisesAndLeavesTable) {
    TLinearizationTable t = MakeTable({{1, 2}, {2, 4}, {3, 6}});
    // A target this far away raises instead of adding points, NaN raises EInvalidOp, and neither
    // changes the table.
    EXPECT_THROW(t.ExtrapolateToX(1e12), ELinearizationTableError);
    EXPECT_THROW(t.ExtrapolateToY(std::nan("")), EInvalidOp);
    EXPECT_EQ(t.TableSize, 3);
    // 1/Y reaches 0 at the new point: the error comes out, the table stays.
    TLinearizationTable reciprocal = MakeTable({{1, 1}, {2, 2}}, 0, 1);
    EXPECT_THROW(reciprocal.ExtrapolateToX(3), EZeroDivide);
    EXPECT_EQ(reciprocal.TableSize, 2);
}

// ---- validation ----

TEST(LinearizationTableSmoothness, CodesAndTexts) {
    struct Case {
        std::vector<double> x;
        std::vector<double> y;
        int pfx;
        const char* text; // nullptr: valid
    };
    // 81 points make the too-many case, while 4 points pass.
    std::vector<double> many(81), manyY(81);
    for (int k = 0; k < 81; ++k) {
        many[k] = k + 1;
        manyY[k] = 2 * k + 1;
    }
    const Case cases[] = {
        {{1, 2}, {1, 2}, 0, "Table Invalid: Not enough points"},
        {many, manyY, 0, "Table Invalid: Too many points"},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 0, nullptr},
        {{1, 2, 1, 4}, {1, 2, 3, 4}, 0, "Table Invalid: Table flat near point 1"},
        {{1, 2, 2, 4}, {1, 2, 3, 4}, 0, "Table Invalid: Table not monotonic near point 1"},
        {{1, 2, 10, 11}, {1, 2, 3, 4}, 0, "Table Invalid: Table kinked near point 1"},
        {{1, 2, 3, 4}, {1, 2, 3, 3}, 0, "Table Invalid: Table not monotonic near point 2"},
        {{1, 2, -3, 4},
         {1, 2, 3, 4},
         2,
         "Table Invalid: Math or other error near point 1.  (Interpolation function may be invalid.)"},
    };
    for (const Case& c : cases) {
        TLinearizationTable t;
        t.SetPreFunctions(c.pfx, 0);
        t.X = c.x;
        t.Y = c.y;
        t.TableSize = int(c.x.size());
        // text starts as "unchanged", showing that CheckTableForSmoothnes writes it only when the
        // table fails.
        QString text = QStringLiteral("unchanged");
        const bool ok = t.CheckTableForSmoothnes(text);
        EXPECT_EQ(ok, c.text == nullptr);
        EXPECT_EQ(text, c.text ? QString::fromLatin1(c.text) : QStringLiteral("unchanged"));
    }
    // Code 0 has its OK text, while code 7 has none.
    EXPECT_EQ(TableValidationText(0, 3), QStringLiteral("Table validates OK"));
    EXPECT_EQ(TableValidationText(7, 3), QString());
}

TEST(LinearizationTable, PreFunctionCodes) {
    TLinearizationTable t;
    // Code 1 on X is the reciprocal, so pf_x(4) is 0.25.
    t.SetPreFunctions(1, 3);
    try {
        t.SetPreFunctions(7, 0);
        FAIL();
    } catch (const ELinearizationTableError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("X Prefunction code out of range: 7"));
    }
    // The bad X code is already stored when the exception comes, while PreFuncY keeps 3.
    EXPECT_EQ(t.PreFuncX, 7);
    EXPECT_EQ(t.PreFuncY, 3);
    EXPECT_DOUBLE_EQ(t.pf_x(4), 0.25); // the X functions stay as they were

    try {
        // Codes are kept in a byte: 256 becomes 0, which is valid for X, and -1 becomes 255, which
        // is refused for Y.
        t.SetPreFunctions(256, -1);
        FAIL();
    } catch (const ELinearizationTableError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Y Prefunction code out of range: 255"));
    }
    EXPECT_EQ(t.PreFuncX, 0);
}

TEST(LinearizationTable, GenerateTableIDOnFixedClock) {
    platform::ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0)));
    platform::ScopedClock scoped(clock);
    TLinearizationTable t;
    // The ID is the prefix followed by month, day, hour, minute and second, read as one ten-digit
    // decimal number and written as eight hex digits.
    t.GenerateTableID(QStringLiteral("RX"));
    EXPECT_EQ(t.TableID(), QStringLiteral("RX06440100")); // 0105120000 in hexadecimal
    clock.SetNow(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    // With no prefix only the digits remain: 1231235959 is 0x49632B77.
    t.GenerateTableID(QString());
    EXPECT_EQ(t.TableID(), QStringLiteral("49632B77"));
    // A prefix holding a quote or semicolon is refused. The ID is sent in quotes inside a TABLE_ID
    // command that ends with a semicolon.
    EXPECT_THROW(t.GenerateTableID(QStringLiteral("A\";")), ELinearizationTableError);
}

// ---- text forms ----

class LinearizationTableFile : public testing_support::HostileSettingsTest {};

TEST_P(LinearizationTableFile, StringListRoundTrip) {
    TLinearizationTable t = MakeTable({{100.5, 4.25}, {200, 3.125e-7}, {1e16, 1}}, 2, 4);
    t.AddINFOLine(QStringLiteral("TableID:X123"));
    t.AddINFOLine(QStringLiteral("Sensor: X12"));
    t.AddINFOLine(QStringLiteral("free text, with comma"));
    QStringList lines;
    // The layout is: header, a comment line, TITLE, FILEOPENTIME at index 3, then the INFO lines.
    // TableID comes first, then the two interpolation codes from the pre-functions, then the free
    // lines in order. [Data], a column title and one line per point in E notation close the list.
    t.WriteToStringList(lines);
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines[0], QStringLiteral("[Header]"));
    EXPECT_TRUE(lines[1].startsWith(QLatin1Char(';')));
    EXPECT_EQ(lines[2], QStringLiteral("TITLE, KYRO calibration table file"));
    EXPECT_EQ(lines.mid(4, 5),
              (QStringList{"INFO,TableID:X123", "INFO,Input_Data_Interpolation:2", "INFO,Output_Data_Interpolation:4",
                           "INFO,Sensor: X12", "INFO,free text, with comma"}));
    EXPECT_EQ(lines.mid(9),
              (QStringList{"[Data]", "Resistance (Ohms), Temperature (K)", "100.5,4.25", "200,3.125E-7", "1E16,1"}));

    // Stamps without a blank in the time survive the round trip.
    lines[3] = QStringLiteral("FILEOPENTIME,2026-01-05,12:00:00");
    TLinearizationTable back;
    back.ReadFromStringList(lines);
    EXPECT_EQ(Xs(back), Xs(t));
    EXPECT_EQ(Ys(back), Ys(t));
    EXPECT_EQ(back.PreFuncX, 2);
    EXPECT_EQ(back.PreFuncY, 4);
    EXPECT_EQ(back.TableID(), QStringLiteral("X123"));
    EXPECT_EQ(back.DateStamp(), QStringLiteral("2026-01-05"));
    EXPECT_EQ(back.TimeStamp(), QStringLiteral("12:00:00"));
    // INFO names match without regard to case, and the value keeps the blank after the colon.
    EXPECT_EQ(back.GetINFOValue(QStringLiteral("sensor")), QStringLiteral(" X12"));
    QStringList again;
    back.WriteToStringList(again);
    EXPECT_EQ(again, lines);
}

// A file's dates travel between labs: written ISO, read also in the regional
// short date and in the forms runs under other settings wrote.
TEST_P(LinearizationTableFile, DatesAreWrittenIsoAndReadInTheFormsEarlierRunsWrote) {
    platform::ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(13, 5)));
    platform::ScopedClock scoped(clock);
    QStringList lines;
    MakeTable({{1, 2}, {3, 4}}).WriteToStringList(lines);
    // Written dates are ISO whatever the settings.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("FILEOPENTIME,2026-12-14,"))) << lines[3].toStdString();

    const struct {
        const char* fileOpenTime;
        const char* calDate;
        const char* pinned; // date stamp and calibration date read in each lab
        const char* hostile;
        const char* time;
    } cases[] = {
        {"FILEOPENTIME,2027-03-28,13:05:00", "Cal_Date:2027-03-28", "2027-03-28", "2027-03-28", "13:05:00"},
        {"FILEOPENTIME,3/28/2027,1:05:00 PM", "Cal_Date:3/28/2027", "2027-03-28", "2027-03-28", "1:05:00"},
        {"FILEOPENTIME,28.03.27,13:05:00", "Cal_Date:28.03.27", "2027-03-28", "2027-03-28", "13:05:00"},
        {"FILEOPENTIME,14 Dec 2026,13:05:00", "Cal_Date: 14 Dec 2026", "2026-12-14", "2026-12-14", "13:05:00"},
        // Read both ways, the regional order decides.
        {"FILEOPENTIME,3/4/2027,13:05:00", "cal_date:3/4/2027", "2027-03-04", "2027-04-03", "13:05:00"},
        // No date: kept as written, for the reader that needs one to say so.
        {"FILEOPENTIME,sometime,13:05:00", "Cal_Date:sometime", "sometime", "sometime", "13:05:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileOpenTime);
        // Hostile() picks the expectation for the current settings; the two columns differ only
        // for 3/4/2027.
        const QString date = QString::fromLatin1(Hostile() ? c.hostile : c.pinned);
        TLinearizationTable t;
        t.ReadFromStringList(
            {"[Header]", c.fileOpenTime, QStringLiteral("INFO,") + c.calDate, "[Data]", "R, T", "1,2"});
        EXPECT_EQ(t.DateStamp(), date);
        // Only the part of the time before a blank survives, so 1:05:00 PM reads as 1:05:00.
        EXPECT_EQ(t.TimeStamp(), QString::fromLatin1(c.time));
        EXPECT_EQ(t.GetINFOValue(QStringLiteral("Cal_Date")), date);
        QStringList written;
        t.WriteToStringList(written);
        // The rewritten FILEOPENTIME uses the date and time as read. The Cal_Date INFO line keeps
        // its name as written but carries the same date.
        EXPECT_EQ(written[3], QStringLiteral("FILEOPENTIME,") + date + QLatin1Char(',') + c.time);
        EXPECT_TRUE(written.contains(QStringLiteral("INFO,") + QString::fromLatin1(c.calDate).section(':', 0, 0) +
                                     QLatin1Char(':') + date));
    }
}

TEST_P(LinearizationTableFile, WritersRefuseNonFiniteNumbers) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.dat"));
    TLinearizationTable t = MakeTable({{1, 2}, {3, 4}});
    // A good file is written first, so the failed writes below can be shown to leave it whole.
    t.WriteToFile(path);
    t.Y[1] = std::nan("");
    QStringList lines;
    // NaN raises in both writers, and an infinite X raises EOverflow in the host string.
    EXPECT_THROW(t.WriteToStringList(lines), EInvalidOp);
    EXPECT_THROW(t.WriteToFile(path), EInvalidOp);
    t.Y[1] = 4;
    t.X[0] = HUGE_VAL;
    EXPECT_THROW(t.TableToString(), EOverflow);
    TLinearizationTable back;
    back.ReadFromFile(path); // the earlier file is still whole
    EXPECT_EQ(Ys(back), (std::vector<double>{2, 4}));
}

TEST_P(LinearizationTableFile, InfoLines) {
    TLinearizationTable t;
    t.AddINFOLine(QStringLiteral("Sensor: X12"));
    t.AddINFOLine(QStringLiteral("no name here"));
    t.AddINFOLine(QStringLiteral("SENSOR:second"));
    // Three INFO lines exist before any are added, so the count is 6 and the added lines sit at
    // indexes 3 to 5.
    EXPECT_EQ(t.GetNumINFOLines(), 6);
    EXPECT_EQ(t.GetINFOLine(3), QStringLiteral("INFO,Sensor: X12"));
    EXPECT_EQ(t.GetINFOLine(4), QStringLiteral("INFO,no name here"));
    EXPECT_EQ(t.GetINFOLine(5), QStringLiteral("INFO,SENSOR: X12")); // the first entry's value
    // An index past the end or below 0, and an absent name, all give empty text.
    EXPECT_EQ(t.GetINFOLine(6), QString());
    EXPECT_EQ(t.GetINFOLine(-1), QString());
    EXPECT_EQ(t.GetINFOValue(QStringLiteral("Missing")), QString());
    t.DeleteINFOLine(3);
    EXPECT_EQ(t.GetNumINFOLines(), 6);
    // For the interpolation keys, blanks around name and value are trimmed, unlike the Sensor
    // value.
    t.AddINFOLine(QStringLiteral("  Input_Data_Interpolation: 3"));
    EXPECT_EQ(t.GetINFOValue(QStringLiteral("Input_Data_Interpolation")), QStringLiteral("3"));
    // A TableID holding a semicolon is refused, and so is an interpolation code of 9.
    EXPECT_THROW(t.AddINFOLine(QStringLiteral("TableID:A;TABLE 1")), ELinearizationTableError);
    EXPECT_THROW(t.AddINFOLine(QStringLiteral("Output_Data_Interpolation:9")), ELinearizationTableError);
}

TEST_P(LinearizationTableFile, DataLinesAndBadFiles) {
    TLinearizationTable t;
    t.ReadFromStringList(
        {"[Header]", "[Data]", "1.5, 2.5", "titles are skipped", "1.5, 2.5", "3.5 4.5", "1,2,3", "7", ""});
    EXPECT_EQ(Xs(t), (std::vector<double>{1.5, 3.5}));

    const TLinearizationTable before = t;
    struct Case {
        QStringList lines;
        const char* message;
    };
    // The header tag is matched with case. The last two cases fail after a TableID or code line,
    // yet points, ID and PreFuncX stay as they were.
    const Case cases[] = {
        {{}, "Empty file"},
        {{"[header]", "[Data]"}, "Missing header"},
        {{"[Header]", "INFO,TableID:NEW", "[Data]", "x", "1,abc"}, "'abc' is not a valid floating point value"},
        {{"[Header]", "INFO,Input_Data_Interpolation:9", "[Data]", "x", "1,2"}, "X Prefunction code out of range: 9"},
    };
    for (const Case& c : cases) {
        try {
            t.ReadFromStringList(c.lines);
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
        EXPECT_EQ(Xs(t), Xs(before));
        EXPECT_EQ(t.TableID(), before.TableID());
        EXPECT_EQ(t.PreFuncX, 0);
    }
}

TEST_P(LinearizationTableFile, FileRoundTripAndLineEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.dat"));
    TLinearizationTable t = MakeTable({{10, 1.5}, {20, 2.5}, {30, 3.75}}, 1, 0);
    t.AddINFOLine(QStringLiteral("TableID:T1"));
    t.WriteToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Files are written with CR LF line ends, and files with LF ends are read as well.
    EXPECT_TRUE(bytes.startsWith("[Header]\r\n"));
    EXPECT_TRUE(bytes.endsWith("30,3.75\r\n"));

    TLinearizationTable back;
    back.ReadFromFile(path);
    EXPECT_EQ(Ys(back), Ys(t));
    EXPECT_EQ(back.PreFuncX, 1);

    WriteFile(path, "[Header]\nINFO,TableID:LF\n[Data]\ntitles\n1,2\n3,4\n");
    back.ReadFromFile(path);
    EXPECT_EQ(back.TableID(), QStringLiteral("LF"));
    EXPECT_EQ(Xs(back), (std::vector<double>{1, 3}));

    WriteFile(path, "");
    try {
        back.ReadFromFile(path);
        FAIL();
    } catch (const ELinearizationTableError& e) {
        // An empty file gives a message naming its path, and a missing file raises EInOutError. In
        // both cases the table keeps its ID.
        EXPECT_EQ(e.Message(), path + QStringLiteral(" file missing [Header]"));
    }
    EXPECT_THROW(back.ReadFromFile(dir.filePath(QStringLiteral("missing.dat"))), EInOutError);
    EXPECT_EQ(back.TableID(), QStringLiteral("LF"));
}

// Table files come from the original programs in the Windows code page: a
// table read and written again keeps every byte of its texts.
TEST_P(LinearizationTableFile, CodePageTextsComeBackByteForByte) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.dat"));
    const QByteArray text = "[Header]\r\nINFO,Description:RuOx <" + testing_support::HighBytes() +
                            ">\r\nINFO,TableID:T1\r\n[Data]\r\nR (\xB5\xA9),T (K)\r\n1,2\r\n3,4\r\n";
    WriteFile(path, text);
    TLinearizationTable t;
    t.ReadFromFile(path);
    // On reading, the description's bytes become QString characters; the rewritten file must hold
    // the original bytes again.
    EXPECT_EQ(t.GetINFOValue(QStringLiteral("Description")).mid(5, 3), QStringLiteral("<\u20AC\u0081"));
    t.WriteToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_TRUE(written.contains("INFO,Description:RuOx <" + testing_support::HighBytes() + ">\r\n"));
}

TEST_P(LinearizationTableFile, AFullDiskKeepsTheOldTableAndRaises) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.dat"));
    const QByteArray old = "[Header]\r\nINFO,TableID:OLD\r\n[Data]\r\ntitles\r\n1,2\r\n";
    WriteFile(path, old);
    TLinearizationTable t = MakeTable({{10, 1.5}, {20, 2.5}, {30, 3.75}, {40, 5}, {50, 7}});
    const QString tooLarge = QStringLiteral("Cannot write file \"%1\". File too large").arg(path);
    {
        // The limit equals the old file's size, so the larger new table cannot be written.
        testing_support::ScopedFileSizeLimit full(old.size());
        try {
            t.WriteToFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), tooLarge);
        }
        // The 2-D tables and the table command files write through the same writer.
        try {
            WriteTableTextFile(path, {QString(200, QLatin1Char('x'))});
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), tooLarge);
        }
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    // After both failures the old bytes are intact, and no other file is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"table.dat"});
}

TEST_P(LinearizationTableFile, HostString) {
    TLinearizationTable t;
    // The leading number is the channel that TABLE? echoes, and it is dropped. The codes are 2 2,
    // and the points follow #0.
    t.StringToTable(QStringLiteral("3 2 2 #0 100,4.2,200,3.1;"));
    EXPECT_EQ(t.PreFuncX, 2);
    EXPECT_EQ(t.PreFuncY, 2);
    EXPECT_EQ(Xs(t), (std::vector<double>{100, 200}));
    EXPECT_EQ(Ys(t), (std::vector<double>{4.2, 3.1}));
    // TableToString leaves the channel out but keeps a leading blank.
    EXPECT_EQ(t.TableToString(), QStringLiteral(" 2 2 #0 100,4.2,200,3.1;"));

    // One point, no points and empty text all give the same conversion error.
    for (const char* bad : {"3 2 2 #0 100,4.2;", "3 2;", ""}) {
        try {
            t.StringToTable(QString::fromLatin1(bad));
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Not enough entries in table"));
        }
    }
    // Y code 5 is out of range, and the table keeps its codes and points.
    EXPECT_THROW(t.StringToTable(QStringLiteral("3 0 5 #0 1,2,3,4;")), ELinearizationTableError);
    EXPECT_EQ(t.PreFuncY, 2);
    EXPECT_EQ(t.TableSize, 2);
    // An empty table gives empty text.
    EXPECT_EQ(TLinearizationTable().TableToString(), QString());
}

TEST_P(LinearizationTableFile, IniLayouts) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("options.ini"));
    // Section and key names match without regard to case, and blanks after commas are allowed.
    // Pairs ends with an odd value and a comment, and Few has a semicolon inside its list.
    WriteFile(ini, "[Therm]\r\nXPreFunction=2\r\nyprefunction=1\r\nOhms=100, 200,300\r\nKelvin=4.2,3.1,2.5\r\n"
                   "[Short]\r\nOhms=1,2\r\nKelvin=1\r\n"
                   "[Pairs]\r\nXY=1,10,2,20,3 ; comment\r\n[Few]\r\nXY=1,2;3,4\r\n"
                   "[BadCode]\r\nXPreFunction=log\r\nOhms=1,2\r\nKelvin=3,4\r\nXY=1,2,3,4\r\n");
    TLinearizationTable t;
    t.ReadFromFile(ini, QStringLiteral("therm"), QStringLiteral("ohms"), QStringLiteral("Kelvin"));
    EXPECT_EQ(Xs(t), (std::vector<double>{100, 200, 300}));
    EXPECT_EQ(Ys(t), (std::vector<double>{4.2, 3.1, 2.5}));
    EXPECT_EQ(t.PreFuncX, 2);
    EXPECT_EQ(t.PreFuncY, 1);

    auto expectError = [&](auto call, const QString& message) {
        try {
            call();
            ADD_FAILURE() << message.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
        // Each failing read leaves the three points of the Therm table in place.
        EXPECT_EQ(t.TableSize, 3);
    };
    // Short has two ohms against one kelvin.
    expectError([&] { t.ReadFromFile(ini, "Short", "Ohms", "Kelvin"); }, "Wrong number of entries in table Short");
    expectError([&] { t.ReadFromFile(ini, "Short", "Ohms", "None"); }, "No data for table Short");
    expectError([&] { t.ReadFromFileXY(ini, "Pairs", "None"); }, "Error reading table Pairs \"None\" label missing");
    // Text after the semicolon is dropped, which leaves a single pair.
    expectError([&] { t.ReadFromFileXY(ini, "Few", "XY"); }, "Error reading table Few: not enough entries");
    // A code that is no number must not quietly mean "no transformation".
    expectError([&] { t.ReadFromFile(ini, "BadCode", "Ohms", "Kelvin"); }, "'log' is not a valid integer value");
    expectError([&] { t.ReadFromFileXY(ini, "BadCode", "XY"); }, "'log' is not a valid integer value");
    EXPECT_EQ(t.PreFuncX, 2);

    // The odd trailing 3 and the comment are dropped, leaving two pairs. Pairs has no code keys,
    // so PreFuncX goes back to 0.
    t.ReadFromFileXY(ini, QStringLiteral("Pairs"), QStringLiteral("xy"));
    EXPECT_EQ(Xs(t), (std::vector<double>{1, 2}));
    EXPECT_EQ(Ys(t), (std::vector<double>{10, 20}));
    EXPECT_EQ(t.PreFuncX, 0);
}

TEST_P(LinearizationTableFile, CatalogLookupAndLoad) {
    testing_support::TempRegistry registry;
    QTemporaryDir dir;
    const QString tablePath = dir.filePath(QStringLiteral("ab12.dat"));
    const QString wrongPath = dir.filePath(QStringLiteral("wrong.dat"));
    const QString catalog = dir.filePath(QStringLiteral("catalog.txt"));
    WriteFile(tablePath, "[Header]\r\nINFO,TableID:AB12\r\n[Data]\r\nx\r\n1,2\r\n3,4\r\n");
    WriteFile(wrongPath, "[Header]\r\nINFO,TableID:ZZ\r\n[Data]\r\nx\r\n1,2\r\n");
    // Each catalog line holds a number, a TableID and a path. The first AB12 entry names a file
    // that does not exist, and the EF entry has no path.
    WriteFile(catalog, ("1, TableID: AB12, /nowhere\r\n7, TableID:AB12, " + tablePath +
                        "\r\n"
                        "8, TableID:CD34, " +
                        wrongPath + "\r\n9, TableID:EF\r\n")
                           .toLatin1());

    // AB12 resolves to the second entry's path. EF without a path, an empty ID and a missing
    // catalog all give empty text.
    EXPECT_EQ(TLinearizationTable::GetTableFileNameFromCat("AB12", catalog), tablePath);
    EXPECT_EQ(TLinearizationTable::GetTableFileNameFromCat("EF", catalog), QString());
    EXPECT_EQ(TLinearizationTable::GetTableFileNameFromCat("", catalog), QString());
    EXPECT_EQ(TLinearizationTable::GetTableFileNameFromCat("AB12", dir.filePath("none.txt")), QString());

    TLinearizationTable t = MakeTable({{5, 6}});
    t.LoadCatTable(QStringLiteral("AB12")); // no registry key yet: unchanged
    EXPECT_EQ(t.TableSize, 1);

    platform::TRegistry reg(platform::RegHive::CurrentUser);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Veltrane\\DataRedirect"), true));
    // LoadCatTable takes the catalog path from the CatalogPath value under this current-user key.
    reg.WriteString(QStringLiteral("CatalogPath"), catalog);
    t.LoadCatTable(QStringLiteral("AB12"));
    EXPECT_EQ(Xs(t), (std::vector<double>{1, 3}));
    EXPECT_EQ(t.TableID(), QStringLiteral("AB12"));

    try {
        // The file listed for CD34 holds ID ZZ, so loading raises and the table keeps AB12.
        t.LoadCatTable(QStringLiteral("CD34"));
        FAIL();
    } catch (const ELinearizationTableError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TableID mismatch in file %1, expected CD34, got ZZ").arg(wrongPath));
    }
    EXPECT_EQ(t.TableID(), QStringLiteral("AB12"));
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(LinearizationTableFile);
