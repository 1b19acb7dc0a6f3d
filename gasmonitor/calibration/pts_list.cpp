#include "gasmonitor/calibration/pts_list.h"

#include "platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPointsPerTable2d = 20;
constexpr int kMinFieldGroups = 3;

QString SingleText(float value) {
    // The limits are held in single precision; more digits would only show
    // the rounding of the conversion. The message reaches a wizard's error
    // dialog and log, whose numbers carry a point.
    return platform::FormatGeneralDot(double(value), platform::GeneralFormat{7, 1e-5});
}

} // namespace

void TPtsList::GenerateTable() {
    if (m_Dim == 1) {
        if (!m_M6K1DTable) {
            auto table = std::make_unique<TLinearizationTable>(m_Count);
            if (m_LinearTable) {
                table->SetPreFunctions(0, 0);
                table->SetIsPiceWiseLinear(true);
            } else {
                table->SetPreFunctions(2, 2);
            }
            for (int i = 0; i < m_Count; ++i)
                table->AddPointToTable(m_PointList[size_t(i)].Res, m_PointList[size_t(i)].Temp);
            m_M6K1DTable = std::move(table);
        }
        // Without a prefix the identifier would be the time stamp alone: two
        // thermometers stored in the same second would share it. The table
        // then keeps the identifier it has, and the store names a table
        // without one after its serial number.
        if (!m_TableIDPrefix.isEmpty())
            m_M6K1DTable->GenerateTableID(m_TableIDPrefix);
    } else if (m_Dim == 2) {
        if (!m_M6K2DTable) {
            auto table = std::make_unique<TTable2d>();
            table->SetBDataChannel(QStringLiteral("2"));
            table->SetTMathCode(QStringLiteral("2"));
            table->SetBMathCode(QStringLiteral("3"));
            table->SetTRangeCode(QStringLiteral("1"));
            table->SetBRangeCode(QStringLiteral("1"));
            table->SetTDataChannel(QString());
            m_M6K2DTable = std::move(table);
        }
        TTable2d& table = *m_M6K2DTable;
        MapToApparentTempSpace(table, kPointsPerTable2d, 1.25, 0.9);
        // Resampling interpolates between neighbouring columns; with fewer
        // than three it would read outside the grid.
        if (table.BCount() < kMinFieldGroups)
            throw E_Tbl2d(QStringLiteral("2D table needs at least 3 field groups, found %1").arg(table.BCount()));
        const double largestField = table.GetBValue(table.BCount() - 1);
        table.Resize(table.GetTValue(0), table.GetTValue(table.TCount() - 1), kPointsPerTable2d, largestField * 1.05,
                     kPointsPerTable2d, true);
    }
}

bool TPtsList::CheckTableForSmoothnes(QString& error_string) {
    if (m_Dim != 1)
        return true;
    if (!m_M6K1DTable)
        GenerateTable();
    return m_M6K1DTable->CheckTableForSmoothnes(error_string);
}

void TPtsList::MapToApparentTempSpace(TTable2d& table, int NTemps, double PctOverMaxTemp, double PctBelowMinTemp) {
    TLinearizationTable work(NTemps + 1);
    work.SetPreFunctions(2, 0);

    float lowest = 400, highest = 0;
    for (int i = 0; i < m_Count; ++i) {
        const float t = float(m_PointList[size_t(i)].Temp);
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);
    }
    if (lowest < 0.3f || !(lowest < highest) || highest < 10.0f)
        throw Exception(
            QStringLiteral("Sanity check on temperature limits for the 2D table failed: MaxT = %1, MinT = %2")
                .arg(SingleText(highest), SingleText(lowest)));

    // Field groups, ascending; a point joins the last group near enough and
    // moves that group to its own field.
    std::vector<double> groups;
    for (int i = 0; i < m_Count; ++i) {
        const double field = m_PointList[size_t(i)].Field;
        int joined = -1;
        for (int k = 0; k < int(groups.size()); ++k)
            if (std::fabs(field - groups[size_t(k)]) < std::max(1.0, 0.005 * std::fabs(groups[size_t(k)])))
                joined = k;
        if (joined >= 0) {
            groups[size_t(joined)] = field;
            continue;
        }
        if (int(groups.size()) >= kTable2dMaxCount)
            throw E_Tbl2d(QStringLiteral("2D table holds at most %1 field groups").arg(kTable2dMaxCount));
        groups.insert(std::upper_bound(groups.begin(), groups.end(), field), field);
    }

    lowest = float(lowest * PctBelowMinTemp);
    highest = float(highest * PctOverMaxTemp);
    std::vector<double> temps(size_t(std::max(NTemps, 0)));
    const double lnLow = std::log(double(lowest)), lnHigh = std::log(double(highest));
    for (int q = 0; q < NTemps; ++q)
        temps[size_t(q)] = double(float(std::exp(lnLow + (lnHigh - lnLow) * q / (NTemps - 1))));

    // Rows and columns are only set once every column has been computed, so
    // a failing group leaves the table as it was.
    std::vector<double> grid(size_t(NTemps) * groups.size());
    for (size_t k = 0; k < groups.size(); ++k) {
        const double f = groups[k];
        work.Clear();
        for (int i = 0; i < m_Count; ++i) {
            const TPoint& p = m_PointList[size_t(i)];
            if (std::fabs(p.Field - f) < std::max(1.0, 0.01 * std::fabs(f)))
                work.AddPointToTable(p.Temp / (1 + p.Res), p.Res);
        }
        work.ExtrapolateToX(temps.front());
        work.ExtrapolateToX(temps.back());
        for (int q = 0; q < NTemps; ++q)
            grid[size_t(q) * groups.size() + k] = work.GetY(temps[size_t(q)]);
    }

    table.SetTCount(NTemps);
    for (int q = 0; q < NTemps; ++q)
        table.SetTValue(q, temps[size_t(q)]);
    table.SetBCount(int(groups.size()));
    for (size_t k = 0; k < groups.size(); ++k)
        table.SetBValue(int(k), groups[k]);
    for (int q = 0; q < NTemps; ++q)
        for (size_t k = 0; k < groups.size(); ++k)
            table.SetGridValue(q, int(k), grid[size_t(q) * groups.size() + k]);
}
