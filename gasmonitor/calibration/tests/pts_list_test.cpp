/*
 * Tests TPtsList's table builds on point lists filled by hand: 1-D tables sorted by resistance
 * with their identifiers, the smoothness check, the grouping of near fields when points are mapped
 * onto the 2-D grid, and the refusals of the 2-D build. Each case sets m_Dim, m_PointList and
 * m_Count through Fill. It then calls GenerateTable or another entry point and checks the table
 * left in m_M6K1DTable or m_M6K2DTable. The fixture resets process-wide state after each case, so
 * a clock installed by one case does not reach the next.
 */
#include "gasmonitor/calibration/pts_list.h"

#include "platform/clock.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <gtest/gtest.h>

namespace {

TPoint Pt(double temp, double res, double field = 0) {
    TPoint p;
    p.Temp = temp;
    p.Res = res;
    p.Field = field;
    return p;
}

// Sets m_Count along with the points, because the list keeps the count apart from the vector and
// the two must agree.
void Fill(TPtsList& list, int dim, const std::vector<TPoint>& points) {
    list.m_Dim = dim;
    list.m_PointList = points;
    list.m_Count = int(points.size());
}

// Temperature errors that grow with field and fall with temperature, at three
// fields, over a temperature span the sanity check accepts.
std::vector<TPoint> ThreeFieldRun() {
    // The error at each point is 0.01 × field / 10000 / t: at field 20000 and t = 0.5 that is
    // 0.04, and at zero field it is always 0.
    std::vector<TPoint> pts;
    for (double field : {0.0, 10000.0, 20000.0})
        for (double t : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0})
            pts.push_back(Pt(t, 0.01 * field / 10000.0 / t, field));
    return pts;
}

// Carries the math codes the full 2-D build is shown to give ("2" and "3"), so
// MapToApparentTempSpace can be fed directly.
TTable2d GasMonitorTable() {
    TTable2d t;
    t.SetTMathCode(QStringLiteral("2"));
    t.SetBMathCode(QStringLiteral("3"));
    return t;
}

class PtsListTest : public testing_support::HostileSettingsTest {
protected:
    void TearDown() override { testing_support::ResetProcessWide(); }
};

// The points are given out of order. Both the linear and the pre-function table must come out
// ascending in resistance, with temperature following. Interpolating at a stored resistance (800)
// returns its temperature exactly.
TEST_P(PtsListTest, OneDimensionalTableIsSortedByResistanceWhateverTheOrder) {
    for (bool linear : {false, true}) {
        TPtsList list;
        list.m_LinearTable = linear;
        list.m_TableIDPrefix = QStringLiteral("X-1TPW");
        Fill(list, 1, {Pt(4.2, 800), Pt(1.5, 2500), Pt(10, 300), Pt(2.0, 1600)});
        list.GenerateTable();
        ASSERT_TRUE(list.m_M6K1DTable);
        const TLinearizationTable& t = *list.m_M6K1DTable;
        ASSERT_EQ(t.TableSize, 4);
        const std::vector<double> res{300, 800, 1600, 2500}, temp{10, 4.2, 2.0, 1.5};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t.X[size_t(i)], res[size_t(i)]);
            EXPECT_EQ(t.Y[size_t(i)], temp[size_t(i)]);
        }
        EXPECT_EQ(t.IsPiceWiseLinear(), linear);
        // The pre-functions are 0 for a piecewise-linear table and 2 otherwise.
        EXPECT_EQ(t.PreFuncX, linear ? 0 : 2);
        EXPECT_EQ(t.PreFuncY, linear ? 0 : 2);
        EXPECT_TRUE(t.TableID().startsWith(QStringLiteral("X-1TPW")));
        EXPECT_DOUBLE_EQ(t.GetY(800), 4.2);
    }
}

