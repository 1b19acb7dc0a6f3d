// One-dimensional table files and the host table string: any input is read
// or refused with the table's error; a table read writes out and reads back
// as the same table (its numbers to 15 significant digits), in both text
// forms; and it evaluates as the interpolation promises: a stored X answers
// its stored Y, an X beyond an end answers that end's Y, and linear
// interpolation stays between the neighbouring Y values. A pre-function
// outside its domain raises a floating-point error, nothing else.

#include "fuzz/fuzz_support.h"
#include "hostlink/linearization_table.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// A number as the table's text forms write and read it: 15 significant digits.
double Rounded(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.14e", value);
    const double back = std::strtod(text, nullptr);
    return std::isinf(back) ? std::copysign(std::numeric_limits<double>::max(), back) : back;
}

bool SameRoundedPoints(const TLinearizationTable& table, const TLinearizationTable& back) {
    if (back.TableSize != table.TableSize)
        return false;
    for (int i = 0; i < table.TableSize; ++i)
        if (back.X[i] != Rounded(table.X[i]) || back.Y[i] != Rounded(table.Y[i]))
            return false;
    return true;
}

// A stamp the file line carries as one list item.
bool PlainItem(const QString& text) {
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.unicode() <= 32 || c == QLatin1Char(',') || c == QLatin1Char('"'); });
}

void WritesAndReadsBack(const TLinearizationTable& table) {
    QStringList lines;
    table.WriteToStringList(lines);
    TLinearizationTable back;
    back.ReadFromStringList(lines);
    FUZZ_CHECK(SameRoundedPoints(table, back));
    FUZZ_CHECK(back.PreFuncX == table.PreFuncX && back.PreFuncY == table.PreFuncY);
    FUZZ_CHECK(back.TableID() == table.TableID());
    FUZZ_CHECK(back.GetNumINFOLines() == table.GetNumINFOLines());
    for (int i = 0; i < table.GetNumINFOLines(); ++i)
        FUZZ_CHECK(back.GetINFOLine(i) == table.GetINFOLine(i));
    if (!table.DateStamp().isEmpty() && !table.TimeStamp().isEmpty() && PlainItem(table.DateStamp()) &&
        PlainItem(table.TimeStamp()))
        FUZZ_CHECK(back.DateStamp() == table.DateStamp() && back.TimeStamp() == table.TimeStamp());

    // The host string, with the channel in front as the host gives it back.
    const QString host = table.TableToString();
    FUZZ_CHECK(host.isEmpty() == (table.TableSize == 0));
    TLinearizationTable fromHost;
    try {
        fromHost.StringToTable(QStringLiteral("3") + host);
    } catch (const EConvertError& e) {
        FUZZ_CHECK(table.TableSize < 2 && e.Message() == QLatin1String("Not enough entries in table"));
        return;
    }
    FUZZ_CHECK(SameRoundedPoints(table, fromHost));
    FUZZ_CHECK(fromHost.PreFuncX == table.PreFuncX && fromHost.PreFuncY == table.PreFuncY);
}

bool StrictlyMonotonic(const std::vector<double>& v, int n) {
    bool up = true, down = true;
    for (int i = 1; i < n; ++i) {
        up = up && v[i - 1] < v[i];
        down = down && v[i - 1] > v[i];
    }
    return up || down;
}

// The pre-function keeps its order between these values (the codes other
// than 0 only on positive values).
bool OrderKept(quint8 code, double a, double b) { return code == 0 || (a > 0 && b > 0); }

// One column's lookup: get(v) answers the other column (GetY, or GetX with the roles exchanged).
template <class Get>
void Evaluates(const TLinearizationTable& table, const std::vector<double>& in, const std::vector<double>& out,
               quint8 inCode, quint8 outCode, Get get) {
    const int n = table.TableSize;
    if (n == 0 || !StrictlyMonotonic(in, n))
        return;
    // Stored points and the ends are answered without any arithmetic.
    for (int i = 0; i < n; ++i)
        FUZZ_CHECK(get(table, in[i]) == out[i]);
    const bool ascending = in[0] <= in[n - 1];
    const double below = std::nextafter(ascending ? in[0] : in[n - 1], -std::numeric_limits<double>::infinity());
    const double above = std::nextafter(ascending ? in[n - 1] : in[0], std::numeric_limits<double>::infinity());
    FUZZ_CHECK(get(table, below) == (ascending ? out[0] : out[n - 1]));
    FUZZ_CHECK(get(table, above) == (ascending ? out[n - 1] : out[0]));

    // Between two points, linear interpolation stays between their values
    // (where both pre-functions keep the order); a curve may raise a
    // floating-point error where a pre-function leaves its domain.
    TLinearizationTable linear = table;
    linear.SetIsPiceWiseLinear(true);
    for (int i = 0; i + 1 < n && i < 40; ++i) {
        const double mid = in[i] + (in[i + 1] - in[i]) / 2;
        if (!std::isfinite(mid) || mid == in[i] || mid == in[i + 1])
            continue;
        for (const TLinearizationTable* t : {&table, static_cast<const TLinearizationTable*>(&linear)}) {
            double value = 0;
            try {
                value = get(*t, mid);
            } catch (const EMathError&) {
                continue;
            }
            if (t != &linear || !OrderKept(inCode, in[i], in[i + 1]) || !OrderKept(outCode, out[i], out[i + 1]))
                continue;
            const double lo = std::min(out[i], out[i + 1]), hi = std::max(out[i], out[i + 1]);
            const double slack = (std::fabs(lo) + std::fabs(hi)) * 1e-9;
            FUZZ_CHECK(std::isnan(value) || (value >= lo - slack && value <= hi + slack));
        }
    }
}

bool Finite(const TLinearizationTable& table) {
    for (int i = 0; i < table.TableSize; ++i)
        if (!std::isfinite(table.X[i]) || !std::isfinite(table.Y[i]))
            return false;
    return true;
}

void Check(const TLinearizationTable& table) {
    WritesAndReadsBack(table);
    if (!Finite(table))
        return;
    Evaluates(table, table.X, table.Y, table.PreFuncX, table.PreFuncY,
              [](const TLinearizationTable& t, double v) { return t.GetY(v); });
    Evaluates(table, table.Y, table.X, table.PreFuncY, table.PreFuncX,
              [](const TLinearizationTable& t, double v) { return t.GetX(v); });
    QString error;
    (void)table.CheckTableForSmoothnes(error);
}

// Checks the table when the reader takes the input.
template <class Read>
void ReadAndCheck(Read read) {
    TLinearizationTable table;
    try {
        read(table);
    } catch (const Exception&) {
        return;
    }
    Check(table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadAndCheck([&](TLinearizationTable& t) { t.ReadFromStringList(fuzz_support::Lines(data, size)); });
    ReadAndCheck([&](TLinearizationTable& t) { t.StringToTable(fuzz_support::Latin1(data, size)); });
    return 0;
}
