/*
 * Holds a calibration table of paired X/Y points and converts between the columns. Each column has
 * a pre-function code 0 to 4 that picks a forward and inverse mapping; interpolation,
 * extrapolation and the smoothness check all work on transformed values and map results back. GetY
 * and GetX find the bracketing pair by bisection, then blend two parabolas or fall back to a
 * straight line. Tables are read from and written to a sectioned text file, two INI layouts, a
 * catalog found through the registry, and a compact host string. The readers fill a working copy
 * and assign it only after every step succeeded, so a failing read leaves the table as it was.
 */
#include "hostlink/linearization_table.h"

#include "hostlink/host_command_text.h"
#include "hostlink/reg_expressions.h"
#include "hostlink/table_text_file.h"
#include "platform/checked_math.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/ini_file.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/registry.h"

#include <cmath>
#include <utility>

namespace {

// Forward and inverse mappings for the pre-function codes; the reciprocal is its own inverse, so
// code 1 uses the same function both ways.
double Identity(double v) { return v; }
double Reciprocal(double v) { return platform::CheckedDiv(1.0, v); }
double NaturalLog(double v) { return platform::CheckedLn(v); }
double Exponential(double v) { return platform::CheckedExp(v); }
double SquareRoot(double v) { return platform::CheckedSqrt(v); }
double Square(double v) { return platform::CheckFinite(v * v); }
double DecimalLog(double v) { return platform::CheckedLog10(v); }
double TenToThe(double v) { return platform::CheckedPow(10.0, v); }

struct TPreFunctionPair {
    TLinearizationTable::TPreFunction Forward;
    TLinearizationTable::TPreFunction Inverse;
};

// Indexed by pre-function code; SetPreFunctions rejects codes above 4, so every index stays within
// these five pairs.
constexpr TPreFunctionPair kPreFunctions[5] = {
    {Identity, Identity}, {Reciprocal, Reciprocal}, {NaturalLog, Exponential},
    {SquareRoot, Square}, {DecimalLog, TenToThe},
};

// Table file and host string numbers always carry '.': their items are
// separated by commas, so a regional comma would split every number.
// NaN or an infinity would be written as a word no reader accepts: raise.
QString NumberText(double value) { return platform::FormatGeneralDot(platform::CheckFinite(value)); }

// The pre-function codes of an INI table section; a value that is no
// integer raises rather than silently meaning "no transformation".
int ReadPreFunctionCode(const platform::TIniFile& ini, const QString& section, const QString& key) {
    // A missing key reads as "0", the identity pair.
    return platform::ParseInt(ini.ReadString(section, key, QStringLiteral("0")));
}

// Parses the dot form that NumberText writes, so written tables read back whatever the regional
// settings.
double ReadNumber(const QString& text) { return platform::ParseDoubleDot(text); }

// The three-point parabola through (x[p], y[p]), (x[q], y[q]), (x[r], y[r])
// at u, when it is well conditioned.
bool Parabola(double xp, double yp, double xq, double yq, double xr, double yr, double u, double& value) {
    // Cramer's rule for y = (A u² + B u + C) / D. D vanishes when two abscissae coincide. For
    // (0,0), (1,1), (2,4) the terms give D = -2, A = -2, B = 0 and C = 0, which is y = u².
    const double D = xp * xp * (xq - xr) + xq * xq * (xr - xp) + xr * xr * (xp - xq);
    const double A = yp * (xq - xr) + yq * (xr - xp) + yr * (xp - xq);
    const double B = yp * (xr * xr - xq * xq) + yq * (xp * xp - xr * xr) + yr * (xq * xq - xp * xp);
    const double C = yp * xq * xr * (xq - xr) + yq * xr * xp * (xr - xp) + yr * xp * xq * (xp - xq);
    const double absD = std::fabs(D);
    // Written as a negated test so a NaN term also counts as ill conditioned; the caller then uses
    // the other parabola or the straight line.
    if (!(absD > std::fabs(A) / 1000 && absD > std::fabs(B) / 1000 && absD > std::fabs(C) / 1000))
        return false;
    value = u * (u * A / D + B / D) + C / D;
    return true;
}

const QString kInfoTableID = QStringLiteral("TableID");
const QString kInfoInput = QStringLiteral("Input_Data_Interpolation");
const QString kInfoOutput = QStringLiteral("Output_Data_Interpolation");
// The calibration date the calibration store keeps with a table.
const QString kInfoCalDate = QStringLiteral("Cal_Date");

// A date the file carries, in the one form every lab reads alike; a text that
// is no date stays as it was, for the reader that needs it to say so.
QString IsoDateOrAsWritten(const QString& text) {
    // TryParseFileDate gives an empty optional for text it cannot read as a date.
    const auto date = platform::TryParseFileDate(text);
    return date ? date->toString(Qt::ISODate) : text;
}

} // namespace

