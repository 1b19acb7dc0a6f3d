/*
 * Holds a correction grid over temperature and field and converts it to and from a table file, a
 * decimal host command and a hexadecimal host command. Axis values are stored after TMathFunction
 * or BMathFunction and read out through the Inv forms; node (i, j) lives at ErrTbl[i *
 * kTable2dMaxCount + j], and only the first NTvals rows and NBVals columns count.
 * GridValueInterpolated maps a query to fractional indices on each axis and blends quadratic
 * estimates taken at the surrounding nodes. LoadFromStringList and LoadFromKYROCommand fill a copy
 * and assign it only after a complete read.
 */
#include "hostlink/table_2d.h"

#include "hostlink/host_command_text.h"
#include "hostlink/table_text_file.h"
#include "platform/checked_math.h"
#include "platform/list_text.h"
#include "platform/number_text.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// The build chosen for the whole process: it picks between two wordings of several errors and
// decides whether a file load's own error reaches the caller.
std::atomic<TTable2dBuild> g_build{TTable2dBuild::Console};

// Most hexadecimal words one upload command may carry.
constexpr int kMaxHexWords = 1683;

// Numbers of the table file and of the host commands always carry '.': the
// file's items are comma-separated and the controller reads a point.
constexpr platform::GeneralFormat kFileFormat{8, 1e-5};
constexpr platform::GeneralFormat kCommandFormat{5, 1e-5};

// The signed forms keep the sign of x, so codes 3 and 6 undo each other for negative values too:
// SignedSqrt(-4) is -2 and SignedSquare(-2) is -4.
double SignedSqrt(double x) { return x >= 0 ? std::sqrt(x) : -std::sqrt(-x); }
double SignedSquare(double x) { return platform::CheckFinite(x >= 0 ? x * x : -(x * x)); }

// Only the first character of a code counts; any character other than '0' to '7', or an empty
// code, raises E_Tbl2d naming that character.
double Apply(QChar code, double x, bool inverse, const QString& codeText) {
    // Codes 5..7 are the inverses of 2, 6 and 4; inverting swaps each pair.
    int c = code.unicode() >= u'0' && code.unicode() <= u'7' ? code.unicode() - u'0' : -1;
    if (inverse && c >= 0) {
        // The index is a code, the entry the code that undoes it: 0 and 1 undo themselves, and the
        // pairs are 2 with 5, 3 with 6, 4 with 7. MathFunctionInv("3", 4) thus runs code 6 and
        // gives 16.
        static constexpr int kInverse[8] = {0, 1, 5, 6, 7, 2, 3, 4};
        c = kInverse[c];
    }
    switch (c) {
    case 0: return x;
    case 1: return platform::CheckedDiv(1.0, x);
    case 2: return platform::CheckedLn(x);
    case 3: return SignedSqrt(x);
    case 4: return platform::CheckedLog10(x);
    case 5: return platform::CheckedExp(x);
    case 6: return SignedSquare(x);
    case 7: return platform::CheckedPow(10.0, x);
    default:
        throw E_Tbl2d(
            QStringLiteral("%1 code %2 not defined")
                .arg(inverse ? QStringLiteral("Inv Math Function") : QStringLiteral("Math Function"), codeText));
    }
}

// Lagrange quadratic through (va, a), (vb, b), (vc, c) evaluated at x; called with node indices as
// a, b and c, it turns an axis value into a fractional index. Two equal axis values hand
// CheckedDiv a zero divisor.
double Quadratic(double x, double a, double b, double c, double va, double vb, double vc) {
    using platform::CheckedDiv;
    return a * CheckedDiv((x - vb) * (x - vc), (va - vb) * (va - vc)) +
           b * CheckedDiv((x - va) * (x - vc), (vb - va) * (vb - vc)) +
           c * CheckedDiv((x - va) * (x - vb), (vc - va) * (vc - vb));
}

