// Units of the pump serial link library tested in-process: read time-outs,
// log line formats, the settings file, the serial port's refusals and the
// hand-off of the named mutex.

#include "turbex/named_objects.h"
#include "turbex/read_timeouts.h"
#include "turbex/rs232_error.h"
#include "turbex/serial_port.h"
#include "turbex/traffic_log.h"
#include "turbex/turbex_settings.h"

#include "platform/clock.h"
#include "platform/testing/file_size_limit.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace turbex;

TEST(TurbexReadDeadline, FollowsTheWindowsReadTimeouts) {
    struct Case {
        const char* name;
        TCommTimeouts timeouts;
        uint32_t asked;
        int64_t byteAt; // -1: no byte
        int64_t now;
        int64_t wait;
    };
    const Case cases[] = {
        {"defaults, nothing yet: total 200", {50, 0, 200}, 10, -1, 30, 170},
        {"defaults, total over", {50, 0, 200}, 10, -1, 200, 0},
        {"defaults, byte came: interval ends first", {50, 0, 200}, 10, 100, 120, 30},
        {"defaults, byte came late: total ends first", {50, 0, 200}, 10, 180, 190, 10},
        {"multiplier per byte asked", {0, 5, 100}, 10, -1, 0, 150},
        {"interval only: no limit before the first byte", {50, 0, 0}, 10, -1, 1000, -1},
        {"interval only: after a byte", {50, 0, 0}, 10, 1000, 1040, 10},
        {"no time-outs: no limit", {0, 0, 0}, 10, 5, 1000, -1},
        {"MAXDWORD interval and no totals: at once", {kMaxDword, 0, 0}, 10, -1, 0, 0},
    };
    for (const Case& c : cases) {
        TReadDeadline d(c.timeouts, c.asked, 0);
        if (c.byteAt >= 0)
            d.BytesArrived(c.byteAt * 1000);
        EXPECT_EQ(d.WaitUs(c.now * 1000), c.wait < 0 ? -1 : c.wait * 1000) << c.name;
    }
    // Counted to the microsecond: a 3 ms interval after a byte at 1.5 ms ends
    // at 4.5 ms, not a millisecond early because the clock turned over.
    TReadDeadline d({3, 0, 200}, 10, 0);
    d.BytesArrived(1500);
    EXPECT_EQ(d.WaitUs(2000), 2500);
    EXPECT_EQ(d.WaitUs(4499), 1);
    EXPECT_EQ(d.WaitUs(4500), 0);
}

TEST(TurbexLog, LinesUseUnsignedUpperCaseHexPaddedToTwo) {
    const char bytes[] = {0x41, char(0xBF), 0x06};
    EXPECT_EQ(HexBytes(bytes, 3), "41,BF, 6,");
    EXPECT_EQ(SentLine(1700000000123, bytes, 2), "Sent: 1700000000 s 123 ms: 41,BF,\r\n");
    EXPECT_EQ(RecvLine(1700000000005, bytes + 2, 1), "Recv: 1700000000 s 5 ms:  6,\r\n");
    EXPECT_EQ(RecvLine(1700000000005, bytes, 0), "Recv: 1700000000 s 5 ms: \r\n");
    EXPECT_EQ(ThreadLine(1700000000999, 0x41), "Creating serial send thread (41) at : 1700000000 s 999 ms: ");
}

TEST(TurbexSettings, ValuesAreReadLikeAtoiWithTheDefaults) {
    EXPECT_EQ(AtoI("  12abc"), 12);
    EXPECT_EQ(AtoI("-7"), -7);
    EXPECT_EQ(AtoI("abc"), 0);
    EXPECT_EQ(AtoI(""), 0);
    EXPECT_EQ(AtoI("99999999999"), INT32_MAX);

    QTemporaryDir dir;
    const std::string path = (dir.path() + "/TURBEX.INI").toStdString();
    const TTurbexSettings defaults = ReadTurbexSettings(path);
    EXPECT_EQ(defaults.LogTraffic, 0);
    EXPECT_EQ(defaults.PortName, "COM1");
    EXPECT_EQ(defaults.BaudRate, 9600);
    EXPECT_EQ(defaults.StopBits, 2);
    EXPECT_EQ(defaults.Interval, 50);
    EXPECT_EQ(defaults.TotalConst, 200);

    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[debug]\r\nlog_trafic=1\r\n[TURBOPUMP]\r\nPORTNAME=/dev/ttyUSB0\r\nBAUDRATE=19200x\r\n"
            "PARITY=none\r\n[TIMEOUTS]\r\nTOTALCONST=350\r\n[CONTROL]\r\nDISABLE_CTS_DSR=1\r\n");
    f.close();
    const TTurbexSettings s = ReadTurbexSettings(path);
    EXPECT_EQ(s.LogTraffic, 1);
    EXPECT_EQ(s.PortName, "/dev/ttyUSB0");
    EXPECT_EQ(s.BaudRate, 19200);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.TotalConst, 350);
    EXPECT_EQ(s.Interval, 50);
    EXPECT_EQ(s.DisableCtsDsr, 1);
}