// Messages for the codes CheckTableForSmoothnes produces; point is the interior index it was
// checking. Any other code gives an empty string.
QString TableValidationText(int code, int point) {
    const QString p = QString::number(point);
    switch (code) {
    case 0: return QStringLiteral("Table validates OK");
    case 1: return QStringLiteral("Table Invalid: Too many points");
    case 2: return QStringLiteral("Table Invalid: Not enough points");
    case 3: return QStringLiteral("Table Invalid: Table not monotonic near point ") + p;
    case 4: return QStringLiteral("Table Invalid: Table kinked near point ") + p;
    case 5: return QStringLiteral("Table Invalid: Table flat near point ") + p;
    case 6:
        return QStringLiteral("Table Invalid: Math or other error near point ") + p +
               QStringLiteral(".  (Interpolation function may be invalid.)");
    default: return QString();
    }
}

// Size only preallocates zeroed storage; all four mappings start as identity.
TLinearizationTable::TLinearizationTable(int Size)
    : m_pf_x(Identity), m_pf_y(Identity), m_pfi_x(Identity), m_pfi_y(Identity) {
    if (Size > 0) {
        X.assign(size_t(Size), 0.0);
        Y.assign(size_t(Size), 0.0);
    }
}

// Only the point count is reset; storage, INFO lines, the table ID and the pre-functions stay.
void TLinearizationTable::Clear() { TableSize = 0; }

void TLinearizationTable::SetPreFunctions(int pfx, int pfy) {
    // Only the low byte is kept, so 257 acts as 1 and -1 becomes 255, which is rejected. X is
    // switched before Y is checked, which is why the readers call this on their working copy.
    PreFuncX = quint8(pfx & 0xFF);
    if (PreFuncX > 4)
        throw ELinearizationTableError(QStringLiteral("X Prefunction code out of range: %1").arg(PreFuncX));
    m_pf_x = kPreFunctions[PreFuncX].Forward;
    m_pfi_x = kPreFunctions[PreFuncX].Inverse;
    PreFuncY = quint8(pfy & 0xFF);
    if (PreFuncY > 4)
        throw ELinearizationTableError(QStringLiteral("Y Prefunction code out of range: %1").arg(PreFuncY));
    m_pf_y = kPreFunctions[PreFuncY].Forward;
    m_pfi_y = kPreFunctions[PreFuncY].Inverse;
}