// Near either end one quadratic through the three end nodes is used; inside, the mean of the two
// quadratics around the first node at or above x. On an axis 0, 1, 2, 3, 4, x 1.5 picks k 2 and
// both quadratics give 1.5; x -0.5 gives -0.5, an index below 0 that the caller treats as
// extrapolation.
double FractionalIndex(const std::array<double, kTable2dMaxCount>& v, int n, double x) {
    if (n <= 0)
        throw Exception(QStringLiteral("non else 1"));
    if (std::isnan(x))
        throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
    if (n == 1)
        return x;
    if (n == 2)
        return platform::CheckedDiv(x - v[0], v[1] - v[0]);
    if (x < v[1])
        return Quadratic(x, 0, 1, 2, v[0], v[1], v[2]);
    if (x > v[n - 2])
        return Quadratic(x, n - 3, n - 2, n - 1, v[n - 3], v[n - 2], v[n - 1]);
    // With three nodes only x equal to v[1] gets here, and its index is exactly 1.
    if (n == 3)
        return 1;
    for (int k = 2; k <= n - 2; ++k) {
        if (x <= v[k])
            return (Quadratic(x, k - 2, k - 1, k, v[k - 2], v[k - 1], v[k]) +
                    Quadratic(x, k - 1, k, k + 1, v[k - 1], v[k], v[k + 1])) /
                   2;
    }
    return n - 2; // not reached for ordered axes
}

// The quadratics need three nodes per axis and strictly rising values; a NaN value also fails the
// '>' test.
bool AxisUsable(const std::array<double, kTable2dMaxCount>& v, int n) {
    if (n < 3 || n > kTable2dMaxCount)
        return false;
    for (int k = 1; k < n; ++k)
        if (!(v[k] > v[k - 1]))
            return false;
    return true;
}

// NaN or an infinity would be written as a word no reader accepts: raise.
QString FiniteText(double value, platform::GeneralFormat format) {
    return platform::FormatGeneralDot(platform::CheckFinite(value), format);
}

// A missing field raises the platform's list index error rather than giving an empty text.
QString Field(const QStringList& fields, int index) {
    if (index < 0 || index >= fields.size())
        platform::RaiseListIndexError(index);
    return fields[index];
}

// A count of 0 passes; the message is the caller's, so the hex loader can report its own wording.
void CheckCounts(int tCount, int bCount, const QString& message) {
    if (tCount < 0 || tCount > kTable2dMaxCount || bCount < 0 || bCount > kTable2dMaxCount)
        throw E_Tbl2d(message);
}

const QString kCountsOutOfRange =
    QStringLiteral("2D table counts out of range (at most 41 temperatures and 41 fields)");

} // namespace

void SetTable2dBuild(TTable2dBuild build) { g_build = build; }
TTable2dBuild Table2dBuild() { return g_build; }

double MathFunction(const QString& code, double x) {
    return Apply(code.isEmpty() ? QChar() : code[0], x, false, code.left(1));
}

double MathFunctionInv(const QString& code, double x) {
    return Apply(code.isEmpty() ? QChar() : code[0], x, true, code.left(1));
}

TTable2d::TTable2d() = default;

void TTable2d::SetTCount(int count) {
    CheckCounts(count, 0, kCountsOutOfRange);
    NTvals = count;
}

void TTable2d::SetBCount(int count) {
    CheckCounts(0, count, kCountsOutOfRange);
    NBVals = count;
}

// ---- element access ----

double TTable2d::GetTValue(int i) const {
    // Bounds are those of the array, not NTvals: entries past the counted ones can be read and
    // set, and setting one leaves NTvals unchanged.
    if (i < 0 || i >= kTable2dMaxCount)
        platform::RaiseListIndexError(i);
    return TMathFunctionInv(Tvals[i]);
}

void TTable2d::SetTValue(int i, double t) {
    if (i < 0 || i >= kTable2dMaxCount)
        platform::RaiseListIndexError(i);
    Tvals[i] = TMathFunction(t);
}

double TTable2d::GetBValue(int j) const {
    if (j < 0 || j >= kTable2dMaxCount)
        platform::RaiseListIndexError(j);
    return BMathFunctionInv(Bvals[j]);
}

void TTable2d::SetBValue(int j, double b) {
    if (j < 0 || j >= kTable2dMaxCount)
        platform::RaiseListIndexError(j);
    Bvals[j] = BMathFunction(b);
}

double TTable2d::GetGridValue(int i, int j) const {
    if (i < 0 || i >= kTable2dMaxCount)
        platform::RaiseListIndexError(i);
    if (j < 0 || j >= kTable2dMaxCount)
        platform::RaiseListIndexError(j);
    return ErrTbl[i * kTable2dMaxCount + j];
}

