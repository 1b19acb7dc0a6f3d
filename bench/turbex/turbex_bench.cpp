// Turbex exchanges on a paced line: the pump's end of a pseudo-terminal
// delivers every byte at the time a 9600 baud 8N2 line would (11 bits a
// byte), and the library runs in one or four real processes that compete for
// the port with the frame sizes of the pump protocols.
//
// Every exchange costs the wire time of its command and answer, then the read
// interval time-out after the answer's last byte (the library does not know
// where an answer ends). What the line loses beyond that is the library's own
// time: seen from the pump, the time from the interval's end after one answer
// to the first byte of the next command (finishing the read, passing the mutex
// to the next process, the purge and the write). BM_PacedExchange reports it
// as a share of the wire time ("overhead_pct", median over the exchanges),
// and counts answers that came back short (a read interval shorter than the
// line can keep) and exchanges that failed.
//
// BM_BareExchange does the same exchanges with the same pump from one process
// that drives the pseudo-terminal itself (purge, write, read until the
// interval passes without a byte): the floor that the machine and the
// pseudo-terminal set (waking the processes, the terminal's own buffering).
// The library's own share is the difference of the two at one process.
//
//   turbex_bench [benchmark flags]
//   (internally) turbex_bench --exchange-process|--bare-process <cmdLen> <answerLen> <count>

