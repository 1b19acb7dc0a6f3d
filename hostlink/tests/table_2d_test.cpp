/*
 * Exercises TTable2d, a grid of values over a temperature axis and a field axis. It covers the
 * math codes and their inverses, interpolation, scaling and resizing, the comma-separated file
 * form and the hexadecimal and decimal host command forms. MakeGrid builds fully populated tables
 * with fixed channel, range and ID words, so that serialized text can be compared literally.
 * Message flattens a thrown Exception into "ClassName: Message" for exact comparison. ScopedBuild
 * switches the build setting, which changes error texts. The error tests also check that a failed
 * load leaves the table as it was.
 */
#include "hostlink/table_2d.h"
#include "platform/testing/hostile_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The destructor always sets Console, not the build that was active before, so a nested guard ends
// the outer guard's build early.
class ScopedBuild {
public:
    explicit ScopedBuild(TTable2dBuild build) { SetTable2dBuild(build); }
    ~ScopedBuild() { SetTable2dBuild(TTable2dBuild::Console); }
};

// A grid with the given axes (real units) and node values from f(i, j).
template <typename F>
TTable2d MakeGrid(const std::vector<double>& ts, const std::vector<double>& bs, F f,
                  const QString& tCode = QStringLiteral("0"), const QString& bCode = QStringLiteral("0")) {
    TTable2d t;
    t.SetTMathCode(tCode);
    t.SetBMathCode(bCode);
    t.SetTCount(int(ts.size()));
    t.SetBCount(int(bs.size()));
    for (size_t i = 0; i < ts.size(); ++i)
        t.SetTValue(int(i), ts[i]);
    for (size_t j = 0; j < bs.size(); ++j)
        t.SetBValue(int(j), bs[j]);
    // f receives node indices, not axis values, so a function linear in (i, j) is linear in each
    // transformed axis when that axis is evenly spaced after its math code.
    for (size_t i = 0; i < ts.size(); ++i)
        for (size_t j = 0; j < bs.size(); ++j)
            t.SetGridValue(int(i), int(j), f(double(i), double(j)));
    // These exact words appear in the expected line and command strings below.
    t.SetTDataChannel(QStringLiteral("TA"));
    t.SetBDataChannel(QStringLiteral("FLD"));
    t.SetTRangeCode(QStringLiteral("R1"));
    t.SetBRangeCode(QStringLiteral("R2"));
    t.TableID = QStringLiteral("MR7");
    return t;
}

// Returns "no exception" when call returns normally, so a comparison against an error text fails
// with a readable value; only Exception and its subclasses are caught.
std::string Message(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.ClassName().toStdString() + ": " + e.Message().toStdString();
    }
    return "no exception";
}

// Every code 0 to 7 must round-trip through its inverse for three positive inputs.
TEST(Table2dMath, CodesAndInverses) {
    for (QChar code : QStringLiteral("01234567")) {
        for (double x : {0.5, 2.0, 7.25}) {
            const QString c(code);
            EXPECT_NEAR(MathFunctionInv(c, MathFunction(c, x)), x, 1e-12) << c.toStdString() << x;
        }
    }
    // Codes 3 and 6 accept negative input and keep its sign: -4 gives -2 and -3 gives -9.
    EXPECT_DOUBLE_EQ(MathFunction(QStringLiteral("3"), -4), -2);
    EXPECT_DOUBLE_EQ(MathFunction(QStringLiteral("6"), -3), -9);
    EXPECT_DOUBLE_EQ(MathFunction(QStringLiteral("4x"), 1000), 3); // only the first character counts
    EXPECT_EQ(Message([] { MathFunction(QStringLiteral("9"), 1); }), "E_Tbl2d: Math Function code 9 not defined");
    // An empty code leaves a blank in the message, hence the two spaces before "not".
    EXPECT_EQ(Message([] { MathFunctionInv(QString(), 1); }), "E_Tbl2d: Inv Math Function code  not defined");
    // Code 2 at zero raises EMathError instead of returning a value.
    EXPECT_THROW(MathFunction(QStringLiteral("2"), 0), EMathError);
}