void TTable2d::SetGridValue(int i, int j, double v) {
    if (i < 0 || i >= kTable2dMaxCount)
        platform::RaiseListIndexError(i);
    if (j < 0 || j >= kTable2dMaxCount)
        platform::RaiseListIndexError(j);
    ErrTbl[i * kTable2dMaxCount + j] = v;
}

// ---- interpolation ----

double TTable2d::Node(int i, int j) const {
    // Every grid read of the interpolation comes through here, so a stencil that would leave the
    // counted grid raises instead of reading uncounted entries.
    if (i < 0 || i >= NTvals || j < 0 || j >= NBVals)
        throw E_Tbl2d(QStringLiteral("2D table interpolation reached outside the grid"));
    return ErrTbl[i * kTable2dMaxCount + j];
}

// Estimate at the fractional point (ti, bi) seen from node (i, j) looking towards i + di and j +
// dj; p and q are the distances along those directions in node steps.
double TTable2d::CornerEstimate(int i, int j, int di, int dj, double ti, double bi) const {
    const double p = (ti - i) * di;
    const double q = (bi - j) * dj;
    struct Term {
        double weight;
        int i, j;
    };
    Term terms[6];
    int count = 0;
    // Beyond the next node in either direction the estimate uses the bilinear surface of four
    // nodes, extended past them.
    if (p > 1 || q > 1) {
        terms[count++] = {(1 - p) * (1 - q), i, j};
        terms[count++] = {p * (1 - q), i + di, j};
        terms[count++] = {q * (1 - p), i, j + dj};
        terms[count++] = {p * q, i + di, j + dj};
    } else {
        // Quadratic form that also uses the nodes behind; the six weights always add up to 1. With
        // p 0.5 and q 0 they are 0.75 on (i, j), 0.375 on the node ahead and -0.125 on the node
        // behind, the parabola through those three rows; with p and q both 0 only (i, j) keeps
        // weight.
        terms[count++] = {1 + p * q - p * p - q * q, i, j};
        terms[count++] = {p * (p - 2 * q + 1) / 2, i + di, j};
        terms[count++] = {q * (q - 2 * p + 1) / 2, i, j + dj};
        terms[count++] = {p * q, i + di, j + dj};
        terms[count++] = {p * (p - 1) / 2, i - di, j};
        terms[count++] = {q * (q - 1) / 2, i, j - dj};
    }
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        // A term of weight zero may name a node past the table: never read it.
        if (terms[k].weight != 0)
            sum += terms[k].weight * Node(terms[k].i, terms[k].j);
    }
    return sum;
}

double TTable2d::GridValueInterpolated(double Tval, double Bval) const {
    if (!AxisUsable(Tvals, NTvals) || !AxisUsable(Bvals, NBVals))
        throw E_Tbl2d(QStringLiteral("2D table needs at least 3 temperatures and 3 fields in ascending order"));
    const int NT = NTvals, NB = NBVals;
    // The query is transformed like the stored axes before its index is sought.
    const double ti = FractionalIndex(Tvals, NT, TMathFunction(Tval));
    const double bi = FractionalIndex(Bvals, NB, BMathFunction(Bval));

    bool rowEdge = true, columnEdge = true;
    int r, c, di = 0, dj = 0;
    double u = 0, w = 0;
    // Below index 1 the estimate comes from row 1 looking back to row 0, with row 2 behind: ti 0.5
    // gives p 0.5 and the parabola through rows 0 to 2, ti -1 gives p 2 and a linear extension.
    if (ti < 1) {
        r = 1;
        di = -1;
    } else if (ti > NT - 2) {
        r = NT - 2;
        di = 1;
    } else {
        rowEdge = false;
        // Inside, r is the row at or below ti and u the fraction towards row r + 1.
        r = int(std::floor(ti));
        u = ti - r;
    }
    if (bi < 1) {
        c = 1;
        dj = -1;
    } else if (bi > NB - 2) {
        c = NB - 2;
        dj = 1;
    } else {
        columnEdge = false;
        c = int(std::floor(bi));
        w = bi - c;
    }

    struct Corner {
        double weight;
        int i, j, di, dj;
    };
    Corner corners[4];
    int count = 0;
    if (!rowEdge && !columnEdge) {
        // Each corner looks into the cell, so its node behind lies outside it: corner r uses row r
        // - 1, corner r + 1 uses row r + 2. When ti is exactly NT - 2, u is 0 and the row r + 1
        // corners get weight 0, so the nonexistent row NT is never asked for.
        corners[count++] = {(1 - u) * (1 - w), r, c, 1, 1};
        corners[count++] = {u * (1 - w), r + 1, c, -1, 1};
        corners[count++] = {(1 - u) * w, r, c + 1, 1, -1};
        corners[count++] = {u * w, r + 1, c + 1, -1, -1};
    } else if (rowEdge && !columnEdge) {
        // On a row edge only the column blend is left, and both estimates look along di beyond row
        // r.
        corners[count++] = {1 - w, r, c, di, 1};
        corners[count++] = {w, r, c + 1, di, -1};
    } else if (!rowEdge && columnEdge) {
        corners[count++] = {1 - u, r, c, 1, dj};
        corners[count++] = {u, r + 1, c, -1, dj};
    } else {
        corners[count++] = {1, r, c, di, dj};
    }
    double value = 0;
    for (int n = 0; n < count; ++n) {
        const Corner& k = corners[n];
        if (k.weight != 0)
            value += k.weight * CornerEstimate(k.i, k.j, k.di, k.dj, ti, bi);
    }
    return platform::CheckFinite(value);
}