#include "turbex/turbex_exports.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kBaud = 9600;
constexpr int kBitsPerByte = 1 + 8 + 2; // start bit, 8 data bits, 2 stop bits
constexpr int64_t kByteNs = int64_t(kBitsPerByte) * 1000000000LL / kBaud;
constexpr int kExchangesPerProcess = 40;
// Two byte times and some room for the scheduling of a busy machine.
constexpr int kShortestIntervalMs = 3;

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void SleepUntilNs(int64_t ns) {
    timespec t{time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// ---- one competing process ---------------------------------------------------

// The same exchange without the library: purge, write, and read until the
// interval passes without a byte (or 200 ms without any answer).
int g_bareFd = -1;
int g_bareIntervalMs = 0;
int32_t BareSend(const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize, int32_t* answerLen, int32_t*, char*,
                 int32_t) {
    const int fd = g_bareFd;
    ::tcflush(fd, TCIFLUSH);
    if (::write(fd, cmd, size_t(cmdLen)) != cmdLen)
        return 14;
    const int64_t start = NowNs();
    int64_t last = -1;
    int32_t got = 0;
    while (got < answerSize) {
        const int64_t end = last < 0 ? start + 200000000LL : last + g_bareIntervalMs * 1000000LL;
        const int64_t wait = end - NowNs();
        if (wait <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const timespec limit{time_t(wait / 1000000000LL), long(wait % 1000000000LL)};
        if (::ppoll(&p, 1, &limit, nullptr) <= 0)
            continue;
        const ssize_t n = ::read(fd, answer + got, size_t(answerSize - got));
        if (n > 0) {
            got += int32_t(n);
            last = NowNs();
        }
    }
    *answerLen = got;
    return 0;
}

// Attaches (or, bare, opens the line itself), says "ready", waits for a line,
// runs its exchanges and answers "done <short answers> <failed exchanges>".
int ExchangeProcess(bool bare, int cmdLen, int answerLen, int count) {
    TSerialSend send = nullptr;
    TTurbexDetach detach = nullptr;
    if (bare) {
        g_bareFd = ::open(std::getenv("TURBEX_BENCH_LINE"), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        g_bareIntervalMs = std::atoi(std::getenv("TURBEX_BENCH_INTERVAL"));
        send = g_bareFd >= 0 ? &BareSend : nullptr;
    } else {
        void* lib = ::dlopen(TURBEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        auto attach = lib ? reinterpret_cast<TTurbexAttach>(::dlsym(lib, "TurbexAttach")) : nullptr;
        detach = lib ? reinterpret_cast<TTurbexDetach>(::dlsym(lib, "TurbexDetach")) : nullptr;
        send = lib ? reinterpret_cast<TSerialSend>(::dlsym(lib, "SerialSend")) : nullptr;
        if (!attach || !detach || attach(nullptr) != kTurbexAttachOk)
            send = nullptr;
    }
    if (!send) {
        std::printf("attach failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof(go), stdin))
        return 1;
    const std::string command(size_t(cmdLen), 'C');
    char answer[1000], err[1000];
    int shortAnswers = 0, failed = 0;
    for (int i = 0; i < count; ++i) {
        int32_t len = 0, status = 0;
        if (send(command.data(), cmdLen, answer, 1000, &len, &status, err, 1000) != 0)
            ++failed;
        else if (len != answerLen)
            ++shortAnswers;
    }
    std::printf("done %d %d\n", shortAnswers, failed);
    std::fflush(stdout);
    if (detach)
        detach();
    return 0;
}

struct TChild {
    pid_t pid = -1;
    FILE* in = nullptr;  // its standard input
    FILE* out = nullptr; // its standard output
};

bool SpawnChild(TChild& child, bool bare, int cmdLen, int answerLen, int count) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string c = std::to_string(cmdLen), a = std::to_string(answerLen), n = std::to_string(count);
    char self[] = "/proc/self/exe";
    char flag[] = "--exchange-process";
    char bareFlag[] = "--bare-process";
    char* argv[] = {self,
                    bare ? bareFlag : flag,
                    const_cast<char*>(c.c_str()),
                    const_cast<char*>(a.c_str()),
                    const_cast<char*>(n.c_str()),
                    nullptr};
    const int rc = posix_spawn(&child.pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (rc != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    child.in = ::fdopen(toChild[1], "w");
    child.out = ::fdopen(fromChild[0], "r");
    return child.in && child.out;
}

std::string ReadLine(FILE* f) {
    char line[256];
    return std::fgets(line, sizeof(line), f) ? std::string(line) : std::string();
}

// ---- the pump's end of the line ------------------------------------------------

struct TExchangeTimes {
    int64_t commandSeenNs; // the command's first byte arrived
    int64_t answerLastNs;  // the answer's last byte went out
};

// Reads each command as the library writes it and answers it at the pace of
// the line: the command has crossed the wire cmdLen byte times after its
// first byte, and each answer byte follows one byte time after the last.
class TPacedPump {
public:
    TPacedPump(int master, int cmdLen, int answerLen, size_t expected)
        : m_master(master), m_cmdLen(cmdLen), m_answerLen(answerLen) {
        m_times.reserve(expected);
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~TPacedPump() { Stop(); }
    // Ends the pump and answers the times of the exchanges it served.
    const std::vector<TExchangeTimes>& Stop() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            if (::write(m_stop, &one, sizeof(one)) != sizeof(one))
                std::abort();
            m_thread.join();
            ::close(m_stop);
        }
        return m_times;
    }

private:
    void Run() {
        // The line is hardware: it should not wait behind the machine's other work.
        sched_param p{};
        p.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &p); // best effort
        std::string pending;
        int64_t seen = 0;
        const std::string answer(size_t(m_answerLen), 'A');
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const int64_t now = NowNs();
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof(buf));
            if (n <= 0)
                continue;
            if (pending.empty())
                seen = now;
            pending.append(buf, size_t(n));
            while (pending.size() >= size_t(m_cmdLen)) {
                pending.erase(0, size_t(m_cmdLen));
                const int64_t commandEnd = seen + m_cmdLen * kByteNs;
                for (int i = 0; i < m_answerLen; ++i) {
                    SleepUntilNs(commandEnd + (i + 1) * kByteNs);
                    if (::write(m_master, answer.data() + i, 1) != 1)
                        return;
                }
                m_times.push_back({seen, NowNs()});
                seen = NowNs();
            }
        }
    }

    int m_master;
    int m_cmdLen;
    int m_answerLen;
    int m_stop = -1;
    std::vector<TExchangeTimes> m_times;
    std::thread m_thread;
};

struct TRoot {
    std::string path;
    explicit TRoot(int intervalMs, const std::string& slave) {
        char dirTemplate[] = "/tmp/turbex_bench_XXXXXX";
        path = ::mkdtemp(dirTemplate);
        ::mkdir((path + "/registry").c_str(), 0700);
        ::mkdir((path + "/run").c_str(), 0700);
        FILE* ini = std::fopen((path + "/TURBEX.INI").c_str(), "w");
        std::fprintf(ini,
                     "[TURBOPUMP]\r\nPORTNAME=%s\r\nBAUDRATE=%d\r\nPARITY=0\r\nBITSBYTE=8\r\nSTOPBITS=2\r\n"
                     "[TIMEOUTS]\r\nINTERVAL=%d\r\nTOTALMULT=0\r\nTOTALCONST=200\r\n",
                     slave.c_str(), kBaud, intervalMs);
        std::fclose(ini);
        ::chmod((path + "/TURBEX.INI").c_str(), 0644); // settings others can change are refused
        ::setenv("QUELVO_REGISTRY", (path + "/registry").c_str(), 1);
        ::setenv("QUELVO_RUNTIME_DIR", (path + "/run").c_str(), 1);
    }
    ~TRoot() {
        const std::string rm = "rm -rf '" + path + "'";
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
};

// Overhead in % of the wire time by (command, answer, interval) and column
// (0: without the library, 1: one process, 4: four), for the summary.
std::map<std::tuple<int, int, int>, std::map<int, double>> g_summary;
// Runs with answers that came back short (key + column): the line broke up,
// so their median says nothing about the time the line loses.
std::set<std::tuple<int, int, int, int>> g_short;

int64_t Median(std::vector<int64_t> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Args: command bytes, answer bytes, processes, read interval (ms).
void PacedExchange(benchmark::State& state, bool bare) {
    const int cmdLen = int(state.range(0));
    const int answerLen = int(state.range(1));
    const int processes = int(state.range(2));
    const int intervalMs = int(state.range(3));
    const int64_t wireNs = (cmdLen + answerLen) * kByteNs;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return state.SkipWithError("no pseudo-terminal");
    const std::string slave = ::ptsname(master);
    // Kept open so the line stays up between the processes.
    const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(slaveFd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveFd, TCSANOW, &tio);
    const TRoot root(intervalMs, slave);
    ::setenv("TURBEX_BENCH_LINE", slave.c_str(), 1);
    ::setenv("TURBEX_BENCH_INTERVAL", std::to_string(intervalMs).c_str(), 1);

    int shortAnswers = 0, failed = 0;
    std::vector<int64_t> overheads;
    int64_t lineNs = 0;
    int64_t exchanges = 0;
    for (auto _ : state) {
        std::vector<TChild> children(static_cast<size_t>(processes));
        bool ok = true;
        // Attached one after the other: the later ones get the port by hand-over.
        for (TChild& c : children)
            ok = ok && SpawnChild(c, bare, cmdLen, answerLen, kExchangesPerProcess) && ReadLine(c.out) == "ready\n";
        std::vector<TExchangeTimes> times;
        if (ok) {
            TPacedPump pump(master, cmdLen, answerLen, size_t(processes * kExchangesPerProcess));
            for (TChild& c : children) {
                std::fputs("go\n", c.in);
                std::fflush(c.in);
            }
            for (TChild& c : children) {
                int s = 0, x = 0;
                ok = ok && std::sscanf(ReadLine(c.out).c_str(), "done %d %d", &s, &x) == 2;
                shortAnswers += s;
                failed += x;
            }
            times = pump.Stop();
        }
        for (TChild& c : children) {
            if (c.in)
                std::fclose(c.in);
            if (c.out)
                std::fclose(c.out);
            if (c.pid > 0)
                ::waitpid(c.pid, nullptr, 0);
        }
        if (!ok || times.size() < 2) {
            state.SkipWithError("a process did not attach or did not finish");
            break;
        }
        for (size_t k = 1; k < times.size(); ++k)
            overheads.push_back(times[k].commandSeenNs - times[k - 1].answerLastNs - intervalMs * 1000000LL);
        lineNs += times.back().commandSeenNs - times.front().commandSeenNs;
        exchanges += int64_t(times.size()) - 1;
        state.SetIterationTime(double(times.back().commandSeenNs - times.front().commandSeenNs) * 1e-9 /
                               double(times.size() - 1));
    }
    ::close(slaveFd);
    ::close(master);
    if (exchanges == 0)
        return;
    const int64_t overhead = Median(overheads);
    state.counters["wire_ms"] = double(wireNs) * 1e-6;
    state.counters["line_ms"] = double(lineNs) * 1e-6 / double(exchanges);
    state.counters["overhead_ms"] = double(overhead) * 1e-6;
    state.counters["overhead_pct"] = 100.0 * double(overhead) / double(wireNs);
    state.counters["short"] = shortAnswers;
    state.counters["failed"] = failed;
    g_summary[{cmdLen, answerLen, intervalMs}][bare ? 0 : processes] = 100.0 * double(overhead) / double(wireNs);
    if (shortAnswers > 0)
        g_short.insert({cmdLen, answerLen, intervalMs, bare ? 0 : processes});
}

void PrintSummary() {
    if (g_summary.empty())
        return;
    std::printf("\nTime the line loses per exchange beyond wire time + read interval, in %% of the wire time\n"
                "(median; 9600 baud 8N2; \"floor\": the same exchanges from one process without the library;\n"
                "\"own\": the library's share, its column minus the floor; \"short\": answers came back short)\n\n");
    std::printf("%-9s %9s %9s %12s %12s %9s %9s\n", "exchange", "interval", "floor", "1 process", "4 processes",
                "own(1)", "own(4)");
    for (const auto& [key, columns] : g_summary) {
        const auto& [cmd, answer, interval] = key;
        auto cell = [&](int column) {
            const auto it = columns.find(column);
            if (it == columns.end())
                return std::string("-");
            if (g_short.count({cmd, answer, interval, column}))
                return std::string("short");
            return std::to_string(it->second).substr(0, 6);
        };
        // The library's own share: its column minus the floor.
        auto own = [&](int column) {
            const auto floor = columns.find(0), it = columns.find(column);
            if (floor == columns.end() || it == columns.end())
                return std::string("-");
            if (g_short.count({cmd, answer, interval, 0}) || g_short.count({cmd, answer, interval, column}))
                return std::string("short");
            return std::to_string(it->second - floor->second).substr(0, 6);
        };
        std::printf("%-9s %6d ms %9s %12s %12s %9s %9s\n", (std::to_string(cmd) + "+" + std::to_string(answer)).c_str(),
                    interval, cell(0).c_str(), cell(1).c_str(), cell(4).c_str(), own(1).c_str(), own(4).c_str());
    }
}

void BM_PacedExchange(benchmark::State& state) { PacedExchange(state, false); }
void BM_BareExchange(benchmark::State& state) { PacedExchange(state, true); }

// The pump protocols' exchanges (command + answer bytes): single-letter
// commands with answers of 2, 5, 11 and 13 bytes, and a 12-byte window
// command with its 2-byte answer. The default read interval and the shortest
// one the line keeps at 9600 baud.
void PumpExchanges(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cmd", "answer", "processes", "interval_ms"});
    for (int interval : {50, kShortestIntervalMs})
        for (int processes : {1, 4})
            for (auto [cmd, answer] : {std::pair{2, 2}, {2, 5}, {2, 11}, {2, 13}, {12, 2}})
                b->Args({cmd, answer, processes, interval});
}

// The floor: one process doing the same exchanges without the library.
void BareExchanges(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cmd", "answer", "processes", "interval_ms"});
    for (int interval : {50, kShortestIntervalMs})
        for (auto [cmd, answer] : {std::pair{2, 2}, {2, 5}, {2, 11}, {2, 13}, {12, 2}})
            b->Args({cmd, answer, 1, interval});
}

BENCHMARK(BM_BareExchange)->Apply(BareExchanges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedExchange)->Apply(PumpExchanges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--exchange-process") == 0)
        return ExchangeProcess(false, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--bare-process") == 0)
        return ExchangeProcess(true, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