TEST_P(PtsListTest, ExistingOneDimensionalTableKeepsItsPointsAndGetsANewIdentifier) {
    // A manual clock fixes the time the identifier is stamped from; advancing it makes the second
    // build's identifier differ from the first.
    auto* clock = new platform::ManualClock(QDateTime(QDate(2017, 3, 2), QTime(10, 0, 0)));
    platform::SetClock(std::unique_ptr<platform::IClock>(clock));
    TPtsList list;
    list.m_TableIDPrefix = QStringLiteral("A");
    Fill(list, 1, {Pt(4.2, 800), Pt(1.5, 2500), Pt(10, 300)});
    list.GenerateTable();
    const QString first = list.m_M6K1DTable->TableID();
    clock->Advance(5000);
    list.GenerateTable();
    EXPECT_EQ(list.m_M6K1DTable->TableSize, 3);
    EXPECT_NE(list.m_M6K1DTable->TableID(), first);

    // No prefix: no identifier made up of the time stamp alone.
    TPtsList plain;
    Fill(plain, 1, {Pt(4.2, 800), Pt(1.5, 2500), Pt(10, 300)});
    plain.GenerateTable();
    EXPECT_EQ(plain.m_M6K1DTable->TableID(), QString());
}

// Two points make a 1-D curve that the check rejects with a message, and the check builds the
// table as a side effect; a 2-D list passes and no table is made.
TEST_P(PtsListTest, SmoothnessCheckBuildsTheOneDimensionalTableAndPassesOtherDimensions) {
    TPtsList flat;
    Fill(flat, 1, {Pt(1, 100), Pt(2, 200)});
    QString error;
    EXPECT_FALSE(flat.CheckTableForSmoothnes(error));
    EXPECT_TRUE(flat.m_M6K1DTable);
    EXPECT_FALSE(error.isEmpty());

    TPtsList twoD;
    Fill(twoD, 2, {Pt(1, 0)});
    error.clear();
    EXPECT_TRUE(twoD.CheckTableForSmoothnes(error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(twoD.m_M6K2DTable);
}

TEST_P(PtsListTest, FieldGroupsFollowTheLaterPointAndStayAscending) {
    TPtsList list;
    std::vector<TPoint> pts;
    for (double field : {0.0, 0.3, 5000.0, 5020.0})
        for (double t : {0.5, 2.0, 20.0})
            pts.push_back(Pt(field == 0.3 || field == 5020.0 ? t * 1.5 : t, 0.001, field));
    // Listed high field first: the low group must still come first.
    std::rotate(pts.begin(), pts.begin() + 6, pts.end());
    Fill(list, 2, pts);
    TTable2d table = GasMonitorTable();
    list.MapToApparentTempSpace(table, 20, 1.25, 0.9);
    ASSERT_EQ(table.BCount(), 2);
    EXPECT_NEAR(table.GetBValue(0), 0.3, 1e-9);
    EXPECT_NEAR(table.GetBValue(1), 5020, 1e-6);
    ASSERT_EQ(table.TCount(), 20);
    EXPECT_NEAR(table.GetTValue(0), 0.45, 1e-6);
    EXPECT_NEAR(table.GetTValue(19), 37.5, 1e-5);
    // Every point has resistance 0.001, so any grid cell holds that value.
    EXPECT_NEAR(table.GetGridValue(10, 1), 0.001, 1e-12);
}

// The spans 0.35–9, 0.25–20 and 12–12 are refused, while ThreeFieldRun's 0.5–20 is accepted. An
// empty list reports MaxT = 0 and MinT = 400.
TEST_P(PtsListTest, SanityCheckRefusesTemperatureSpansBeforeTouchingTheTable) {
    struct Case {
        std::vector<double> temps;
        const char* message;
    };
    const Case cases[] = {
        {{0.35, 2, 9}, "Sanity check on temperature limits for the 2D table failed: MaxT = 9, MinT = 0.35"},
        {{0.25, 2, 20}, "Sanity check on temperature limits for the 2D table failed: MaxT = 20, MinT = 0.25"},
        {{12, 12}, "Sanity check on temperature limits for the 2D table failed: MaxT = 12, MinT = 12"},
        {{}, "Sanity check on temperature limits for the 2D table failed: MaxT = 0, MinT = 400"},
    };
    for (const Case& c : cases) {
        TPtsList list;
        std::vector<TPoint> pts;
        for (double t : c.temps)
            pts.push_back(Pt(t, 0.01, 1000));
        Fill(list, 2, pts);
        try {
            list.GenerateTable();
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            // The refusal is a plain Exception, not one of the table's own error classes.
            EXPECT_EQ(e.ClassName(), QStringLiteral("Exception"));
            // It reaches a wizard's error dialog: its numbers carry a point under any settings.
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
        // A refusal still leaves an empty 2-D table in place rather than none.
        ASSERT_TRUE(list.m_M6K2DTable);
        EXPECT_EQ(list.m_M6K2DTable->TCount(), 0);
        EXPECT_EQ(list.m_M6K2DTable->BCount(), 0);
    }
}

// ThreeFieldRun's three field groups give a full 20 × 20 grid. Its temperatures of 0.5 to 20 give
// an axis from 0.45 to 25, matching the 0.9 and 1.25 factors above, and the top group at field
// 20000 ends the field axis at 21000.
TEST_P(PtsListTest, TwoDimensionalBuildEndsOnTheTwentyByTwentyGridWithAZeroLastRow) {
    TPtsList list;
    Fill(list, 2, ThreeFieldRun());
    list.GenerateTable();
    ASSERT_TRUE(list.m_M6K2DTable);
    const TTable2d& t = *list.m_M6K2DTable;
    EXPECT_EQ(t.TCount(), 20);
    EXPECT_EQ(t.BCount(), 20);
    EXPECT_EQ(t.BDataChannel(), QStringLiteral("2"));
    EXPECT_EQ(t.TMathCode(), QStringLiteral("2"));
    EXPECT_EQ(t.BMathCode(), QStringLiteral("3"));
    EXPECT_EQ(t.TRangeCode(), QStringLiteral("1"));
    EXPECT_EQ(t.BRangeCode(), QStringLiteral("1"));
    EXPECT_TRUE(t.TDataChannel().isEmpty());
    EXPECT_NEAR(t.GetTValue(0), 0.45, 1e-6);
    EXPECT_NEAR(t.GetTValue(19), 25, 1e-5);
    EXPECT_NEAR(t.GetBValue(19), 21000, 1e-6);
    // The highest-temperature row holds zero for every field.
    for (int j = 0; j < 20; ++j)
        EXPECT_EQ(t.GetGridValue(19, j), 0.0) << j;
    // Away from the zero row the errors still grow with field.
    EXPECT_GT(t.GetGridValue(0, 19), t.GetGridValue(0, 10));
    EXPECT_GT(t.GetGridValue(0, 10), 0.0);
}

// Two field groups are too few. 42 groups of two points each are too many, and that refusal leaves
// an empty table.
TEST_P(PtsListTest, TwoDimensionalBuildRefusesTooFewOrTooManyFieldGroups) {
    TPtsList few;
    std::vector<TPoint> pts;
    for (double field : {0.0, 10000.0})
        for (double t : {0.5, 2.0, 20.0})
            pts.push_back(Pt(t, 0.01, field));
    Fill(few, 2, pts);
    try {
        few.GenerateTable();
        ADD_FAILURE();
    } catch (const E_Tbl2d& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("2D table needs at least 3 field groups, found 2"));
    }

    TPtsList many;
    pts.clear();
    for (int k = 0; k < 42; ++k)
        for (double t : {0.5, 20.0})
            pts.push_back(Pt(t, 0.01, 100.0 * k));
    Fill(many, 2, pts);
    EXPECT_THROW(many.GenerateTable(), E_Tbl2d);
    EXPECT_EQ(many.m_M6K2DTable->BCount(), 0);
}

// SmoothTable with a window of 4 on three points keeps all three points and the middle value 30.
TEST(LinearizationTableSmoothing, LeavesTheTableUnchanged) {
    TLinearizationTable t;
    t.AddPointToTable(1, 10);
    t.AddPointToTable(2, 30);
    t.AddPointToTable(3, 20);
    t.SmoothTable(4);
    ASSERT_EQ(t.TableSize, 3);
    EXPECT_EQ(t.Y[1], 30);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(PtsListTest);