TEST(Table2dInterpolation, NodesAreExact) {
    const std::vector<double> ts{1.5, 2, 4, 8, 9, 20}, bs{-100, 0, 300, 1000, 5000};
    // The first character of each string is the T math code and the second is the B math code.
    for (const char* codes : {"00", "23"}) {
        const TTable2d t = MakeGrid(
            ts, bs, [](double i, double j) { return std::sin(i * 3 + j * j) / 7; }, QString(QLatin1Char(codes[0])),
            QString(QLatin1Char(codes[1])));
        for (size_t i = 0; i < ts.size(); ++i)
            for (size_t j = 0; j < bs.size(); ++j)
                EXPECT_NEAR(t.GridValueInterpolated(ts[i], bs[j]), t.GetGridValue(int(i), int(j)), 1e-12)
                    << codes << " " << i << "," << j;
    }
}

TEST(Table2dInterpolation, PlaneIsExactInsideAndLinearBeyond) {
    // Axes equally spaced in ln T, so the fractional index is linear in ln T.
    std::vector<double> ts;
    for (int i = 0; i < 5; ++i)
        ts.push_back(std::exp(0.5 * i));
    const std::vector<double> bs{0, 1, 2, 3};
    auto plane = [](double i, double j) { return 0.25 + 0.5 * i - 0.125 * j; };
    const TTable2d t = MakeGrid(ts, bs, plane, QStringLiteral("2"), QStringLiteral("0"));
    // The fractional indices run across each axis and include both ends.
    for (double ti : {0.0, 0.3, 1.0, 1.7, 2.5, 3.0, 3.9, 4.0})
        for (double bi : {0.0, 0.4, 1.5, 2.0, 2.6, 3.0}) {
            // For ti = 1.7 and bi = 0.4, T = exp(0.85), so ln T gives index 1.7 and the plane
            // gives 0.25 + 0.85 - 0.05 = 1.05.
            const double value = t.GridValueInterpolated(std::exp(0.5 * ti), bi);
            EXPECT_NEAR(value, plane(ti, bi), 1e-12) << ti << "," << bi;
        }
    // Below the first temperature and above the last field: the edge cell continued linearly.
    EXPECT_NEAR(t.GridValueInterpolated(std::exp(-0.5), 3.5), plane(-1, 3.5), 1e-12);
}

TEST(Table2dInterpolation, RefusesTablesItCannotInterpolate) {
    // A two-point T axis and an out-of-order T axis both make interpolation throw E_Tbl2d.
    const TTable2d small = MakeGrid({1, 2}, {0, 1, 2}, [](double, double) { return 1.0; });
    EXPECT_THROW(small.GridValueInterpolated(1.5, 1), E_Tbl2d);
    const TTable2d unordered = MakeGrid({1, 3, 2}, {0, 1, 2}, [](double, double) { return 1.0; });
    EXPECT_THROW(unordered.GridValueInterpolated(1.5, 1), E_Tbl2d);
    TTable2d t;
    // 42 is over the count limit, so SetTCount throws; index 41 is outside the default table's
    // grid, so SetGridValue throws EListError.
    EXPECT_THROW(t.SetTCount(42), E_Tbl2d);
    EXPECT_THROW(t.SetGridValue(41, 0, 1), EListError);
}

TEST(Table2d, ScaleAndResize) {
    std::vector<double> ts{1, 2, 4, 8, 16}, bs{-1000, 0, 1000, 2000, 4000};
    TTable2d t = MakeGrid(
        ts, bs, [](double i, double j) { return 0.01 * (i + 1) + 0.001 * j; }, QStringLiteral("2"),
        QStringLiteral("3"));
    // ScaleBy multiplies every grid value: node (1, 1) was 0.01 * 2 + 0.001 * 1 = 0.021 and
    // becomes 0.042.
    t.ScaleBy(2);
    EXPECT_DOUBLE_EQ(t.GetGridValue(1, 1), 2 * (0.02 + 0.001));

    // With these arguments the T axis runs from 1.5 to 12 over 20 points, and the B axis ends at
    // 4200 with its second point exactly 0.
    t.Resize(1.5, 12, 20, 4200, 20, true);
    ASSERT_EQ(t.TCount(), 20);
    ASSERT_EQ(t.BCount(), 20);
    EXPECT_NEAR(t.GetTValue(0), 1.5, 1e-12);
    EXPECT_NEAR(t.GetTValue(19), 12, 1e-12);
    EXPECT_NEAR(t.GetTValue(10) / t.GetTValue(9), t.GetTValue(1) / t.GetTValue(0), 1e-12); // log-spaced
    EXPECT_NEAR(t.GetBValue(0), -t.GetBValue(2), 1e-9);
    EXPECT_LT(t.GetBValue(0), 0);
    EXPECT_EQ(t.GetBValue(1), 0);
    EXPECT_NEAR(t.GetBValue(19), 4200, 1e-9);
    // Pins the resized values: the whole last T row reads zero, while row 18 holds data.
    for (int j = 0; j < 20; ++j)
        EXPECT_EQ(t.GetGridValue(19, j), 0);
    EXPECT_NE(t.GetGridValue(18, 5), 0);
    EXPECT_THROW(t.Resize(1, 2, 1, 3, 3, false), E_Tbl2d);
}

