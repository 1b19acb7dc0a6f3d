// Cost of one interpolation call of the calibration tables.
#include "hostlink/linearization_table.h"
#include "hostlink/table_2d.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

// A thermometer-like curve: resistance falling with temperature, 80 points.
TLinearizationTable MakeCurve(int pfx, int pfy) {
    // kelvin runs from 0.3 up to 0.3 × 1.08^79, about 131. X = 1000/sqrt(kelvin) then falls from
    // about 1826 to about 87, so X falls as the index rises.
    TLinearizationTable t;
    t.SetPreFunctions(pfx, pfy);
    for (int k = 0; k < 80; ++k) {
        const double kelvin = 0.3 * std::pow(1.08, k);
        t.AddPointToTable(1000.0 / std::sqrt(kelvin), kelvin);
    }
    return t;
}

void BM_TableGetY(benchmark::State& state) {
    const TLinearizationTable t = MakeCurve(int(state.range(0)), int(state.range(0)));
    // X falls with the index, so its lowest value is the last entry and its highest the first.
    const double lo = t.X[t.TableSize - 1], hi = t.X[0];
    double x = lo;
    // The sweep crosses the range in 997 steps, then wraps to the low end.
    const double step = (hi - lo) / 997;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.GetY(x));
        x += step;
        if (x >= hi)
            x = lo;
    }
}
BENCHMARK(BM_TableGetY)->Arg(0)->Arg(2);

void BM_TableGetX(benchmark::State& state) {
    const TLinearizationTable t = MakeCurve(2, 2);
    // Y rises with the index, so the range runs from the first to the last entry.
    const double lo = t.Y[0], hi = t.Y[t.TableSize - 1];
    double y = lo;
    const double step = (hi - lo) / 997;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.GetX(y));
        y += step;
        if (y >= hi)
            y = lo;
    }
}
BENCHMARK(BM_TableGetX);

void BM_Table2dInterpolation(benchmark::State& state) {
    // n must be at least 2, since the B values divide by n - 1. B runs evenly from -1000 to 8000.
    const int n = int(state.range(0));
    TTable2d t;
    t.SetTMathCode(QStringLiteral("2"));
    t.SetBMathCode(QStringLiteral("3"));
    t.SetTCount(n);
    t.SetBCount(n);
    for (int i = 0; i < n; ++i) {
        t.SetTValue(i, 0.3 * std::pow(1.1, i));
        t.SetBValue(i, -1000 + 9000.0 * i / (n - 1));
        for (int j = 0; j < n; ++j)
            t.SetGridValue(i, j, 0.001 * std::sin(i * 0.3 + j * 0.2));
    }
    const double tLo = t.GetTValue(0), tHi = t.GetTValue(n - 1);
    const double bLo = t.GetBValue(0), bHi = t.GetBValue(n - 1);
    double tv = tLo, bv = bLo;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.GridValueInterpolated(tv, bv));
        // The two axes use different step counts, 331 and 313, so they wrap at different times and
        // the (T, B) pairs keep changing.
        tv += (tHi - tLo) / 331;
        bv += (bHi - bLo) / 313;
        if (tv >= tHi)
            tv = tLo;
        if (bv >= bHi)
            bv = bLo;
    }
}
BENCHMARK(BM_Table2dInterpolation)->Arg(5)->Arg(20)->Arg(41);

} // namespace

BENCHMARK_MAIN();
