#pragma once
// One calibration curve as a list of points (X, Y): interpolation in a space
// chosen by two pre-function codes, insertion in X order, linear
// extrapolation, smoothness check, table identifiers, and the text forms
// (table file, INI layouts, INFO lines, catalog, host table string).
// Everything runs on the caller's thread; there is no locking.

#include "platform/errors.h"

#include <QString>
#include <QStringList>
#include <vector>

QUELVO_DECLARE_EXCEPTION(ELinearizationTableError, Exception);

// Validation messages by code (0 OK, 1 too many points, 2 not enough points,
// 3 not monotonic, 4 kinked, 5 flat, 6 math error); other codes give "".
QString TableValidationText(int code, int point);

class TLinearizationTable {
public:
    using TPreFunction = double (*)(double);

    // The most points one extrapolation adds; a target further out raises.
    static constexpr int kMaxExtrapolationPoints = 1000;

    explicit TLinearizationTable(int Size = 0);
    TLinearizationTable(const TLinearizationTable&) = default;
    TLinearizationTable& operator=(const TLinearizationTable&) = default;
    virtual ~TLinearizationTable() = default;

    // Points 0 .. TableSize-1 are valid; the arrays may be longer.
    std::vector<double> X;
    std::vector<double> Y;
    int TableSize = 0;
    bool PiceWiseLinear = false;
    quint8 PreFuncX = 0;
    quint8 PreFuncY = 0;

    bool IsPiceWiseLinear() const { return PiceWiseLinear; }
    void SetIsPiceWiseLinear(bool value) { PiceWiseLinear = value; }
    const QString& TableID() const { return m_TableID; }
    // The file's date, yyyy-MM-dd whatever form the file held it in (a text
    // that is no date stays as written); the INFO entry "Cal_Date" likewise.
    const QString& DateStamp() const { return m_Date; }
    const QString& TimeStamp() const { return m_Time; }

    virtual double GetY(double xVal) const;
    virtual double GetX(double yVal) const;
    virtual QString GetINFOLine(int LineNumber) const;
    virtual QString GetINFOValue(const QString& Name) const;
    virtual int GetNumINFOLines() const;
    virtual void AddINFOLine(const QString& line);
    virtual void DeleteINFOLine(int LineNumber);
    virtual void Clear();
    virtual void ExtrapolateToX(double xVal);
    virtual void ExtrapolateToY(double yVal);
    virtual void SetPreFunctions(int pfx, int pfy);
    virtual void AddPointToTable(double NewX, double NewY);
    virtual void WriteToFile(const QString& FileName) const;
    virtual void WriteToStringList(QStringList& strl) const;
    virtual bool CheckTableForSmoothnes(QString& error_string) const;
    // Calibration runs ask for smoothing with a points-per-bin count; the
    // measured curve is kept as it is.
    void SmoothTable(int PtsPerBin) { (void)PtsPerBin; }
    // Two-list INI layout.
    virtual void ReadFromFile(const QString& FileName, const QString& section, const QString& XLabel,
                              const QString& YLabel);
    // Table file.
    virtual void ReadFromFile(const QString& FileName);
    virtual void ReadFromStringList(const QStringList& strl);
    // Pair-list INI layout.
    virtual void ReadFromFileXY(const QString& FileName, const QString& section, const QString& XYLabel);

    QString TableToString() const;
    void StringToTable(const QString& str);
    void GenerateTableID(const QString& PrefixTxt);
    void LoadCatTable(const QString& TableID);
    static QString GetTableFileNameFromCat(const QString& TableID, const QString& CatalogFile);

    double pf_x(double v) const { return m_pf_x(v); }
    double pf_y(double v) const { return m_pf_y(v); }
    double pfi_x(double v) const { return m_pfi_x(v); }
    double pfi_y(double v) const { return m_pfi_y(v); }

private:
    void AssignPoints(const QStringList& entries);
    double Interpolate(const std::vector<double>& A, const std::vector<double>& B, TPreFunction pfA, TPreFunction pfB,
                       TPreFunction pfiB, double a) const;
    void Extrapolate(bool byY, double target);
    void ReadLines(const QStringList& lines, const QString& headerError);
    void SetTableIDChecked(const QString& id);

    QString m_TableID;
    QString m_Date;
    QString m_Time;
    QStringList m_INFOLines;
    TPreFunction m_pf_x;
    TPreFunction m_pf_y;
    TPreFunction m_pfi_x;
    TPreFunction m_pfi_y;
};
