#pragma once
// Two-dimensional correction table over temperature (rows) and field
// (columns): relative temperature error per grid node, blended six-point
// interpolation in the space of a math code per axis, rescaling and
// resampling, the table file and the host upload commands.

#include "platform/errors.h"

#include <QString>
#include <QStringList>
#include <array>

QUELVO_DECLARE_EXCEPTION(E_Tbl2d, Exception);

// The console and the gas monitor differ in how loading reports failures and
// in two message texts; each program selects its own at start-up.
enum class TTable2dBuild { Console, GasMonitor };
void SetTable2dBuild(TTable2dBuild build);
TTable2dBuild Table2dBuild();

constexpr int kTable2dMaxCount = 41;
using TXYGridVals = std::array<double, kTable2dMaxCount * kTable2dMaxCount>;

double MathFunction(const QString& code, double x);
double MathFunctionInv(const QString& code, double x);

class TTable2d {
public:
    TTable2d();
    virtual ~TTable2d() = default;
    TTable2d(const TTable2d&) = default;
    TTable2d& operator=(const TTable2d&) = default;

    TXYGridVals ErrTbl{};
    std::array<double, kTable2dMaxCount> Tvals{};
    std::array<double, kTable2dMaxCount> Bvals{};
    QString TableID;

    int TCount() const { return NTvals; }
    int BCount() const { return NBVals; }
    // Counts beyond the grid (0..41) raise E_Tbl2d.
    void SetTCount(int count);
    void SetBCount(int count);
    const QString& TMathCode() const { return Tfunction; }
    void SetTMathCode(const QString& code) { Tfunction = code; }
    const QString& BMathCode() const { return Bfunction; }
    void SetBMathCode(const QString& code) { Bfunction = code; }
    const QString& TDataChannel() const { return TDataChan; }
    void SetTDataChannel(const QString& channel) { TDataChan = channel; }
    const QString& BDataChannel() const { return BDataChan; }
    void SetBDataChannel(const QString& channel) { BDataChan = channel; }
    const QString& TRangeCode() const { return fTRangeCode; }
    void SetTRangeCode(const QString& code) { fTRangeCode = code; }
    const QString& BRangeCode() const { return fBRangeCode; }
    void SetBRangeCode(const QString& code) { fBRangeCode = code; }

    double TMathFunction(double val) const { return MathFunction(Tfunction, val); }
    double TMathFunctionInv(double val) const { return MathFunctionInv(Tfunction, val); }
    double BMathFunction(double val) const { return MathFunction(Bfunction, val); }
    double BMathFunctionInv(double val) const { return MathFunctionInv(Bfunction, val); }

    // Needs at least 3 rows and 3 columns with ascending axis values.
    double GridValueInterpolated(double Tval, double Bval) const;
    void ScaleBy(double fact);
    void Resize(double NewMinT, double NewMaxT, int NewTCount, double NewMaxB, int NewBCount, bool ForceZeros);

    // Element access; indices are checked against the grid (not the counts).
    double GetTValue(int i) const;
    void SetTValue(int i, double t);
    double GetBValue(int j) const;
    void SetBValue(int j, double b);
    double GetGridValue(int i, int j) const;
    void SetGridValue(int i, int j, double v);

    QStringList WriteToStringList() const;
    void SaveToFile(const QString& TheFile) const;
    void LoadFromStringList(const QStringList& F);
    void LoadFromFile(const QString& TheFile);

    QString KYROTableCommand(int idx) const;
    // Form 0 hexadecimal, 1 decimal, 2 placeholder.
    QString KYROTableCmd(int idx, int form) const;
    int LoadFromKYROCommand(const QString& CommandStr);

private:
    void LoadLines(const QStringList& F);
    int LoadDecimalCommand(const QString& command);
    int LoadHexCommand(const QString& command);
    void ReadCommandHeader(const QStringList& fields, const QString& command);
    double Node(int i, int j) const;
    double CornerEstimate(int i, int j, int di, int dj, double ti, double bi) const;

    int NTvals = 0;
    int NBVals = 0;
    QString Tfunction;
    QString Bfunction;
    QString TDataChan;
    QString BDataChan;
    QString fTRangeCode;
    QString fBRangeCode;
};