// A is the column searched and B the column returned. With no points, or storage shorter than the
// count, the argument comes back unchanged. Outside the table the nearest end value of B is
// returned, with no extrapolation. A table whose first and last A values are equal skips this
// clamping.
double TLinearizationTable::Interpolate(const std::vector<double>& A, const std::vector<double>& B, TPreFunction pfA,
                                        TPreFunction pfB, TPreFunction pfiB, double a) const {
    const int n = TableSize;
    if (n <= 0 || A.size() < size_t(n) || B.size() < size_t(n))
        return a;
    if (std::isnan(a))
        throw EInvalidOp(QStringLiteral("Invalid floating point operation"));

    if (A[0] < A[n - 1]) {
        if (a <= A[0])
            return B[0];
        if (a >= A[n - 1])
            return B[n - 1];
    } else if (A[0] > A[n - 1]) {
        if (a >= A[0])
            return B[0];
        if (a <= A[n - 1])
            return B[n - 1];
    }

    // lo starts at the index holding the smaller end value and hi at the larger, so A[lo] < a <
    // A[hi] holds for either direction. For A = {1, 2, 4, 8} and a = 3 the search moves lo to 1,
    // then hi to 2. An exact hit collapses both to that index.
    int lo = A[0] < A[n - 1] ? 0 : n - 1;
    int hi = A[0] < A[n - 1] ? n - 1 : 0;
    while (std::abs(lo - hi) > 1) {
        const int mid = (lo + hi) / 2;
        if (a < A[mid])
            hi = mid;
        else if (a > A[mid])
            lo = mid;
        else
            lo = hi = mid;
    }
    if (lo == hi)
        return B[lo];

    const int h = lo;
    const int g = hi;
    // o is the point beyond h and m the point beyond g, in the search direction. At a table end
    // the index falls back to h or g, which turns off that parabola. For h = 1, g = 2 in four
    // points, o = 0 and m = 3.
    const int step = g > h ? 1 : -1;
    int o = h - step;
    if (o < 0 || o >= n)
        o = h;
    int m = g + step;
    if (m < 0 || m >= n)
        m = g;

    // All arithmetic from here is in transformed space: pfA for the searched column, pfB for the
    // result column.
    const double u = pfA(a);
    const double xh = pfA(A[h]), xg = pfA(A[g]);
    const double yh = pfB(B[h]), yg = pfB(B[g]);
    // The straight-line value, always available as the fallback. CheckedDiv covers two bracketing
    // values that transform to the same number.
    const double L = platform::CheckedDiv((yg - yh) * (u - xh), xg - xh) + yh;

    double H = L, I = L;
    bool haveH = false, haveI = false;
    // PiceWiseLinear turns off both parabolas, leaving only the straight line.
    if (!PiceWiseLinear && m != g)
        haveH = Parabola(xh, yh, xg, yg, pfA(A[m]), pfB(B[m]), u, H);
    if (!PiceWiseLinear && o != h)
        haveI = Parabola(xh, yh, xg, yg, pfA(A[o]), pfB(B[o]), u, I);

    double result;
    // Weights run linearly across the interval: at u = xh the result is I, at u = xg it is H, and
    // midway it is (H + I) / 2, so the curve has no jump where the bracketing pair changes.
    if (haveH && haveI)
        result = ((xh - u) * H + (u - xg) * I) / (xh - xg);
    else if (haveH)
        result = H;
    else if (haveI)
        result = I;
    else
        result = L;
    // The result is mapped back through the inverse of the result column's pre-function.
    return pfiB(platform::CheckFinite(result));
}

// Searches X and returns Y.
double TLinearizationTable::GetY(double xVal) const { return Interpolate(X, Y, m_pf_x, m_pf_y, m_pfi_y, xVal); }

// The same routine with the columns swapped: searches Y and returns X.
double TLinearizationTable::GetX(double yVal) const { return Interpolate(Y, X, m_pf_y, m_pf_x, m_pfi_x, yVal); }

// Storage grows to 2n+1 when full, so sizes run 1, 3, 7. A table with fewer than two points gets
// the new point appended.
void TLinearizationTable::AddPointToTable(double NewX, double NewY) {
    if (size_t(TableSize) >= X.size() || size_t(TableSize) >= Y.size()) {
        const size_t grown = size_t(2 * TableSize + 1);
        X.resize(std::max(grown, X.size()));
        Y.resize(std::max(grown, Y.size()));
    }
    const int n = TableSize;
    int at = n;
    if (n >= 2) {
        // The order is taken from the first and last X; equal ends count as rising. A value equal
        // to existing ones goes before them, a value at or past the last end is appended, and a
        // value at or before the first goes to index 0.
        if (X[0] <= X[n - 1]) {
            if (NewX <= X[0]) {
                at = 0;
            } else if (NewX < X[n - 1]) {
                at = 0;
                while (at < n && X[at] < NewX)
                    ++at;
            }
        } else {
            if (NewX >= X[0]) {
                at = 0;
            } else if (NewX > X[n - 1]) {
                at = 0;
                while (at < n && X[at] > NewX)
                    ++at;
            }
        }
    }
    // Shifts the tail up one place to open the slot; the growth above guarantees X[n] and Y[n]
    // exist.
    for (int k = n; k > at; --k) {
        X[k] = X[k - 1];
        Y[k] = Y[k - 1];
    }
    X[at] = NewX;
    Y[at] = NewY;
    ++TableSize;
}