void TTable2d::ScaleBy(double fact) {
    for (int i = 0; i < NTvals; ++i)
        for (int j = 0; j < NBVals; ++j)
            ErrTbl[i * kTable2dMaxCount + j] *= fact;
}

// Builds new axes and fills the new grid by interpolating the current table, so all interpolation
// must finish before any member is replaced, as the assignments at the end do.
void TTable2d::Resize(double NewMinT, double NewMaxT, int NewTCount, double NewMaxB, int NewBCount, bool ForceZeros) {
    if (NewTCount < 2 || NewTCount > kTable2dMaxCount || NewBCount < 3 || NewBCount > kTable2dMaxCount)
        throw E_Tbl2d(QStringLiteral("2D table resize needs 2 to 41 temperatures and 3 to 41 fields"));
    std::array<double, kTable2dMaxCount> newT{}, newB{};
    const double lo = TMathFunction(NewMinT), hi = TMathFunction(NewMaxT);
    // The transformed ends lo and hi are split into NewTCount - 1 equal steps: lo 0, hi 2 and 3
    // temperatures give transformed points 0, 1 and 2.
    for (int k = 0; k < NewTCount; ++k)
        newT[k] = TMathFunctionInv(lo + (hi - lo) * k / (NewTCount - 1));
    const double top = BMathFunction(NewMaxB);
    for (int s = 0; s < NewBCount; ++s) {
        // Fields run from one step below zero up to NewMaxB in steps of 1/(NewBCount - 2) of the
        // transformed maximum, the negative point mirroring the first positive one; with 5 fields
        // f is -1/3, 0, 1/3, 2/3 and 1.
        const double f = double(s - 1) / (NewBCount - 2);
        const double b = BMathFunctionInv(std::fabs(f) * top);
        newB[s] = f < 0 ? -b : b;
    }
    TXYGridVals grid{};
    // ForceZeros sets the last temperature row to 0 instead of interpolating it.
    for (int k = 0; k < NewTCount; ++k)
        for (int s = 0; s < NewBCount; ++s)
            grid[k * kTable2dMaxCount + s] =
                (ForceZeros && k == NewTCount - 1) ? 0.0 : GridValueInterpolated(newT[k], newB[s]);
    std::array<double, kTable2dMaxCount> storedT{}, storedB{};
    for (int k = 0; k < NewTCount; ++k)
        storedT[k] = TMathFunction(newT[k]);
    for (int s = 0; s < NewBCount; ++s)
        storedB[s] = BMathFunction(newB[s]);
    NTvals = NewTCount;
    NBVals = NewBCount;
    Tvals = storedT;
    Bvals = storedB;
    ErrTbl = grid;
}

namespace {
bool IsCommandHeaderWord(const QString& word) {
    return !word.isEmpty() && !word.contains(QLatin1Char(' ')) && !word.contains(QLatin1Char(','));
}
} // namespace

