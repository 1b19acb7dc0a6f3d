// The GPIB board library as the gas monitor uses it, with a simulated HP
// 4263B LCR meter behind board "GPIB0". Status word, error code and byte
// count are the library's exported variables, as with the real library.
//
// A program started by a test cannot reach the test controls of its own
// copy of the library; with GPIB32_SIM_DIR set, the meter takes its reading
// sequence from "readings.txt" there (one "<Cp in farad> <D>" a line) and
// appends every command it receives to "commands.log".

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#define GPIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, RQS = 0x0800, CMPL = 0x0100;
constexpr int ENOL = 2, EARG = 4, EABO = 6, EDVR = 0;
constexpr int kBoardHandle = 32;
constexpr int kDeviceHandle = 1;

struct Meter {
    std::mutex m;
    std::string identity = "HEWLETT-PACKARD,4263B,0,REV01.00";
    int address = 17;
    bool absent = false;
    bool neverReady = false;
    int failNext = 0; // iberr of the next failing transfer, 0: none
    int timeoutMs = 1000;
    bool online = true;
    bool srqEnabled = false;
    std::deque<std::string> fetchAnswers;
    std::string pending; // answer waiting to be read
    std::string log;
    std::string simDir; // GPIB32_SIM_DIR, empty when not set
};

// "%+.5E" as the meter writes it, whatever the locale of the process that loaded the library.
std::string MeterNumber(double value) {
    char buf[40];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 5);
    std::string text(buf, result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text.front() == '-' ? text : "+" + text;
}

// A reading as the meter answers FETC?: status 0, Cp in farad, D.
std::string FetchAnswer(double cp, double d) { return "+0," + MeterNumber(cp) + "," + MeterNumber(d) + "\n"; }

void LoadSimFolder(Meter& m) {
    const char* dir = std::getenv("GPIB32_SIM_DIR");
    if (!dir || !*dir)
        return;
    m.simDir = dir;
    std::ifstream readings(m.simDir + "/readings.txt");
    double cp = 0, d = 0;
    while (readings >> cp >> d) {
        m.fetchAnswers.emplace_back(FetchAnswer(cp, d));
    }
}

Meter& M() {
    static Meter meter;
    static const bool loaded = (LoadSimFolder(meter), true);
    (void)loaded;
    return meter;
}

void AddToLog(Meter& m, const std::string& line) {
    m.log += line + "\n";
    if (!m.simDir.empty()) {
        std::ofstream out(m.simDir + "/commands.log", std::ios::app | std::ios::binary);
        out << line << '\n';
    }
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) int user_ibsta = 0;
__attribute__((visibility("default"))) int user_iberr = 0;
__attribute__((visibility("default"))) long user_ibcntl = 0;
}