// Adds points beyond one end by repeating the end step in transformed space until target is
// covered. Nothing is added with fewer than two points or when the target is already inside the
// table.
void TLinearizationTable::Extrapolate(bool byY, double target) {
    const int n = TableSize;
    if (n < 2 || X.size() < size_t(n) || Y.size() < size_t(n))
        return;
    const std::vector<double>& A = byY ? Y : X;
    const TPreFunction pfA = byY ? m_pf_y : m_pf_x;
    if (std::isnan(target))
        throw EInvalidOp(QStringLiteral("Invalid floating point operation"));

    bool atEnd;
    if (!byY) {
        // For X, a target within A[0]*0.0001 of the first value or A[n-1]*0.0001 of the last
        // counts as already reached.
        if (A[0] * 0.0001 > std::fabs(target - A[0]) || A[n - 1] * 0.0001 > std::fabs(target - A[n - 1]))
            return;
        if ((target >= A[0] && target <= A[n - 1]) || (target <= A[0] && target >= A[n - 1]))
            return;
        // atEnd is true when the target lies past the last point, either rising past A[n-1] or
        // falling below it.
        atEnd = A[0] < A[n - 1] ? target > A[n - 1] : target < A[n - 1];
    } else {
        // Exactly at the first value there is nothing to add.
        if (target == A[0])
            return;
        if ((target > A[0] && target < A[n - 1]) || (target < A[0] && target > A[n - 1]))
            return;
        const bool beyondFirst = A[0] <= A[n - 1] ? target < A[0] : target > A[0];
        atEnd = !beyondFirst;
    }

    const int e = atEnd ? n - 1 : 0;
    const int d = atEnd ? n - 2 : 1;
    // r counts end steps from the end to the target; it is negative because A[d] lies inward. With
    // ends 8 and 10 and target 15 (identity), r = -2.5, steps = floor(|-2.5+0.5|) + 1 = 3, and the
    // added points 12, 14 and 16 cover 15.
    const double r = platform::CheckedDiv(pfA(target) - pfA(A[e]), pfA(A[d]) - pfA(A[e]));
    const double steps = std::floor(std::fabs(r + 0.5)) + 1;
    // The negated test also raises when steps is NaN.
    if (!(steps <= kMaxExtrapolationPoints))
        throw ELinearizationTableError(
            QStringLiteral("Extrapolation target too far beyond the table (more than %1 points needed)")
                .arg(kMaxExtrapolationPoints));
    const int count = int(steps);

    // Work in transformed space; the table changes only when all of it succeeded.
    std::vector<double> wx(size_t(n + count)), wy(size_t(n + count));
    // Extending before the first point leaves count free slots at the front of the new arrays.
    const int shift = atEnd ? 0 : count;
    for (int k = 0; k < n; ++k) {
        wx[size_t(k + shift)] = m_pf_x(X[size_t(k)]);
        wy[size_t(k + shift)] = m_pf_y(Y[size_t(k)]);
    }
    if (atEnd) {
        for (int k = n; k < n + count; ++k) {
            // Each new pair repeats the last step of both columns: from 8 and 10 come 12, 14 and
            // 16.
            wx[k] = 2 * wx[k - 1] - wx[k - 2];
            wy[k] = 2 * wy[k - 1] - wy[k - 2];
        }
    } else {
        for (int k = count - 1; k >= 0; --k) {
            wx[k] = 2 * wx[k + 1] - wx[k + 2];
            wy[k] = 2 * wy[k + 1] - wy[k + 2];
        }
    }
    for (int k = 0; k < n + count; ++k) {
        // Everything is mapped back before assignment; a CheckFinite failure here raises with the
        // table untouched.
        wx[k] = m_pfi_x(platform::CheckFinite(wx[k]));
        wy[k] = m_pfi_y(platform::CheckFinite(wy[k]));
    }
    X = std::move(wx);
    Y = std::move(wy);
    TableSize = n + count;
}

void TLinearizationTable::ExtrapolateToX(double xVal) { Extrapolate(false, xVal); }

void TLinearizationTable::ExtrapolateToY(double yVal) { Extrapolate(true, yVal); }