// ---- table file ----

QStringList TTable2d::WriteToStringList() const {
    // Axis values are written back through the Inv functions and the grid as percent, which
    // LoadLines divides by 100 again.
    QStringList lines{
        QStringLiteral("[Header]"),
        QStringLiteral(";***Table2D CALIBRATION TABLE FILE FOR VELTRANE KYRO***"),
        QStringLiteral("TITLE,"),
        QStringLiteral("BYAPP,KYROTable2D_u, 1.00, 0.0"),
        QStringLiteral("INFO,TableID:") + TableID,
        QStringLiteral("INFO,T_Data_Channel:") + TDataChan,
        QStringLiteral("INFO,B_Data_Channel:") + BDataChan,
        QStringLiteral("INFO,T_Math_Code:") + Tfunction,
        QStringLiteral("INFO,B_Math_Code:") + Bfunction,
        QStringLiteral("INFO,T_Range_Code:") + fTRangeCode,
        QStringLiteral("INFO,B_Range_Code:") + fBRangeCode,
        QStringLiteral("INFO,T_Count:") + QString::number(NTvals),
        QStringLiteral("INFO,B_Count:") + QString::number(NBVals),
        QStringLiteral("DATATYPE, DATA, 1, 2, 3"),
        QStringLiteral("RECORDS, ALL_RECORDS"),
        QStringLiteral("[Data]"),
        QStringLiteral("Temperature (K),Field (Oe),Temperature Error (%)"),
    };
    // One data line per node, temperature outer and field inner, each repeating both axis values:
    // NTvals 2 and NBVals 3 give six lines.
    for (int i = 0; i < NTvals; ++i) {
        const QString t = FiniteText(TMathFunctionInv(Tvals[i]), kFileFormat);
        for (int j = 0; j < NBVals; ++j) {
            lines << t + QLatin1Char(',') + FiniteText(BMathFunctionInv(Bvals[j]), kFileFormat) + QLatin1Char(',') +
                         FiniteText(ErrTbl[i * kTable2dMaxCount + j] * 100, kFileFormat);
        }
    }
    return lines;
}

void TTable2d::SaveToFile(const QString& TheFile) const { WriteTableTextFile(TheFile, WriteToStringList()); }

