// Cost of the number text and list text helpers that every host answer passes through.
#include "platform/list_text.h"
#include "platform/number_text.h"

#include <benchmark/benchmark.h>

static void BM_FormatGeneral(benchmark::State& state) {
    double v = 1.2345678901234;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::FormatGeneralDot(v));
        v += 0.001;
    }
}
BENCHMARK(BM_FormatGeneral);

static void BM_ReadListText(benchmark::State& state) {
    const QString text = QStringLiteral("1,300.25,\"a, b\",4.2,,17,1E-7,\"x\"\"y\"");
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::ReadListText(text));
}
BENCHMARK(BM_ReadListText);

BENCHMARK_MAIN();