// Needs 3 to 80 points. At each interior point of each transformed column, s1 is half the central
// difference and s2 half the second difference. Equal neighbours give "flat", steps of different
// sign or a zero step give "not monotonic", and |s1| <= 2|s2| gives "kinked", which for rising
// steps means one step is three or more times the other (1 then 3 fails, 1 then 2.9 passes).
bool TLinearizationTable::CheckTableForSmoothnes(QString& error_string) const {
    const int n = TableSize;
    if (n <= 2) {
        error_string = TableValidationText(2, 0);
        return false;
    }
    if (n > 80) {
        error_string = TableValidationText(1, 0);
        return false;
    }
    for (int column = 0; column < 2; ++column) {
        const std::vector<double>& v = column == 0 ? X : Y;
        const TPreFunction f = column == 0 ? m_pf_x : m_pf_y;
        // k is declared outside the try so the catch can report the point where the math error
        // happened.
        int k = 0;
        try {
            for (k = 1; k <= n - 2; ++k) {
                const double fm = f(v[k - 1]), f0 = f(v[k]), fp = f(v[k + 1]);
                const double s1 = platform::CheckFinite((fp - fm) / 2);
                const double s2 = platform::CheckFinite((fp + fm - 2 * f0) / 2);
                int code = 0;
                if (s1 == 0)
                    code = 5;
                else if (platform::CheckFinite((f0 - fm) * (fp - f0)) <= 0)
                    code = 3;
                else if (platform::CheckFinite((s1 - 2 * s2) * (s1 + 2 * s2)) <= 0)
                    code = 4;
                if (code != 0) {
                    error_string = TableValidationText(code, k);
                    return false;
                }
            }
        } catch (const EMathError&) {
            error_string = TableValidationText(6, k);
            return false;
        }
    }
    return true;
}

// The ID changes only when the text passes IsHostCommandSafeText; otherwise this raises and the
// old ID stays.
void TLinearizationTable::SetTableIDChecked(const QString& id) {
    if (!IsHostCommandSafeText(id))
        throw ELinearizationTableError(
            QStringLiteral("TableID may not hold a double quote, a semicolon or a control character"));
    m_TableID = id;
}

void TLinearizationTable::GenerateTableID(const QString& PrefixTxt) {
    const QDateTime now = platform::Clock().Now();
    const qint64 stamp = now.toString(QStringLiteral("MMddHHmmss")).toLongLong();
    // Month through second digits, read as one decimal number, are written in upper-case
    // hexadecimal. The largest such stamp still fits in eight hex digits, so the zero padding
    // makes every stamp exactly eight digits after the prefix.
    SetTableIDChecked(PrefixTxt + QStringLiteral("%1").arg(stamp, 8, 16, QLatin1Char('0')).toUpper());
}

// ---- INFO lines ----

void TLinearizationTable::AddINFOLine(const QString& line) {
    // The line arrives without its "INFO," prefix. The pattern takes a leading word and colon,
    // leading blanks included; a line without one is kept raw with the prefix restored.
    int position = 0;
    const QString match = RegExpSearch(QStringLiteral("^[ ]*[A-Za-z0-9_]+:"), line, position);
    if (match.isEmpty()) {
        m_INFOLines << QStringLiteral("INFO,") + line;
        return;
    }
    const QString name = match.trimmed();
    const QString rest = line.mid(match.size());
    // TableID and the two interpolation codes go into their fields, not the stored list; rest is
    // the text after the colon, untrimmed. A non-integer code raises in ParseInt.
    if (name == kInfoTableID + QLatin1Char(':'))
        SetTableIDChecked(rest);
    else if (name == kInfoInput + QLatin1Char(':'))
        SetPreFunctions(platform::ParseInt(rest), PreFuncY);
    else if (name == kInfoOutput + QLatin1Char(':'))
        SetPreFunctions(PreFuncX, platform::ParseInt(rest));
    else {
        // Other names are stored as name=value with the colon removed; a Cal_Date value (any
        // letter case) is rewritten in ISO form when it parses as a date.
        const QString entry = name.left(name.size() - 1).trimmed();
        const bool calDate = entry.compare(kInfoCalDate, Qt::CaseInsensitive) == 0;
        m_INFOLines << entry + QLatin1Char('=') + (calDate ? IsoDateOrAsWritten(rest) : rest);
    }
}

// The three field-backed lines come before the stored ones.
int TLinearizationTable::GetNumINFOLines() const { return int(m_INFOLines.size()) + 3; }

namespace {

// The value of the first name=value entry with that name (any letter case).
bool FindInfoValue(const QStringList& entries, const QString& name, QString& value) {
    // Raw "INFO," lines have no name and are skipped. With duplicate names only the first entry is
    // ever found.
    for (const QString& entry : entries) {
        if (entry.startsWith(QStringLiteral("INFO,")))
            continue;
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq >= 0 && entry.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            value = entry.mid(eq + 1);
            return true;
        }
    }
    return false;
}

} // namespace

