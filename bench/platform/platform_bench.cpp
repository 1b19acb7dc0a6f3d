// Cost of the number text and list text helpers that every host answer passes
// through, and of the console's start-up reads of its configuration file.
#include "platform/ini_file.h"
#include "platform/list_text.h"
#include "platform/number_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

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

// The console reads its configuration key by key (some 170 reads); a file
// with one huge line (first argument: its size in MiB) must not cost a parse
// per read. A file changed less than 2 s ago is compared byte for byte at
// each read; the second argument 1 waits until it has settled.
static void BM_ConfigurationKeyReads(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quelvo.cfg"));
    QByteArray text = "[Transition temperatures]\r\n";
    for (int i = 0; i < 170; ++i)
        text += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i * 0.5) + "\r\n";
    text += "[Huge]\r\nLine=" + QByteArray(state.range(0) * 1024 * 1024, 'x') + "\r\n";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    const platform::TIniFile ini(path);
    if (state.range(1) != 0) {
        (void)ini.ReadString(QStringLiteral("Huge"), QStringLiteral("Line"), QString());
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    for (auto _ : state) {
        for (int i = 0; i < 170; ++i)
            benchmark::DoNotOptimize(
                ini.ReadFloat(QStringLiteral("Transition temperatures"), QStringLiteral("Key%1").arg(i), 0.0));
    }
}
BENCHMARK(BM_ConfigurationKeyReads)->Args({0, 0})->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
