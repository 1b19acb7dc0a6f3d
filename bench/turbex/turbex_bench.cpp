// One SerialSend through the loaded library against a pump on a
// pseudo-terminal that answers at once. The pseudo-terminal has no wire, so
// the time measured is the library's own overhead (mutex, purge, write, the
// read with its interval time-out set to 1 ms); the counters set it against
// the wire time the same frames take at the configured baud rate.

#include "turbex/turbex_exports.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <atomic>
#include <unistd.h>

namespace {

constexpr int kBaud = 9600;
constexpr int kBitsPerByte = 1 + 8 + 2;  // start, data, two stop bits (the default settings)

void BM_SerialSend(benchmark::State& state) {
    const int frameBytes = int(state.range(0));
    char dirTemplate[] = "/tmp/turbex_bench_XXXXXX";
    const std::string root = ::mkdtemp(dirTemplate);
    const std::string mkdirs = "mkdir -p " + root + "/registry " + root + "/run";
    if (std::system(mkdirs.c_str()) != 0)
        return state.SkipWithError("no temporary folder");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    const std::string slave = ::ptsname(master);
    const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(slaveFd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveFd, TCSANOW, &tio);
    FILE* ini = std::fopen((root + "/TURBEX.INI").c_str(), "w");
    std::fprintf(ini, "[TURBOPUMP]\nPORTNAME=%s\nBAUDRATE=%d\n[TIMEOUTS]\nINTERVAL=1\nTOTALCONST=200\n", slave.c_str(),
                 kBaud);
    std::fclose(ini);
    ::chmod((root + "/TURBEX.INI").c_str(), 0644);  // settings others can change are refused
    ::setenv("QUELVO_REGISTRY", (root + "/registry").c_str(), 1);
    ::setenv("QUELVO_RUNTIME_DIR", (root + "/run").c_str(), 1);

    std::atomic<bool> stop{false};
    std::thread pump([&] {
        char buf[1024];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(master, buf, sizeof(buf));
                if (n > 0 && ::write(master, buf, size_t(n)) != n)
                    break;
            }
        }
    });

    void* lib = ::dlopen(TURBEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    auto attach = reinterpret_cast<TTurbexAttach>(::dlsym(lib, "TurbexAttach"));
    auto detach = reinterpret_cast<TTurbexDetach>(::dlsym(lib, "TurbexDetach"));
    auto send = reinterpret_cast<TSerialSend>(::dlsym(lib, "SerialSend"));
    if (!attach || attach(nullptr) != kTurbexAttachOk) {
        state.SkipWithError("attach failed");
    } else {
        const std::string frame(size_t(frameBytes), 'P');
        char answer[1000], err[1000];
        int32_t len = 0, status = 0;
        for (auto _ : state) {
            const int32_t rc = send(frame.data(), frameBytes, answer, 1000, &len, &status, err, 1000);
            if (rc != 0)
                state.SkipWithError("exchange failed");
        }
        // Command and answer both cross the wire.
        const double wireMs = 2.0 * frameBytes * kBitsPerByte * 1000.0 / kBaud;
        state.counters["wire_ms_at_9600"] = wireMs;
        state.counters["read_interval_ms"] = 1;
        detach();
    }
    stop = true;
    pump.join();
    if (lib)
        ::dlclose(lib);
    ::close(slaveFd);
    ::close(master);
    const std::string rm = "rm -rf " + root;
    if (std::system(rm.c_str()) != 0)
        state.SkipWithError("cleanup failed");
}

} // namespace

BENCHMARK(BM_SerialSend)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