QString TLinearizationTable::GetINFOLine(int LineNumber) const {
    switch (LineNumber) {
    case 0: return QStringLiteral("INFO,TableID:") + m_TableID;
    case 1: return QStringLiteral("INFO,Input_Data_Interpolation:") + QString::number(PreFuncX);
    case 2: return QStringLiteral("INFO,Output_Data_Interpolation:") + QString::number(PreFuncY);
    default: break;
    }
    if (LineNumber < 3 || LineNumber >= GetNumINFOLines())
        return QString();
    // For a name=value entry the value comes from the first entry with that name, so duplicates
    // all print the first value.
    const QString& entry = m_INFOLines[LineNumber - 3];
    if (entry.startsWith(QStringLiteral("INFO,")))
        return entry;
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    const QString name = entry.left(eq);
    QString value;
    FindInfoValue(m_INFOLines, name, value);
    return QStringLiteral("INFO,") + name + QLatin1Char(':') + value;
}

// The three field-backed names match exactly; stored names match in any letter case. An unknown
// name gives an empty string.
QString TLinearizationTable::GetINFOValue(const QString& Name) const {
    if (Name == kInfoTableID)
        return m_TableID;
    if (Name == kInfoInput)
        return QString::number(PreFuncX);
    if (Name == kInfoOutput)
        return QString::number(PreFuncY);
    QString value;
    FindInfoValue(m_INFOLines, Name, value);
    return value;
}

void TLinearizationTable::DeleteINFOLine(int /*LineNumber*/) {
    // Stored INFO lines are never removed: the table file keeps its history.
}

// ---- table file ----

void TLinearizationTable::WriteToStringList(QStringList& strl) const {
    // Lines are appended to strl, not written over it.
    strl << QStringLiteral("[Header]") << QStringLiteral("; Calibration table: INFO lines, then the points in [Data]")
         << QStringLiteral("TITLE, KYRO calibration table file");
    QString date = m_Date, time = m_Time;
    // When either the stored date or time is empty, both come from the current time.
    if (date.isEmpty() || time.isEmpty()) {
        const platform::TDateTime now = platform::Now();
        date = platform::FormatIsoDate(now);
        time = platform::FormatLongTime(now);
    }
    strl << QStringLiteral("FILEOPENTIME,") + date + QLatin1Char(',') + time;
    for (int k = 0; k < GetNumINFOLines(); ++k)
        strl << GetINFOLine(k);
    strl << QStringLiteral("[Data]") << QStringLiteral("Resistance (Ohms), Temperature (K)");
    // Rows use NumberText, which raises on a non-finite value, and only the first TableSize points
    // are written.
    for (int k = 0; k < TableSize; ++k)
        strl << NumberText(X[k]) + QLatin1Char(',') + NumberText(Y[k]);
}

void TLinearizationTable::WriteToFile(const QString& FileName) const {
    QStringList lines;
    WriteToStringList(lines);
    WriteTableTextFile(FileName, lines);
}

