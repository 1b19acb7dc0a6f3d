// Flashing a 64 KiB image into the simulated module of the CAN library
// stand-in, with the fixed waits of the procedure taken away by a manual
// clock: the time the procedure and the library spend per flash, and the CAN
// transfers (SDO, NMT and PDO, from the stand-in's transfer log) per KiB.
// Run with QUELVO_BIN_DIR pointing at the folder of libnodara.so (build/bin).

#include "flashtool/flash_procedure.h"
#include "flashtool/nodara_link.h"
#include "flashtool/testing/firmware_builder.h"
#include "platform/clock.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace flashtool_testing;

void NoOutput(const char*) {}

void BM_Flash64KiB(benchmark::State& state, bool dryRun) {
    qunsetenv("NODARA_SIM_DIR");
    nodara_testing::SimControl sim(flashtool::TNodaraLibrary::LibraryPath());
    sim.Reset();
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/image.bxf").toStdString();
    WriteFile(file, FileText(Image(65536, 1)));
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);

    if (dryRun && flashModule(kDefaultFlashOptions, 15, file, NoOutput, 0) != 0) {
        state.SkipWithError("first flash failed");
        return;
    }
    double transfers = 0;
    for (auto _ : state) {
        sim.ClearLog();
        const int result = flashModule(kDefaultFlashOptions, 15, file, NoOutput, dryRun ? 1 : 0);
        if (result != 0) {
            state.SkipWithError(errorName(result));
            return;
        }
        const std::string log = sim.Log();
        transfers = static_cast<double>(std::count(log.begin(), log.end(), '\n'));
    }
    state.counters["transfers_per_KiB"] = transfers / 64.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}

void BM_Flash64KiB_Program(benchmark::State& state) { BM_Flash64KiB(state, false); }
void BM_Flash64KiB_DryRun(benchmark::State& state) { BM_Flash64KiB(state, true); }

BENCHMARK(BM_Flash64KiB_Program)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flash64KiB_DryRun)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