// Its TEST_Ps run under both settings through QUELVO_UNDER_BOTH_SETTINGS at the end of the file,
// so the exact line texts must hold under both.
class Table2dFile : public testing_support::HostileSettingsTest {};

TEST_P(Table2dFile, RoundTripAndLineForm) {
    const TTable2d t = MakeGrid(
        {1.5, 2.25, 4.125}, {-100, 0, 1234.5678912}, [](double i, double j) { return 0.0123456789 * (i - j) + 1e-9; },
        QStringLiteral("2"), QStringLiteral("3"));
    const QStringList lines = t.WriteToStringList();
    // There are 17 header lines, indexed 0 to 16 and ending with the column heading, then one data
    // line per node: 3 * 3 = 9.
    ASSERT_EQ(lines.size(), 17 + 9);
    EXPECT_EQ(lines[1], QStringLiteral(";***Table2D CALIBRATION TABLE FILE FOR VELTRANE KYRO***"));
    EXPECT_EQ(lines[4], QStringLiteral("INFO,TableID:MR7"));
    EXPECT_EQ(lines[11], QStringLiteral("INFO,T_Count:3"));
    EXPECT_EQ(lines[16], QStringLiteral("Temperature (K),Field (Oe),Temperature Error (%)"));
    // Data lines give T, B and the value, with B varying fastest, and the value is written times
    // 100. Node (0, 2) is 0.0123456789 * -2 + 1e-9, about -0.024691357, and is written -2.4691357.
    // Numbers keep eight significant digits, so 1234.5678912 becomes 1234.5679.
    EXPECT_EQ(lines[17], QStringLiteral("1.5,-100,1E-7"));
    EXPECT_EQ(lines[19], QStringLiteral("1.5,1234.5679,-2.4691357"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mr.tbl"));
    t.SaveToFile(path);
    TTable2d back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.TCount(), 3);
    EXPECT_EQ(back.BCount(), 3);
    EXPECT_EQ(back.TMathCode(), QStringLiteral("2"));
    EXPECT_EQ(back.BMathCode(), QStringLiteral("3"));
    EXPECT_EQ(back.TDataChannel(), QStringLiteral("TA"));
    EXPECT_EQ(back.BDataChannel(), QStringLiteral("FLD"));
    EXPECT_EQ(back.TRangeCode(), QStringLiteral("R1"));
    EXPECT_EQ(back.BRangeCode(), QStringLiteral("R2"));
    EXPECT_EQ(back.TableID, QStringLiteral("MR7"));
    for (int i = 0; i < 3; ++i) {
        // The relative tolerances allow for the eight-digit rounding in the file.
        EXPECT_NEAR(back.GetTValue(i), t.GetTValue(i), std::fabs(t.GetTValue(i)) * 1e-8);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(back.GetGridValue(i, j), t.GetGridValue(i, j), std::fabs(t.GetGridValue(i, j)) * 1e-7);
    }

    // LF line ends read as well.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Replaces SaveToFile's line ends with bare LF, written as Latin-1, to show the loader does
    // not depend on them.
    f.write(lines.join(QLatin1Char('\n')).toLatin1());
    f.close();
    TTable2d lf;
    lf.LoadFromFile(path);
    EXPECT_EQ(lf.BCount(), 3);
}

TEST_P(Table2dFile, WritersRefuseNonFiniteNumbers) {
    TTable2d t = MakeGrid({1, 2, 3}, {0, 1, 2}, [](double i, double j) { return i + j; });
    // A NaN scale makes every grid value NaN, and each writer must then throw EInvalidOp instead
    // of emitting text.
    t.ScaleBy(std::nan(""));
    EXPECT_THROW(t.WriteToStringList(), EInvalidOp);
    EXPECT_THROW(t.KYROTableCmd(1, 1), EInvalidOp);
    EXPECT_THROW(t.KYROTableCmd(1, 0), EInvalidOp);
}

// In the Console build every bad input gives one generic message; in the GasMonitor build it gives
// the specific reason.
TEST_P(Table2dFile, BadFilesFailAsAWholeInEitherBuild) {
    const TTable2d good = MakeGrid({1, 2, 3}, {0, 1, 2}, [](double i, double j) { return i + j; });
    const QStringList lines = good.WriteToStringList();
    // Drops the last data line, so one node has no value.
    QStringList shortFile = lines.mid(0, lines.size() - 1);
    QStringList badNumber = lines;
    badNumber[20] = QStringLiteral("2,1,abc");
    QStringList quoteInWord = lines;
    // The header word holds both a double quote and a semicolon.
    quoteInWord[5] = QStringLiteral("INFO,T_Data_Channel:A\";X");
    QStringList tooBig = lines;
    // 42 is over the limit of 41 given in the expected message.
    tooBig[11] = QStringLiteral("INFO,T_Count:42");
    // One count 0: the other axis still reads its values from data lines.
    QStringList noRows = lines.mid(0, 17);
    noRows[11] = QStringLiteral("INFO,T_Count:0");
    QStringList noColumns = lines.mid(0, 17);
    noColumns[12] = QStringLiteral("INFO,B_Count:0");

    struct Case {
        QStringList lines;
        const char* gasMessage;
    };
    const Case cases[] = {
        {{QStringLiteral("no header")}, "E_Tbl2d: Error loading table.  No [Header] section found."},
        {lines.mid(0, 15), "E_Tbl2d: Error loading table.  No [Data] section found."},
        {shortFile, "E_Tbl2d: Error loading table.  There are not enough data items."},
        {badNumber, "EConvertError: 'abc' is not a valid floating point value"},
        {quoteInWord,
         "E_Tbl2d: Error loading table.  A header word holds a double quote, a semicolon or a control character."},
        {tooBig, "E_Tbl2d: Error loading table.  T_Count and B_Count must be 0 to 41."},
        {noRows, "E_Tbl2d: Error loading table.  There are not enough data items."},
        {noColumns, "E_Tbl2d: Error loading table.  There are not enough data items."},
    };
    for (const Case& c : cases) {
        // A fresh 4 x 3 table with a different shape from the file, so a partly applied load would
        // show in the checks below.
        TTable2d t = MakeGrid({5, 6, 7, 8}, {0, 1, 2}, [](double, double) { return 0.5; });
        EXPECT_EQ(Message([&] { t.LoadFromStringList(c.lines); }),
                  "Exception: Error loading MR table. Data may be corrupted.");
        {
            // ScopedBuild resets to Console at the end of this block, so the next case starts from
            // the Console build again.
            ScopedBuild gas(TTable2dBuild::GasMonitor);
            EXPECT_EQ(Message([&] { t.LoadFromStringList(c.lines); }), c.gasMessage);
        }
        // Counts, words and values all survive the failed load in both builds.
        EXPECT_EQ(t.TCount(), 4);
        EXPECT_EQ(t.TDataChannel(), QStringLiteral("TA"));
        EXPECT_EQ(t.GetGridValue(0, 0), 0.5);
    }
}

// The table's name never goes into a host command: a stored file may name it
// with any text.
TEST_P(Table2dFile, TableIDIsNotAHostWord) {
    const TTable2d good = MakeGrid({1, 2}, {0, 1}, [](double i, double j) { return i + j; });
    // A semicolon, a double quote and a tab, the kinds of characters refused in other header
    // words.
    for (const char* id : {"MR;7", "A\"B", "tab\there"}) {
        SCOPED_TRACE(id);
        QStringList lines = good.WriteToStringList();
        lines[4] = QStringLiteral("INFO,TableID:") + QString::fromUtf8(id);
        TTable2d t;
        t.LoadFromStringList(lines);
        EXPECT_EQ(t.TableID, QString::fromUtf8(id));
        // The command must not carry the ID.
        EXPECT_FALSE(t.KYROTableCommand(1).contains(QString::fromUtf8(id)));
    }
}

// Every command the writer makes reads back; a command whose header lost or
// gained a word is refused instead of read into the wrong fields.
class Table2dCommand : public testing_support::HostileSettingsTest {};

TEST_P(Table2dCommand, HeaderWordsMustReadBack) {
    QStringList noWords = MakeGrid({1, 2}, {0, 1}, [](double i, double j) { return i + j; }).WriteToStringList();
    noWords.removeAt(10); // B_Range_Code
    noWords.removeAt(9);  // T_Range_Code
    noWords.removeAt(6);  // B_Data_Channel
    noWords.removeAt(5);  // T_Data_Channel
    TTable2d fromFile;
    // The file loads without these words, but both command writers then refuse the empty words.
    fromFile.LoadFromStringList(noWords);
    EXPECT_EQ(Message([&] { fromFile.KYROTableCommand(1); }),
              "E_Tbl2d: 2D table header word may not be empty or hold a blank or a comma");
    EXPECT_EQ(Message([&] { fromFile.KYROTableCmd(1, 1); }),
              "E_Tbl2d: 2D table header word may not be empty or hold a blank or a comma");

    TTable2d spaced = MakeGrid({1, 2}, {0, 1}, [](double i, double j) { return i + j; });
    spaced.SetTDataChannel(QStringLiteral("T A"));
    EXPECT_THROW(spaced.KYROTableCommand(1), E_Tbl2d);

    const std::string malformed = "E_Tbl2d: 2D table command header is malformed. <";
    const std::string corrupt = "E_Tbl2d: Hex table command is currupt. <";
    const std::pair<const char*, std::string> cases[] = {
        // What the writer used to make of a table without channels and ranges:
        // the blank runs close up and the counts come from the values.
        {"$Table2D 1     0 0     2 2 #0 1 2 0 1 0 0 0 0;", malformed},
        {"Tbl2dHex 1      1 1 #0 3F8000003F8000003F800000;", corrupt},
        {"$Table2D 1 TA FLD 0 0 R1 R2 X 1 1 #0 1 2 3;", malformed},
        {"Tbl2dHex 1 TA FLD 0 0 R1 R2 X 1 1 #0 3F8000003F8000003F800000;", malformed},
    };
    // The error message quotes the whole command in angle brackets, and the 2 x 2 table must stay
    // as it was.
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(command);
        TTable2d t = MakeGrid({5, 6}, {0, 1}, [](double, double) { return 0.5; });
        EXPECT_EQ(Message([&] { t.LoadFromKYROCommand(QString::fromUtf8(command)); }), message + command + ">");
        EXPECT_EQ(t.TCount(), 2);
    }
}