void TLinearizationTable::ReadLines(const QStringList& lines, const QString& headerError) {
    if (lines.isEmpty() && headerError.isEmpty())
        throw ELinearizationTableError(QStringLiteral("Empty file"));
    // The first line must be exactly "[Header]". An empty list raises headerError when one was
    // given, otherwise "Empty file".
    if (lines.isEmpty() || lines[0] != QStringLiteral("[Header]"))
        throw ELinearizationTableError(headerError.isEmpty() ? QStringLiteral("Missing header") : headerError);

    // A bad line leaves the table as it was.
    TLinearizationTable work(*this);
    qsizetype k = 1;
    // Header lines other than INFO and FILEOPENTIME (the title, comments) are ignored.
    for (; k < lines.size() && lines[k] != QStringLiteral("[Data]"); ++k) {
        const QString& line = lines[k];
        if (line.startsWith(QStringLiteral("INFO,"))) {
            work.AddINFOLine(line.mid(5));
        } else if (line.startsWith(QStringLiteral("FILEOPENTIME,"))) {
            const QStringList fields = platform::ReadListText(line);
            if (fields.size() > 2) {
                // A date written with blanks (the C locale's "14 Dec 2026") spans three fields.
                qsizetype time = 2;
                QString date = fields[1];
                // Only tried with at least five fields and a second field that is no date on its
                // own.
                if (fields.size() > 4 && !platform::TryParseFileDate(date)) {
                    const QString spaced = fields.mid(1, 3).join(QLatin1Char(' '));
                    if (platform::TryParseFileDate(spaced)) {
                        date = spaced;
                        time = 4;
                    }
                }
                work.m_Date = IsoDateOrAsWritten(date);
                work.m_Time = fields[time];
            }
        }
    }
    // When no "[Data]" line exists, k passes the end and the table reads with zero points; the
    // title line is skipped without checking its text.
    k += 2; // "[Data]" and the column titles
    int points = 0;
    for (; k < lines.size(); ++k) {
        const QStringList fields = platform::ReadListText(lines[k]);
        // Rows that do not split into exactly two fields, such as blank lines, are skipped; a
        // two-field row with a bad number raises.
        if (fields.size() != 2)
            continue;
        const double x = ReadNumber(fields[0]);
        const double y = ReadNumber(fields[1]);
        if (size_t(points) >= work.X.size() || size_t(points) >= work.Y.size()) {
            // Storage grows to 2 × current + 2, so sizes run 2, 6, 14.
            const size_t grown = 2 * std::max(work.X.size(), work.Y.size()) + 2;
            work.X.resize(grown);
            work.Y.resize(grown);
        }
        work.X[points] = x;
        work.Y[points] = y;
        ++points;
    }
    work.TableSize = points;
    *this = std::move(work);
}

// No header error text is given, so an empty list raises "Empty file".
void TLinearizationTable::ReadFromStringList(const QStringList& strl) { ReadLines(strl, QString()); }

void TLinearizationTable::ReadFromFile(const QString& FileName) {
    // A missing header here names the file in the error.
    ReadLines(ReadTableTextFile(FileName), QStringLiteral("%1 file missing [Header]").arg(FileName));
}

// ---- INI layouts ----

void TLinearizationTable::ReadFromFile(const QString& FileName, const QString& section, const QString& XLabel,
                                       const QString& YLabel) {
    // This layout keeps X and Y as two list-valued keys of one section; both keys must exist and
    // give equally long lists of at least two entries.
    const platform::TIniFile ini(FileName);
    TLinearizationTable work(*this);
    const int yCode = ReadPreFunctionCode(ini, section, QStringLiteral("YPreFunction"));
    const int xCode = ReadPreFunctionCode(ini, section, QStringLiteral("XPreFunction"));
    work.SetPreFunctions(xCode, yCode);
    if (!ini.ValueExists(section, XLabel) || !ini.ValueExists(section, YLabel))
        throw ELinearizationTableError(QStringLiteral("No data for table ") + section);
    const QStringList xs = platform::ReadListText(ini.ReadString(section, XLabel, QString()));
    const QStringList ys = platform::ReadListText(ini.ReadString(section, YLabel, QString()));
    if (xs.size() != ys.size() || xs.size() < 2)
        throw ELinearizationTableError(QStringLiteral("Wrong number of entries in table ") + section);
    work.X.assign(size_t(xs.size()), 0.0);
    work.Y.assign(size_t(ys.size()), 0.0);
    for (qsizetype i = 0; i < xs.size(); ++i) {
        work.X[i] = ReadNumber(xs[i]);
        work.Y[i] = ReadNumber(ys[i]);
    }
    work.TableSize = int(xs.size());
    *this = std::move(work);
}

// This layout keeps alternating x,y values under one key. Text from the first ';' is cut as a
// comment. Three entries pass the check but give one point, since AssignPoints drops an odd last
// entry.
void TLinearizationTable::ReadFromFileXY(const QString& FileName, const QString& section, const QString& XYLabel) {
    const platform::TIniFile ini(FileName);
    TLinearizationTable work(*this);
    const int yCode = ReadPreFunctionCode(ini, section, QStringLiteral("YPreFunction"));
    const int xCode = ReadPreFunctionCode(ini, section, QStringLiteral("XPreFunction"));
    work.SetPreFunctions(xCode, yCode);
    if (!ini.ValueExists(section, XYLabel))
        throw EConvertError(QStringLiteral("Error reading table %1 \"%2\" label missing").arg(section, XYLabel));
    QString value = ini.ReadString(section, XYLabel, QString());
    const qsizetype comment = value.indexOf(QLatin1Char(';'));
    if (comment >= 0)
        value.truncate(comment);
    const QStringList entries = platform::ReadListText(value);
    if (entries.size() < 3)
        throw EConvertError(QStringLiteral("Error reading table %1: not enough entries").arg(section));
    work.AssignPoints(entries);
    *this = std::move(work);
}

