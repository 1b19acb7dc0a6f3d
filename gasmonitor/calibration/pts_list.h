#pragma once
// The measured points of one calibration run and the table built from them:
// a resistance-to-temperature curve (1-D) or a temperature-error grid over
// temperature and field (2-D).

#include "hostlink/linearization_table.h"
#include "hostlink/table_2d.h"

#include <QString>
#include <memory>
#include <vector>

// One measured point. In 1-D lists Res is the thermometer resistance; in 2-D
// lists it is the relative temperature error (a fraction).
struct TPoint {
    double TimeStamp = 0; // s
    double Temp = 0;      // K
    double TempSTD = 0;
    double Res = 0;
    double ResSTD = 0;
    double Field = 0; // Oe
    double FieldSTD = 0;
};

class TPtsList {
public:
    TPtsList() = default;
    TPtsList(const TPtsList&) = delete;
    TPtsList& operator=(const TPtsList&) = delete;

    int m_Dim = 0;
    // Points in use; m_PointList may hold more entries than this.
    int m_Count = 0;
    std::vector<TPoint> m_PointList;
    std::unique_ptr<TTable2d> m_M6K2DTable;
    std::unique_ptr<TLinearizationTable> m_M6K1DTable;
    QString m_TableIDPrefix;
    bool m_LinearTable = false;

    // Builds the table of the list's dimension (an existing 1-D table only
    // gets a new identifier). Any other dimension does nothing.
    void GenerateTable();
    bool CheckTableForSmoothnes(QString& error_string);
    // Fills table with the field-grouped points resampled onto NTemps
    // logarithmically spaced temperatures.
    void MapToApparentTempSpace(TTable2d& table, int NTemps, double PctOverMaxTemp, double PctBelowMinTemp);
};