TEST(TurbexSettings, IniSitsBesideTheRegistryFolder) {
    QTemporaryDir dir;
    const QByteArray old = qgetenv("QUELVO_REGISTRY");
    qputenv("QUELVO_REGISTRY", (dir.path() + "/registry").toLocal8Bit());
    EXPECT_EQ(TurbexIniPath(), (dir.path() + "/TURBEX.INI").toStdString());
    qputenv("QUELVO_REGISTRY", (dir.path() + "/missing/registry").toLocal8Bit());
    EXPECT_EQ(TurbexIniPath(), ""); // no such folder: the port defaults apply
    qputenv("QUELVO_REGISTRY", old);
}

TEST(TurbexSerialPort, RefusesNamesThatAreNoTerminal) {
    EXPECT_EQ(NativePortName("COM1"), "/dev/ttyS0");
    EXPECT_EQ(NativePortName("com3"), "/dev/ttyS2");
    EXPECT_EQ(NativePortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(NativePortName("COMX"), "COMX");

    QTemporaryDir dir;
    const std::string missing = (dir.path() + "/ttyNone").toStdString();
    const std::string plain = (dir.path() + "/plain").toStdString();
    QFile f(QString::fromStdString(plain));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    struct Case {
        std::string name;
        int32_t code;
    };
    const Case cases[] = {{missing, 0}, {plain, 4}, {dir.path().toStdString(), 4}, {"/dev/null", 4}};
    for (const Case& c : cases) {
        CSerialPort port;
        try {
            port.Open(c.name, 9600, 0, 8, 2, false);
            ADD_FAILURE() << c.name << " was opened";
        } catch (const CRS232Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.name;
        }
        EXPECT_FALSE(port.IsOpen());
    }
    struct stat st {};
    EXPECT_NE(::stat(missing.c_str(), &st), 0) << "a missing port must not be created";
    EXPECT_EQ(f.size(), 4);

    CSerialPort closed;
    try {
        closed.Attach(-1);
        ADD_FAILURE();
    } catch (const CRS232Error& e) {
        EXPECT_EQ(e.Code(), 1);
    }
    // A process without a port fails its exchanges as a port error.
    try {
        closed.Send("A", 1);
        ADD_FAILURE();
    } catch (const CRS232Error& e) {
        EXPECT_EQ(e.Code(), 8);
    }
}

namespace {

// The scheduler state of a thread of this process: 'S' while it sleeps in a wait.
char ThreadState(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

} // namespace

TEST(TurbexNamedMutex, AReleaseHandsTheMutexToTheWaitersInTurn) {
    // The process clock stands still: a hand-off that slept until a waiter
    // had taken over would not wait at all, and the releasing thread would
    // take the mutex straight back.
    platform::ManualClock clock;
    platform::ScopedClock scopedClock(clock);
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/SerialSendMutex").toStdString();
    TNamedMutex mutex;
    bool existed = true;
    ASSERT_TRUE(mutex.Create(path, true, existed));
    EXPECT_FALSE(existed);
    ASSERT_EQ(mutex.Wait(-1), TWaitResult::Acquired);

    std::mutex orderLock;
    std::vector<std::string> order;
    auto note = [&](const std::string& who) {
        std::lock_guard<std::mutex> lock(orderLock);
        order.push_back(who);
    };
    const std::vector<std::string> names = {"B", "C", "D"};
    std::vector<std::atomic<pid_t>> tids(names.size());
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < names.size(); ++i) {
        waiters.emplace_back([&, i] {
            // Its own mapping of the object, as another process has.
            TNamedMutex own;
            bool ownExisted = false;
            if (!own.Create(path, true, ownExisted))
                return;
            tids[i] = pid_t(::gettid());
            if (own.Wait(10000) == TWaitResult::Acquired) {
                note(names[i]);
                own.Release();
            }
        });
        // In line before the next one comes.
        while (tids[i] == 0 || ThreadState(tids[i]) != 'S')
            std::this_thread::yield();
    }
    note("A");
    ASSERT_TRUE(mutex.Release());
    ASSERT_EQ(mutex.Wait(10000), TWaitResult::Acquired);
    note("A again");
    EXPECT_TRUE(mutex.Release());
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D", "A again"}));
}

// The shared section's pages come from the file system when it is opened: a
// sparse file mapped on a full file system would end the process with SIGBUS
// at its first touch. A file system that has no room makes Open fail instead.
TEST(TurbexSharedMapping, TakesItsPagesWhenOpened) {
    QTemporaryDir dir;
    const std::string fresh = (dir.path() + "/fresh").toStdString();
    const std::string sparse = (dir.path() + "/sparse").toStdString();
    constexpr size_t kSize = 3 * 4096;
    auto allocated = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return size_t(st.st_blocks) * 512;
    };
    bool created = false;
    TSharedMapping mapping;
    ASSERT_TRUE(mapping.Open(fresh, kSize, created));
    EXPECT_TRUE(created);
    EXPECT_GE(allocated(fresh), kSize);

    // One an earlier run left sparse.
    const int fd = ::open(sparse.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
    ASSERT_TRUE(mapping.Open(sparse, kSize, created));
    EXPECT_FALSE(created);
    EXPECT_GE(allocated(sparse), kSize);

    {
        testing_support::ScopedFileSizeLimit full(4096);
        EXPECT_FALSE(mapping.Open((dir.path() + "/no room").toStdString(), kSize, created));
    }
}