// ---- catalog ----

QString TLinearizationTable::GetTableFileNameFromCat(const QString& TableID, const QString& CatalogFile) {
    // An unreadable catalog means "not found", not an error.
    QStringList lines;
    try {
        lines = ReadTableTextFile(CatalogFile);
    } catch (const Exception&) {
        return QString();
    }
    // On each line only the first field after the first that contains "TableID" is examined. If it
    // also contains the wanted ID anywhere in its text, the next field is the file name; otherwise
    // the rest of that line is skipped.
    for (const QString& line : lines) {
        const QStringList fields = platform::ReadListText(line);
        for (qsizetype i = 1; i < fields.size(); ++i) {
            if (!fields[i].contains(kInfoTableID))
                continue;
            // An empty identifier names no table (it is part of every text).
            if (!TableID.isEmpty() && fields[i].contains(TableID))
                return i + 1 < fields.size() ? fields[i + 1] : QString();
            break;
        }
    }
    return QString();
}

// A missing registry key or catalog entry returns quietly with the table unchanged. A found file
// must carry exactly the requested TableID, or it raises and the table stays as it was.
void TLinearizationTable::LoadCatTable(const QString& TableID) {
    platform::TRegistry registry(platform::RegHive::CurrentUser);
    if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Veltrane\\DataRedirect")))
        return;
    const QString catalog = registry.ReadString(QStringLiteral("CatalogPath"));
    const QString fileName = GetTableFileNameFromCat(TableID, catalog);
    if (fileName.isEmpty())
        return;
    TLinearizationTable work(*this);
    work.ReadFromFile(fileName);
    if (work.m_TableID != TableID)
        throw ELinearizationTableError(
            QStringLiteral("TableID mismatch in file %1, expected %2, got %3").arg(fileName, TableID, work.m_TableID));
    *this = std::move(work);
}

// ---- host table string ----

QString TLinearizationTable::TableToString() const {
    // An empty table gives an empty string; otherwise the form is " px py #0 x1,y1,x2,y2,...;"
    // with dot-decimal numbers.
    if (TableSize <= 0)
        return QString();
    QString points;
    for (int k = 0; k < TableSize; ++k) {
        if (k > 0)
            points += QLatin1Char(',');
        points += NumberText(X[k]) + QLatin1Char(',') + NumberText(Y[k]);
    }
    return QStringLiteral(" %1 %2 #0 ").arg(PreFuncX).arg(PreFuncY) + points + QLatin1Char(';');
}

// Pairs x,y from a list text; an odd last entry is ignored.
void TLinearizationTable::AssignPoints(const QStringList& entries) {
    // Storage is sized to exactly the number of pairs.
    const int points = int(entries.size() / 2);
    X.assign(size_t(points), 0.0);
    Y.assign(size_t(points), 0.0);
    for (int i = 0; i < points; ++i) {
        X[i] = ReadNumber(entries[2 * i]);
        Y[i] = ReadNumber(entries[2 * i + 1]);
    }
    TableSize = points;
}

// Undoes TableToString: " #0 " becomes a comma and ';' is dropped, so the list holds one leading
// entry, the two codes, then the points.
void TLinearizationTable::StringToTable(const QString& str) {
    QString text = str;
    const qsizetype mark = text.indexOf(QStringLiteral(" #0 "));
    if (mark >= 0)
        text.replace(mark, 4, QStringLiteral(","));
    text.remove(QLatin1Char(';'));
    QStringList entries = platform::ReadListText(text);
    if (entries.size() < 4)
        throw EConvertError(QStringLiteral("Not enough entries in table"));
    TLinearizationTable work(*this);
    work.SetPreFunctions(platform::ParseInt(entries[1]), platform::ParseInt(entries[2]));
    // After dropping the leading entry and the two codes, at least four entries, two points, must
    // remain.
    entries.erase(entries.begin(), entries.begin() + 3);
    if (entries.size() < 4)
        throw EConvertError(QStringLiteral("Not enough entries in table"));
    work.AssignPoints(entries);
    *this = std::move(work);
}