void TTable2d::LoadLines(const QStringList& F) {
    // -1 marks a count line that never appeared, so a file without T_Count or B_Count fails the
    // range check below. TableID is not cleared, so a file without it keeps the current name.
    NTvals = -1;
    NBVals = -1;
    Tfunction.clear();
    Bfunction.clear();
    TDataChan.clear();
    BDataChan.clear();
    fTRangeCode.clear();
    fBRangeCode.clear();

    qsizetype k = 0;
    while (k < F.size() && !F[k].contains(QStringLiteral("[Header]")))
        ++k;
    if (k >= F.size())
        throw E_Tbl2d(QStringLiteral("Error loading table.  No [Header] section found."));

    struct Prefix {
        const char* text;
        QString* field;
        int* count;
        bool hostWord; // goes into the table's host commands
    };
    const Prefix prefixes[] = {
        {"INFO,TableID:", &TableID, nullptr, false},         {"INFO,T_Data_Channel:", &TDataChan, nullptr, true},
        {"INFO,B_Data_Channel:", &BDataChan, nullptr, true}, {"INFO,T_Math_Code:", &Tfunction, nullptr, true},
        {"INFO,B_Math_Code:", &Bfunction, nullptr, true},    {"INFO,T_Range_Code:", &fTRangeCode, nullptr, true},
        {"INFO,B_Range_Code:", &fBRangeCode, nullptr, true}, {"INFO,T_Count:", nullptr, &NTvals, false},
        {"INFO,B_Count:", nullptr, &NBVals, false},
    };
    bool dataFound = false;
    for (++k; k < F.size(); ++k) {
        const QString& line = F[k];
        // Every prefix is tried on every line, so a later line with the same prefix overwrites an
        // earlier one; the [Data] line is searched for prefixes too before the loop stops.
        for (const Prefix& prefix : prefixes) {
            const QString text = QString::fromLatin1(prefix.text);
            if (!line.contains(text))
                continue;
            // The value starts after as many characters as the prefix has, which is the prefix's
            // own end when the line begins with it.
            const QString value = line.mid(text.size());
            if (prefix.field) {
                // These words go into host commands and come from files and
                // the database; the table's own name never reaches the host.
                if (prefix.hostWord && !IsHostCommandSafeText(value))
                    throw E_Tbl2d(QStringLiteral("Error loading table.  A header word holds a double quote, "
                                                 "a semicolon or a control character."));
                *prefix.field = value;
            } else {
                *prefix.count = platform::ParseInt(value);
            }
        }
        if (line.contains(QStringLiteral("[Data]"))) {
            dataFound = true;
            break;
        }
    }
    if (!dataFound)
        throw E_Tbl2d(QStringLiteral("Error loading table.  No [Data] section found."));
    if (NTvals < 0 || NTvals > kTable2dMaxCount || NBVals < 0 || NBVals > kTable2dMaxCount)
        throw E_Tbl2d(QStringLiteral("Error loading table.  T_Count and B_Count must be 0 to 41."));

    const qsizetype first = k + 2; // after "[Data]" and the column titles
    // The row values come from every BCount-th data line, the column values
    // from the first BCount lines: with one count 0 the other still reads.
    int items = NTvals * NBVals;
    if (NTvals == 0)
        items = NBVals;
    else if (NBVals == 0)
        items = 1;
    if (F.size() - first < items)
        throw E_Tbl2d(QStringLiteral("Error loading table.  There are not enough data items."));

    auto dataField = [&](int line, int field) {
        return platform::ParseDoubleDot(Field(platform::ReadListText(F[first + line]), field));
    };
    for (int i = 0; i < NTvals; ++i)
        Tvals[i] = TMathFunction(dataField(i * NBVals, 0));
    for (int j = 0; j < NBVals; ++j)
        Bvals[j] = BMathFunction(dataField(j, 1));
    for (int i = 0; i < NTvals; ++i)
        for (int j = 0; j < NBVals; ++j)
            ErrTbl[i * kTable2dMaxCount + j] = dataField(i * NBVals + j, 2) / 100;
}

void TTable2d::LoadFromStringList(const QStringList& F) {
    // A failed load leaves the table as it was.
    TTable2d work(*this);
    // The gas monitor build lets the loader's own message through; other builds replace any
    // Exception with one general text.
    if (Table2dBuild() == TTable2dBuild::GasMonitor) {
        work.LoadLines(F);
    } else {
        try {
            work.LoadLines(F);
        } catch (const Exception&) {
            throw Exception(QStringLiteral("Error loading MR table. Data may be corrupted."));
        }
    }
    *this = work;
}

void TTable2d::LoadFromFile(const QString& TheFile) { LoadFromStringList(ReadTableTextFile(TheFile)); }

// ---- host commands ----

QString TTable2d::KYROTableCommand(int idx) const { return KYROTableCmd(idx, 0); }