namespace {

int Status(int status, int err, long count) {
    user_ibsta = status;
    user_iberr = err;
    user_ibcntl = count;
    return status;
}

void Answer(Meter& m, const std::string& text) { m.pending = text + "\n"; }

void Execute(Meter& m, const std::string& command) {
    AddToLog(m, command);
    if (command == "*IDN?")
        Answer(m, m.identity);
    else if (command == "*SRE 16")
        m.srqEnabled = true;
    else if (command == ":STAT:OPER:COND?")
        // A finished reading is waiting only while the sequence has one.
        Answer(m, m.neverReady || m.fetchAnswers.empty() ? "+0" : "+32");
    else if (command == "FETC?") {
        if (!m.fetchAnswers.empty()) {
            m.pending = m.fetchAnswers.front();
            m.fetchAnswers.pop_front();
        }
    } else if (command == ":SENS:CORR:DATA? STAN2")
        Answer(m, "+1.23400E-03,+5.67800E-06");
    else if (command == ":SENS:CORR:DATA? STAN1")
        Answer(m, "+9.87600E-09,+5.43200E-01");
}

bool CheckDevice(Meter& m, int ud) {
    if (ud != kDeviceHandle) {
        Status(ERR, EARG, 0);
        return false;
    }
    if (m.absent) {
        Status(ERR, ENOL, 0);
        return false;
    }
    if (m.failNext) {
        Status(ERR, m.failNext, 0);
        m.failNext = 0;
        return false;
    }
    return true;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

GPIB_EXPORT int ibfindA(const char* name) {
    std::lock_guard<std::mutex> g(M().m);
    if (name && std::strcmp(name, "GPIB0") == 0) {
        Status(CMPL, 0, 0);
        return kBoardHandle;
    }
    Status(ERR, EDVR, 0);
    return -1;
}

GPIB_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    (void)sad, (void)tmo, (void)eot, (void)eos;
    std::lock_guard<std::mutex> g(M().m);
    if (board != 0 || pad < 0 || pad > 30) {
        Status(ERR, EARG, 0);
        return -1;
    }
    Meter& m = M();
    m.online = true;
    m.address = pad;
    Status(CMPL, 0, 0);
    return kDeviceHandle;
}

GPIB_EXPORT int ibclr(int ud) {
    std::lock_guard<std::mutex> g(M().m);
    Meter& m = M();
    if (ud == kDeviceHandle && m.address != 17)
        return Status(ERR, ENOL, 0);
    if (!CheckDevice(m, ud))
        return user_ibsta;
    m.pending.clear();
    return Status(CMPL, 0, 0);
}

GPIB_EXPORT int ibwrt(int ud, const void* buf, long cnt) {
    std::unique_lock<std::mutex> g(M().m);
    Meter& m = M();
    if (!CheckDevice(m, ud))
        return user_ibsta;
    Execute(m, std::string(static_cast<const char*>(buf), static_cast<size_t>(cnt)));
    return Status(CMPL | END, 0, cnt);
}

GPIB_EXPORT int ibrd(int ud, void* buf, long cnt) {
    std::unique_lock<std::mutex> g(M().m);
    Meter& m = M();
    if (!CheckDevice(m, ud))
        return user_ibsta;
    if (m.pending.empty()) {
        const int wait = m.timeoutMs;
        g.unlock();
        Sleep(wait);
        g.lock();
        if (m.pending.empty())
            return Status(ERR | TIMO | CMPL, EABO, 0);
    }
    const long n = std::min<long>(cnt, static_cast<long>(m.pending.size()));
    std::memcpy(buf, m.pending.data(), static_cast<size_t>(n));
    m.pending.erase(0, static_cast<size_t>(n));
    return Status(CMPL | (m.pending.empty() ? END : 0), 0, n);
}

GPIB_EXPORT int ibonl(int ud, int v) {
    std::lock_guard<std::mutex> g(M().m);
    Meter& m = M();
    if (ud == kDeviceHandle && v == 0) {
        m.online = false;
        AddToLog(m, "<offline>");
    }
    return Status(CMPL, 0, 0);
}

GPIB_EXPORT int ibloc(int ud) {
    (void)ud;
    return Status(CMPL, 0, 0);
}

GPIB_EXPORT int iblines(int ud, short* result) {
    (void)ud;
    if (result)
        *result = 0;
    return Status(CMPL, 0, 0);
}

GPIB_EXPORT int ibrsp(int ud, char* spr) {
    std::lock_guard<std::mutex> g(M().m);
    Meter& m = M();
    if (!CheckDevice(m, ud))
        return user_ibsta;
    *spr = static_cast<char>(m.pending.empty() ? 0 : 0x50); // message available, request service
    return Status(CMPL, 0, 1);
}

#ifndef GPIB32_WITHOUT_IBWAIT
GPIB_EXPORT int ibwait(int ud, int mask) {
    (void)mask;
    std::unique_lock<std::mutex> g(M().m);
    Meter& m = M();
    if (ud != kDeviceHandle)
        return Status(ERR, EARG, 0);
    const auto srq = [&m] { return m.srqEnabled && !m.pending.empty() && !m.absent; };
    if (!srq()) {
        const int wait = m.timeoutMs;
        g.unlock();
        Sleep(wait);
        g.lock();
    }
    return srq() ? Status(RQS | CMPL, 0, 0) : Status(TIMO | CMPL, 0, 0);
}
#endif

// ---- test controls -----------------------------------------------------------

GPIB_EXPORT void GpibSim_Reset() {
    std::lock_guard<std::mutex> g(M().m);
    Meter& m = M();
    m.identity = "HEWLETT-PACKARD,4263B,0,REV01.00";
    m.absent = m.neverReady = m.srqEnabled = false;
    m.failNext = 0;
    m.timeoutMs = 1000;
    m.online = true;
    m.fetchAnswers.clear();
    m.pending.clear();
    m.log.clear();
}
GPIB_EXPORT void GpibSim_SetIdentity(const char* identity) {
    std::lock_guard<std::mutex> g(M().m);
    M().identity = identity;
}
// The answer of the next "FETC?" not yet answered, sent as it is.
GPIB_EXPORT void GpibSim_AddFetchAnswer(const char* answer) {
    std::lock_guard<std::mutex> g(M().m);
    M().fetchAnswers.emplace_back(answer);
}
// A reading: status 0, Cp in farad, D.
GPIB_EXPORT void GpibSim_AddReading(double cp, double d) { GpibSim_AddFetchAnswer(FetchAnswer(cp, d).c_str()); }
GPIB_EXPORT void GpibSim_SetAbsent(int absent) {
    std::lock_guard<std::mutex> g(M().m);
    M().absent = absent != 0;
}
GPIB_EXPORT void GpibSim_SetNeverReady(int never) {
    std::lock_guard<std::mutex> g(M().m);
    M().neverReady = never != 0;
}
GPIB_EXPORT void GpibSim_FailNextTransfer(int iberr) {
    std::lock_guard<std::mutex> g(M().m);
    M().failNext = iberr;
}
GPIB_EXPORT void GpibSim_SetTimeoutMs(int ms) {
    std::lock_guard<std::mutex> g(M().m);
    M().timeoutMs = ms;
}
GPIB_EXPORT int GpibSim_IsOnline() {
    std::lock_guard<std::mutex> g(M().m);
    return M().online ? 1 : 0;
}
// Copies the command log (one command a line) and answers its full length.
GPIB_EXPORT int GpibSim_ReadLog(char* buffer, int size) {
    std::lock_guard<std::mutex> g(M().m);
    const std::string& log = M().log;
    if (buffer && size > 0) {
        const size_t n = std::min(static_cast<size_t>(size - 1), log.size());
        std::memcpy(buffer, log.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(log.size());
}
GPIB_EXPORT void GpibSim_ClearLog() {
    std::lock_guard<std::mutex> g(M().m);
    M().log.clear();
}