TEST_P(Table2dCommand, HexadecimalForm) {
    // Node (0, 0) is forced to 1.0 so that its hex word can be checked next to the T = 1.0 word.
    TTable2d t = MakeGrid({1, 2, 3}, {0, 1, 2}, [](double i, double j) { return i == 0 && j == 0 ? 1.0 : i - j; });
    const QString cmd = t.KYROTableCommand(4);
    const QString head = QStringLiteral("Tbl2dHex 4 TA FLD 0 0 R1 R2 3 3 #0 ");
    ASSERT_TRUE(cmd.startsWith(head)) << cmd.toStdString();
    const QString words = cmd.mid(head.size());
    // 3 T values, 3 B values and 9 grid values make 15 eight-digit words, followed by the closing
    // semicolon.
    EXPECT_EQ(words.size(), 15 * 8 + 1);
    EXPECT_TRUE(words.endsWith(QLatin1Char(';')));
    EXPECT_EQ(words.left(8), QStringLiteral("3F800000"));       // T = 1.0
    // Word 6 is the first grid value, after the six axis words.
    EXPECT_EQ(words.mid(6 * 8, 8), QStringLiteral("3F800000")); // grid (0, 0) = 1.0

    TTable2d back;
    // The return value is the number written after the command name, 4 here.
    EXPECT_EQ(back.LoadFromKYROCommand(cmd), 4);
    EXPECT_EQ(back.TCount(), 3);
    EXPECT_EQ(back.BRangeCode(), QStringLiteral("R2"));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(back.GetGridValue(i, j), t.GetGridValue(i, j));

    // fewer drops the last eight-digit word and more appends one; both word counts differ from the
    // header's 3 x 3.
    const QString fewer = cmd.left(cmd.size() - 9) + QLatin1Char(';');
    const QString more = cmd.left(cmd.size() - 1) + QStringLiteral("00000000;");
    for (const QString& bad : {fewer, more}) {
        EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(bad); }), "E_Tbl2d: Error Loading Data From Hex String");
        ScopedBuild gas(TTable2dBuild::GasMonitor);
        EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(bad); }), "E_Tbl2d: Error Loading Data From Hex AnsiString");
    }
    QString typo = cmd;
    // Puts a non-hex character in the second word; the message quotes the command from the start
    // of that word to its end.
    typo[head.size() + 9] = QLatin1Char('G');
    EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(typo); }),
              "E_Tbl2d: Opps on" + typo.mid(head.size() + 8).toStdString());
    EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(QStringLiteral("Tbl2dHex 1 2 3")); }),
              "E_Tbl2d: Hex table command is currupt. <Tbl2dHex 1 2 3>");
    EXPECT_EQ(back.GetGridValue(0, 0), 1.0); // failed reads left it alone

    // 41 x 41 needs 1763 words, more than a command may carry.
    std::vector<double> axis;
    for (int k = 0; k < 41; ++k)
        axis.push_back(k + 1);
    const TTable2d big = MakeGrid(axis, axis, [](double i, double j) { return i * j; });
    // The writer still makes this command; the loader refuses it.
    EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(big.KYROTableCommand(1)); }),
              "E_Tbl2d: Please increase this program's storeage");

    // 1e300 is too large for the hex word form, so the writer throws EOverflow.
    t.SetGridValue(1, 1, 1e300);
    EXPECT_THROW(t.KYROTableCommand(1), EOverflow);
}

