// A full simulated cool-down from 300 K to 0.3 K and back to 300 K: the
// console's engine cycle on the stand-alone simulator and the manual clock.
// Reports the wall time of the run and the CPU time per tick.

#include "console/engine_cycle.h"
#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/monitor.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_sim.h"
#include "platform/clock.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ctime>
#include <functional>

namespace {

// Holds only an interval and an active flag for the engine cycle. Nothing here fires it, so
// runUntil below calls Tick itself, reads Interval to advance the manual clock and reads Active to
// stop the loop.
class TBenchTimer : public TEngineTimer {
public:
    void SetInterval(int ms) override { m_interval = ms; }
    int Interval() const override { return m_interval; }
    void Start() override { m_active = true; }
    void Stop() override { m_active = false; }
    bool Active() const override { return m_active; }

private:
    // Used until the cycle sets its own interval through SetInterval.
    int m_interval = 1000;
    // Starts active, so runUntil's loop runs even if the cycle never calls Start.
    bool m_active = true;
};

// Writes he3.cfg with the SIM hardware type, pump speed steps and limit temperatures, then stores
// its path under the configuration key for LoadHe3Configuration to find. If the file cannot be
// opened, the registry is left as it was.
void WriteConfig(const QString& folder) {
    const QString path = folder + QStringLiteral("/he3.cfg");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write("[System]\r\nHardwareType=SIM\r\n[He3 Turbo Pump Speeds]\r\nPumpSpeedStep1=75\r\nPumpSpeedStep2=65\r\n"
               "PumpSpeedStep3=45\r\nPumpSpeedStep4=35\r\nPumpSpeedStep5=20\r\nLimitTemp1=0.8\r\nLimitTemp2=1.3\r\n"
               "LimitTemp3=1.6\r\nLimitTemp4=2.1\r\n");
    file.close();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.OpenKey(QString::fromLatin1(kHe3ConfigurationKey), true);
    reg.WriteString(QStringLiteral("ConfigurationFile"), path);
    reg.CloseKey();
}

// Returns -1 while there is no engine or no current state, so the done predicates stay false until
// a state exists.
int StateID() {
    TStateEngine* engine = theStateEngine();
    return engine && engine->theState ? engine->theState->GetStateID().toInt() : -1;
}

void BM_CoolDownAndBack(benchmark::State& state) {
    QTemporaryDir registry;
    qputenv("QUELVO_REGISTRY", registry.path().toLocal8Bit());
    long ticks = 0;
    double cpuSeconds = 0.0;
    for (auto _ : state) {
        platform::ManualClock clock;
        platform::ScopedClock scoped(clock);
        // The globals are reset before the configuration is written and loaded, so each of the
        // three iterations starts from the same state and does not carry over one from the
        // previous run.
        ResetStateEngineGlobals();
        ResetTheMonitorList();
        ResetTheHe3ConsoleFlags();
        ResetHe3Configuration();
        ResetTheErrorLogger();
        WriteConfig(registry.path());
        LoadHe3Configuration();
        SetLogCommentSink([](const QString&, TCEvent) {});
        TStateEngine::InitRegistry();
        TBenchTimer timer;
        TEngineCycle cycle(timer);
        qint64 lastStep = 0;
        const std::clock_t cpuStart = std::clock();
        // Ticks the cycle and advances the manual clock by the effective timer interval after each
        // tick. Stops when done holds, when maxMs of simulated time has passed, or when the cycle
        // stops the timer. It returns done() so that a time-out yields false.
        auto runUntil = [&](const std::function<bool()>& done, qint64 maxMs) {
            const qint64 end = clock.MonotonicMs() + maxMs;
            while (!done() && clock.MonotonicMs() < end && timer.Active()) {
                cycle.Tick();
                ++ticks;
                clock.Advance(platform::EffectiveTimerInterval(timer.Interval()));
                // Catches up in whole simulated seconds. Example: after an advance of 2500 ms from
                // 0, CalcValues runs twice (steps at 1000 and 2000) and lastStep is 2000; the next
                // 2500 ms advance, to 5000, runs it three more times.
                while (clock.MonotonicMs() - lastStep >= 1000) {
                    lastStep += 1000;
                    // If the hardware is not a THe3_Sim, the cast gives null and no values are
                    // recomputed.
                    if (auto* sim = dynamic_cast<THe3_Sim*>(theHe3Hardware()))
                        sim->CalcValues();
                }
            }
            return done();
        };
        // The phases run in order: state 400 within 120 s of simulated time, then state 600 with a
        // stable temperature, then state 401. Because of ok &&, a later phase is skipped once an
        // earlier one fails. 20000000 ms is 20000 simulated seconds.
        bool ok = runUntil([] { return StateID() == 400; }, 120000);
        theUser()->SetSetPoint(0.3f);
        ok = ok && runUntil([] { return StateID() == 600 && theHe3Hardware()->GetTemperatureStatus() == tsStable; },
                            20000000);
        theUser()->SetSetPoint(300.0f);
        ok = ok && runUntil([] { return StateID() == 401; }, 20000000);
        // std::clock counts process CPU time, summed over all three phases of every iteration.
        cpuSeconds += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        if (!ok)
            state.SkipWithError("the simulated run did not reach its states");
        // Resets the engine globals again before timer and cycle leave scope at the end of the
        // iteration.
        ResetStateEngineGlobals();
    }
    // ticks is summed over all iterations, so it is divided per run. CPU time is divided by the
    // total ticks, and zero ticks gives 0 instead of a division by zero.
    state.counters["ticks"] = double(ticks) / double(state.iterations());
    state.counters["cpu_us_per_tick"] = ticks ? cpuSeconds * 1e6 / double(ticks) : 0.0;
}
// Three fixed iterations; UseRealTime makes the reported time wall time rather than CPU time.
BENCHMARK(BM_CoolDownAndBack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object lives across every benchmark run below.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