// Form 0 is the hexadecimal command, form 1 the decimal one, form 2 a remark in place of a table.
QString TTable2d::KYROTableCmd(int idx, int form) const {
    if (form == 2)
        return QStringLiteral("rem \"not coded yet\"");
    if (form != 0 && form != 1)
        throw E_Tbl2d(QStringLiteral("Unknown Table Type requested for KYROTableCmd()"));
    for (const QString* word : {&TDataChan, &BDataChan, &Tfunction, &Bfunction, &fTRangeCode, &fBRangeCode}) {
        if (!IsHostCommandSafeText(*word))
            throw E_Tbl2d(QStringLiteral("2D table header word may not hold a double quote, a semicolon or a "
                                         "control character"));
        // The reader splits the header at blanks and commas: an empty word
        // or one holding either would shift every field after it.
        if (!IsCommandHeaderWord(*word))
            throw E_Tbl2d(QStringLiteral("2D table header word may not be empty or hold a blank or a comma"));
    }
    CheckCounts(NTvals, NBVals, kCountsOutOfRange);

    // Counting the command word as field 0: index 1, words 2 to 7, counts 8 and 9, '#0' as 10,
    // values from 11 on; ReadCommandHeader reads the same positions.
    const QString header = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 #0")
                               .arg(QString::number(idx), TDataChan, BDataChan, Tfunction, Bfunction, fTRangeCode,
                                    fBRangeCode, QString::number(NTvals), QString::number(NBVals));
    // Values go out as stored, axes still transformed, unlike the file, which writes physical
    // values; the order is temperatures, fields, then the grid row by row.
    std::vector<double> values;
    values.reserve(size_t(NTvals + NBVals + NTvals * NBVals));
    for (int i = 0; i < NTvals; ++i)
        values.push_back(Tvals[i]);
    for (int j = 0; j < NBVals; ++j)
        values.push_back(Bvals[j]);
    for (int i = 0; i < NTvals; ++i)
        for (int j = 0; j < NBVals; ++j)
            values.push_back(ErrTbl[i * kTable2dMaxCount + j]);

    if (form == 0) {
        QString words;
        words.reserve(qsizetype(values.size()) * 8);
        for (double v : values) {
            // Each value becomes the 8 uppercase hex digits of its single-precision bit pattern
            // with no separator: 1.0 gives 3F800000, and a 3 by 3 table needs 15 words, 120
            // digits.
            const float single = float(v);
            platform::CheckFinite(double(single)); // beyond single precision: EOverflow
            words += QStringLiteral("%1").arg(std::bit_cast<quint32>(single), 8, 16, QLatin1Char('0')).toUpper();
        }
        return QStringLiteral("Tbl2dHex ") + header + QLatin1Char(' ') + words + QLatin1Char(';');
    }
    QString text = QStringLiteral("$Table2D ") + header;
    for (double v : values)
        text += QLatin1Char(' ') + FiniteText(v, kCommandFormat);
    return text + QLatin1Char(';');
}

void TTable2d::ReadCommandHeader(const QStringList& fields, const QString& command) {
    // Fields 2 to 7 are words and field 10 is "#0": anything else is a
    // command whose header lost or gained a word, and every value after it
    // would land in the wrong place.
    bool wellFormed = Field(fields, 10) == QLatin1String("#0");
    for (int f = 2; wellFormed && f <= 7; ++f)
        wellFormed = IsCommandHeaderWord(Field(fields, f));
    if (!wellFormed)
        throw E_Tbl2d(QStringLiteral("2D table command header is malformed. <") + command + QLatin1Char('>'));
    TDataChan = Field(fields, 2);
    BDataChan = Field(fields, 3);
    Tfunction = Field(fields, 4);
    Bfunction = Field(fields, 5);
    fTRangeCode = Field(fields, 6);
    fBRangeCode = Field(fields, 7);
    NTvals = platform::ParseInt(Field(fields, 8));
    NBVals = platform::ParseInt(Field(fields, 9));
}

// Normalises the command to a comma list and reads index, header and values by position; counts
// are checked before any value is stored, so the loops stay inside the arrays.
int TTable2d::LoadDecimalCommand(const QString& command) {
    QString text = command;
    const qsizetype end = text.indexOf(QLatin1Char(';'));
    if (end >= 0)
        text.truncate(end);
    // Runs of blanks become one comma; a run that holds a comma stays as it is.
    QString normal;
    for (qsizetype i = 0; i < text.size();) {
        const QChar ch = text[i];
        if (ch != QLatin1Char(' ') && ch != QLatin1Char(',')) {
            normal += ch;
            ++i;
            continue;
        }
        qsizetype j = i;
        bool comma = false;
        while (j < text.size() && (text[j] == QLatin1Char(' ') || text[j] == QLatin1Char(','))) {
            comma = comma || text[j] == QLatin1Char(',');
            ++j;
        }
        // A run at the very end is dropped: '$Table2D 3  TC ' becomes '$Table2D,3,TC'.
        if (j < text.size())
            normal += comma ? text.mid(i, j - i) : QStringLiteral(",");
        i = j;
    }
    const QStringList fields = platform::ReadListText(normal);
    const int idx = platform::ParseInt(Field(fields, 1));
    ReadCommandHeader(fields, command);
    CheckCounts(NTvals, NBVals, kCountsOutOfRange);
    int f = 11;
    for (int i = 0; i < NTvals; ++i)
        Tvals[i] = platform::ParseDoubleDot(Field(fields, f++));
    for (int j = 0; j < NBVals; ++j)
        Bvals[j] = platform::ParseDoubleDot(Field(fields, f++));
    for (int i = 0; i < NTvals; ++i)
        for (int j = 0; j < NBVals; ++j)
            ErrTbl[i * kTable2dMaxCount + j] = platform::ParseDoubleDot(Field(fields, f++));
    return idx;
}