TEST_P(Table2dCommand, DecimalFormAndDispatch) {
    const TTable2d t = MakeGrid({1.5, 2, 3}, {0, 1, 2}, [](double i, double j) { return 0.0123456 * (i + j); });
    const QString cmd = t.KYROTableCmd(2, 1);
    // Values after '#0' are the T axis, the B axis, then the grid, with six significant digits:
    // 0.0123456 gives 0.012346. The last value, node (2, 2), is 0.0123456 * 4 = 0.0493824, written
    // 0.049382.
    EXPECT_TRUE(cmd.startsWith(QStringLiteral("$Table2D 2 TA FLD 0 0 R1 R2 3 3 #0 1.5 2 3 0 1 2 0 0.012346 ")))
        << cmd.toStdString();
    EXPECT_TRUE(cmd.endsWith(QStringLiteral(" 0.049382;"))) << cmd.toStdString();

    TTable2d back;
    EXPECT_EQ(back.LoadFromKYROCommand(cmd), 2);
    EXPECT_EQ(back.TCount(), 3);
    EXPECT_DOUBLE_EQ(back.GetGridValue(0, 1), 0.012346);
    // Commas and blank runs separate alike.
    EXPECT_EQ(back.LoadFromKYROCommand(QStringLiteral("$table2d 9,A  B,0,0 x y 1 1 #0 5, 6 ,  7  ;")), 9);
    EXPECT_EQ(back.GetTValue(0), 5);
    EXPECT_EQ(back.GetGridValue(0, 0), 7);
    // A 1 x 1 header followed by only two numbers throws EListError; the earlier 1 x 1 load stays
    // in place, hence TCount 1.
    EXPECT_THROW(back.LoadFromKYROCommand(QStringLiteral("$Table2D 9 A B 0 0 x y 1 1 #0 5 6;")), EListError);
    EXPECT_EQ(back.TCount(), 1);

    // The command name selects the decoder: an unknown name and the UU form each throw their own
    // message.
    EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(QStringLiteral("TABLE 1 2")); }),
              "E_Tbl2d: Error processing Command String.  This is not a 2D Table Command.");
    EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(QStringLiteral("Tbl2dUU x")); }),
              "E_Tbl2d: UU Decoding not done yet!");
    {
        ScopedBuild gas(TTable2dBuild::GasMonitor);
        EXPECT_EQ(Message([&] { back.LoadFromKYROCommand(QStringLiteral("TABLE 1 2")); }),
                  "E_Tbl2d: Error processing Command AnsiString.  This is not a 2D Table Command.");
    }
    // Type 2 returns a placeholder rem line instead of throwing; only type 3 is rejected.
    EXPECT_EQ(t.KYROTableCmd(1, 2), QStringLiteral("rem \"not coded yet\""));
    EXPECT_EQ(Message([&] { t.KYROTableCmd(1, 3); }), "E_Tbl2d: Unknown Table Type requested for KYROTableCmd()");

    TTable2d unsafe = t;
    // A semicolon in a channel word is refused, since ';' ends a command.
    unsafe.SetTDataChannel(QStringLiteral("A;RESET"));
    EXPECT_THROW(unsafe.KYROTableCommand(1), E_Tbl2d);
}

} // namespace

// Runs every TEST_P of the two fixtures under both settings the macro supplies.
QUELVO_UNDER_BOTH_SETTINGS(Table2dFile);
QUELVO_UNDER_BOTH_SETTINGS(Table2dCommand);