// Reads the header by position, then one word per 8 hex digits from field 11; the word count must
// equal NTvals + NBVals + NTvals * NBVals exactly.
int TTable2d::LoadHexCommand(const QString& command) {
    const bool gas = Table2dBuild() == TTable2dBuild::GasMonitor;
    const QString wrongCount = gas ? QStringLiteral("Error Loading Data From Hex AnsiString")
                                   : QStringLiteral("Error Loading Data From Hex String");
    const QStringList fields = platform::ReadListText(command);
    if (fields.size() < 12)
        throw E_Tbl2d(QStringLiteral("Hex table command is currupt. <") + command + QLatin1Char('>'));
    const int idx = platform::ParseInt(fields[1]);
    ReadCommandHeader(fields, command);

    const QString& hex = fields[11];
    auto isHex = [](QChar ch) {
        return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'));
    };
    // Leading characters that are no uppercase hex digit are skipped.
    qsizetype pos = 0;
    while (pos < hex.size() && !isHex(hex[pos]))
        ++pos;
    std::vector<double> words;
    // Fewer than 8 characters left end the reading without error; inside a word only '0' to '9'
    // and 'A' to 'F' count, so a lowercase digit raises.
    while (hex.size() - pos >= 8) {
        quint32 bits = 0;
        for (int k = 0; k < 8; ++k) {
            const QChar ch = hex[pos + k];
            if (!isHex(ch))
                throw E_Tbl2d(QStringLiteral("Opps on") + hex.mid(pos));
            bits = bits * 16 + quint32(ch <= QLatin1Char('9') ? ch.unicode() - u'0' : ch.unicode() - u'A' + 10);
        }
        if (int(words.size()) >= kMaxHexWords)
            throw E_Tbl2d(QStringLiteral("Please increase this program's storeage"));
        // Each word is the bit pattern of a float; a NaN or infinite pattern raises.
        words.push_back(platform::CheckFinite(double(std::bit_cast<float>(bits))));
        pos += 8;
    }
    // Counts out of range and a word count that does not fit both give the same build-dependent
    // text.
    CheckCounts(NTvals, NBVals, wrongCount);
    if (qsizetype(words.size()) != NTvals + NBVals + NTvals * NBVals)
        throw E_Tbl2d(wrongCount);
    size_t w = 0;
    for (int i = 0; i < NTvals; ++i)
        Tvals[i] = words[w++];
    for (int j = 0; j < NBVals; ++j)
        Bvals[j] = words[w++];
    for (int i = 0; i < NTvals; ++i)
        for (int j = 0; j < NBVals; ++j)
            ErrTbl[i * kTable2dMaxCount + j] = words[w++];
    return idx;
}

// Chooses the loader by the first word including its blank, upper-cased, so '$table2d' is accepted
// as well; the test is by contains, so the word may carry more around the keyword.
int TTable2d::LoadFromKYROCommand(const QString& CommandStr) {
    const qsizetype blank = CommandStr.indexOf(QLatin1Char(' '));
    const QString word = (blank < 0 ? CommandStr : CommandStr.left(blank + 1)).toUpper();
    // A failed read leaves the table as it was.
    TTable2d work(*this);
    int idx;
    if (word.contains(QStringLiteral("$TABLE2D")))
        idx = work.LoadDecimalCommand(CommandStr);
    else if (word.contains(QStringLiteral("TBL2DHEX")))
        idx = work.LoadHexCommand(CommandStr);
    else if (word.contains(QStringLiteral("TBL2DUU")))
        throw E_Tbl2d(QStringLiteral("UU Decoding not done yet!"));
    else if (Table2dBuild() == TTable2dBuild::GasMonitor)
        throw E_Tbl2d(QStringLiteral("Error processing Command AnsiString.  This is not a 2D Table Command."));
    else
        throw E_Tbl2d(QStringLiteral("Error processing Command String.  This is not a 2D Table Command."));
    *this = work;
    return idx;
}
