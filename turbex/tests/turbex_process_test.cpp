// The library as the programs use it: real processes (the test driver) load
// libturbex.so and talk over a pseudo-terminal to a scripted pump on the
// master side.

#include "platform/testing/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The pump's end of the serial line. A frame ends with CR, or with 5 ms of
// silence; "P<id>:<n>" is answered "A<id>:<n>" CR, a frame that starts with
// "~" not at all, anything else "R" + frame + CR.
class ScriptedPump {
public:
    ScriptedPump() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slaveName = ::ptsname(m_master);
        // Kept open so the line stays up while no process holds the port.
        m_slave = ::open(m_slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPump() {
        const uint64_t one = 1;
        if (m_thread.joinable()) {
            (void)!::write(m_stop, &one, sizeof(one));
            m_thread.join();
        }
        for (int fd : {m_master, m_slave, m_stop})
            if (fd >= 0)
                ::close(fd);
    }
    bool Ok() const { return m_slave >= 0; }
    const std::string& SlaveName() const { return m_slaveName; }
    std::vector<std::string> Frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    void Run() {
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop, POLLIN, 0}};
            const int rc = ::poll(fds, 2, pending.empty() ? 1000 : 5);
            if (rc > 0 && (fds[1].revents & POLLIN))
                return;
            if (rc > 0 && (fds[0].revents & POLLIN)) {
                char buf[256];
                const ssize_t n = ::read(m_master, buf, sizeof(buf));
                if (n > 0)
                    pending.append(buf, size_t(n));
                size_t cr;
                while ((cr = pending.find('\r')) != std::string::npos) {
                    Answer(pending.substr(0, cr));
                    pending.erase(0, cr + 1);
                }
            } else if (rc == 0 && !pending.empty()) {
                Answer(pending);
                pending.clear();
            }
        }
    }
    void Answer(const std::string& frame) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(frame);
        }
        if (!frame.empty() && frame[0] == '~')
            return;
        const std::string reply = (!frame.empty() && frame[0] == 'P' ? "A" + frame.substr(1) : "R" + frame) + "\r";
        (void)!::write(m_master, reply.data(), reply.size());
    }

    int m_master = -1, m_slave = -1, m_stop = -1;
    std::string m_slaveName;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_frames;
};

// One process that loads the library, driven line by line.
class Driver {
public:
    Driver(const QString& root, const QString& cwd) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUELVO_REGISTRY", root + "/registry");
        env.insert("QUELVO_RUNTIME_DIR", root + "/run");
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(cwd);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(testing_support::TestBinDir() + "/turbex_driver",
                        {testing_support::ProgramBinDir() + "/libturbex.so"});
        m_process.waitForStarted(5000);
        EXPECT_EQ(Line(), "ready");
    }
    ~Driver() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Sends a command and answers its result line (without the command word);
    // lines of other kinds (message boxes) are kept in Messages().
    std::string Call(const std::string& command, int timeoutMs = 4000) {
        m_process.write((command + "\n").c_str());
        m_process.waitForBytesWritten(1000);
        const std::string word = command.substr(0, command.find(' '));
        for (;;) {
            const std::string line = Line(timeoutMs);
            if (line.rfind(word == "readwait" ? "read " : word + " ", 0) == 0)
                return line.substr(line.find(' ') + 1);
            if (line.empty())
                return "<no answer>";
            m_messages.push_back(line);
        }
    }
    void Write(const std::string& command) {
        m_process.write((command + "\n").c_str());
        m_process.waitForBytesWritten(1000);
    }
    std::string Line(int timeoutMs = 4000) {
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine()) {
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || !m_process.waitForReadyRead(left))
                if (!m_process.canReadLine())
                    return {};
        }
        return m_process.readLine().trimmed().toStdString();
    }
    pid_t Pid() const { return pid_t(m_process.processId()); }
    bool WaitFinished(int ms) { return m_process.waitForFinished(ms); }
    int ExitCode() const { return m_process.exitCode(); }
    const std::vector<std::string>& Messages() const { return m_messages; }
    // Waits for a post "post <msg> <wParam> <table>" whose slot table holds entry.
    bool WaitPost(const std::string& msgAndWParam, const std::string& entry, int timeoutMs = 4000) {
        const std::string head = "post " + msgAndWParam + " ";
        return WaitMessageWhere(
            [&](const std::string& m) {
                return m.rfind(head, 0) == 0 &&
                       ("," + m.substr(head.size()) + ",").find("," + entry + ",") != std::string::npos;
            },
            timeoutMs);
    }
    // Waits until a line other than a command's answer matches.
    template <typename Pred>
    bool WaitMessageWhere(Pred matches, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (const std::string& m : m_messages)
                if (matches(m))
                    return true;
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0)
                return false;
            const std::string line = Line(left);
            if (line.empty())
                return false;
            m_messages.push_back(line);
        }
    }

private:
    QProcess m_process;
    std::vector<std::string> m_messages;
};

class TurbexProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pump.Ok());
        m_root = m_dir.path();
        QDir(m_root).mkpath("registry");
        QDir(m_root).mkpath("run");
        QDir(m_root).mkpath("cwd");
    }
    // A generous total read time-out: on a busy machine the scripted pump may
    // answer late, and a late answer would be taken by the next exchange.
    void WriteIni(const std::string& portName, bool logTraffic = false,
                  const char* timeouts = "INTERVAL=10\r\nTOTALMULT=0\r\nTOTALCONST=2000") {
        QFile f(m_root + "/TURBEX.INI");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        std::ostringstream ini;
        ini << "[DEBUG]\r\nLOG_TRAFIC=" << (logTraffic ? 1 : 0) << "\r\n[TURBOPUMP]\r\nPORTNAME=" << portName
            << "\r\nBAUDRATE=115200\r\n[TIMEOUTS]\r\n"
            << timeouts << "\r\n";
        f.write(ini.str().c_str());
        // Whatever the umask: settings that others can change are refused.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    std::unique_ptr<Driver> Start() { return std::make_unique<Driver>(m_root, m_root + "/cwd"); }
    QByteArray ReadCwdFile(const char* name) {
        QFile f(m_root + "/cwd/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ScriptedPump m_pump;
    QTemporaryDir m_dir;
    QString m_root;
};

TEST_F(TurbexProcessTest, OneProcessExchangesPollsAndLogs) {
    WriteIni(m_pump.SlaveName(), true);
    auto d = Start();
    ASSERT_EQ(d->Call("attach"), "0");
    EXPECT_EQ(d->Call("timeout 200"), "200");
    EXPECT_EQ(d->Call("dialog"), "0");

    // send: result, status, length, answer, error text
    EXPECT_EQ(d->Call("send 41BF"), "0 0 4 5241BF0D -- no error --");
    const QList<QByteArray> lines = ReadCwdFile("Turbex.dbg").split('\n');
    bool sentLine = false, recvLine = false;
    for (const QByteArray& l : lines) {
        const QByteArray line = l.trimmed();
        sentLine |= line.contains("Sent: ") && line.endsWith("ms: 41,BF,");
        recvLine |= line.startsWith("Recv: ") && line.endsWith("ms: 52,41,BF, D,");
    }
    EXPECT_TRUE(sentLine) << ReadCwdFile("Turbex.dbg").toStdString();
    EXPECT_TRUE(recvLine);
    EXPECT_TRUE(ReadCwdFile("Turbex.dbg").contains("Creating serial send thread ( 0) at : "));

    // An answer longer than the caller's buffer is cut to it; so is the error text.
    EXPECT_EQ(d->Call("send 41424344 2 4"), "0 0 2 5241 --");

    // Slots 1 to 4 (slot 0 holds the idle thread), then 0.
    EXPECT_EQ(d->Call("thread 5131 20 1025"), "1");
    EXPECT_EQ(d->Call("read 1 5131"), "4 0 - -5 untouched");
    for (int slot = 2; slot <= 4; ++slot)
        EXPECT_EQ(d->Call("thread 5" + std::to_string(slot) + " 1000"), std::to_string(slot));
    EXPECT_EQ(d->Call("thread 55 1000"), "0");

    EXPECT_EQ(d->Call("readwait 1 5131 2000"), "0 4 5251310D 0 -- no error --");
    // Each answer is announced to the window with the slot table, which holds
    // the slot's command and its answer (the other slots have none yet).
    EXPECT_TRUE(d->WaitPost("1025 0", "1=5131:5251310D"));
    EXPECT_EQ(d->Call("read 1 5131 2"), "0 2 5251 0 -- no error --");
    // Another command: -1 and nothing copied.
    EXPECT_EQ(d->Call("read 1 5132"), "-1 -5 - -5 untouched");
    EXPECT_EQ(d->Call("read 7 5131"), "-1 -5 - -5 untouched");

    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(d->Call("kill " + std::to_string(slot)), "0");
    EXPECT_EQ(d->Call("kill 9"), "-1");
    EXPECT_EQ(d->Call("read 1 5131"), "-1 -5 - -5 untouched");
    EXPECT_EQ(d->Call("thread 5131 20"), "1"); // a killed slot is free again

    // Twice on one thread: 0 both times and the bookkeeping line.
    EXPECT_EQ(d->Call("get 500"), "0");
    EXPECT_EQ(d->Call("get 500"), "0");
    EXPECT_EQ(ReadCwdFile("mutex.dbg"), "Mutex Count error in GetCommMutex 1\r\n");
    EXPECT_EQ(d->Call("release"), "1");
    EXPECT_EQ(d->Call("release"), "1");
    EXPECT_EQ(d->Call("release"), "0"); // not held any more
    EXPECT_EQ(d->Call("mutex"), "183"); // already exists
    EXPECT_EQ(d->Call("detach"), "0");
    EXPECT_EQ(d->Call("send 41"), "3 0 0 - -- no error --"); // no mutex after detach
}

TEST_F(TurbexProcessTest, ExchangesOfSeveralProcessesNeverInterleave) {
    // Four processes send back to back; none starves (a mutex wait of 500 ms
    // that ran out would count as a failed exchange).
    WriteIni(m_pump.SlaveName());
    auto first = Start();
    ASSERT_EQ(first->Call("attach"), "0");
    std::vector<std::unique_ptr<Driver>> later;
    for (int i = 0; i < 3; ++i) {
        later.push_back(Start());
        QElapsedTimer t;
        t.start();
        ASSERT_EQ(later.back()->Call("attach"), "0");
        EXPECT_LT(t.elapsed(), 2000) << "the hand-over took too long";
    }
    const int count = 15;
    first->Write("loop 1 " + std::to_string(count));
    for (size_t i = 0; i < later.size(); ++i)
        later[i]->Write("loop " + std::to_string(i + 2) + " " + std::to_string(count));
    const std::string all = std::to_string(count) + " 0 0";
    EXPECT_EQ(first->Line(10000), "loop " + all);
    for (auto& d : later)
        EXPECT_EQ(d->Line(10000), "loop " + all);
    int whole = 0;
    for (const std::string& frame : m_pump.Frames()) {
        EXPECT_EQ(frame[0], 'P') << "broken frame " << frame;
        ++whole;
    }
    EXPECT_EQ(whole, 4 * count);
}

TEST_F(TurbexProcessTest, EveryProcessReadsWithTheConfiguredTimeouts) {
    // An answered exchange ends 300 ms after the answer's last byte; a silent
    // pump is given 1 ms per byte asked (1000) plus 500 ms.
    WriteIni(m_pump.SlaveName(), false, "INTERVAL=300\r\nTOTALMULT=1\r\nTOTALCONST=500");
    auto first = Start();
    ASSERT_EQ(first->Call("attach"), "0");
    auto second = Start();
    ASSERT_EQ(second->Call("attach"), "0"); // the port came by hand-over
    auto third = Start();
    ASSERT_EQ(third->Call("attach"), "0"); // and again from whichever process serves
    for (Driver* d : {first.get(), second.get(), third.get()}) {
        std::istringstream answered(d->Call("timedsend 5031"));
        int rc = -1, len = -1, ms = -1;
        answered >> rc >> len >> ms;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(len, 3);
        EXPECT_GE(ms, 300);
        EXPECT_LT(ms, 1500) << "an answered read must end by its interval";
        std::istringstream silent(d->Call("timedsend 7E31"));
        silent >> rc >> len >> ms;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(len, 0);
        EXPECT_GE(ms, 1500);
        EXPECT_LT(ms, 4000);
    }
}

TEST_F(TurbexProcessTest, AMutexWhoseOwnerDiedIsAbandonedOnce) {
    WriteIni(m_pump.SlaveName());
    auto owner = Start();
    ASSERT_EQ(owner->Call("attach"), "0");
    auto other = Start();
    ASSERT_EQ(other->Call("attach"), "0");
    ASSERT_EQ(owner->Call("get 500"), "0");
    EXPECT_EQ(other->Call("get 50"), "6"); // time-out while the owner holds it
    owner->Write("crash");
    ASSERT_TRUE(owner->WaitFinished(3000));
    EXPECT_EQ(other->Call("get 500"), "2");
    EXPECT_EQ(other->Call("get 500"), "0");
    EXPECT_EQ(other->Call("release"), "1");
    // The survivor goes on talking to the pump.
    EXPECT_EQ(other->Call("send 5039"), "0 0 3 41390D -- no error --");
}

TEST_F(TurbexProcessTest, AWaiterInLineWhenTheOwnerDiesGetsTheMutexAbandoned) {
    WriteIni(m_pump.SlaveName());
    auto owner = Start();
    ASSERT_EQ(owner->Call("attach"), "0");
    auto waiter = Start();
    ASSERT_EQ(waiter->Call("attach"), "0");
    ASSERT_EQ(owner->Call("get 500"), "0");
    waiter->Write("get 5000");
    owner->Write("crash");
    ASSERT_TRUE(owner->WaitFinished(3000));
    EXPECT_EQ(waiter->Line(6000), "get 2");
    EXPECT_EQ(waiter->Call("send 5039"), "0 0 3 41390D -- no error --");
}

TEST_F(TurbexProcessTest, ASlotTableLockWhoseHolderDiedIsNoAnswer) {
    WriteIni(m_pump.SlaveName());
    auto d = Start();
    ASSERT_EQ(d->Call("attach"), "0");
    ASSERT_EQ(d->Call("thread 5131 20"), "1");
    ASSERT_EQ(d->Call("readwait 1 5131 2000"), "0 4 5251310D 0 -- no error --");
    // No thread of this process takes the lock again: the idle thread ends,
    // the polling thread waits out its long interval.
    ASSERT_EQ(d->Call("kill 1"), "0");
    ASSERT_EQ(d->Call("thread 5131 100000"), "1");
    ASSERT_EQ(d->Call("kill 0"), "0");
    auto holder = Start();
    ASSERT_EQ(holder->Call("holdsem"), "0");
    holder->Write("crash");
    ASSERT_TRUE(holder->WaitFinished(3000));
    EXPECT_EQ(d->Call("read 1 5131"), "7 -5 - -5 untouched");
    EXPECT_EQ(d->Call("read 1 5131"), "4 0 - -5 untouched");
}

TEST_F(TurbexProcessTest, KillingTheFirstProcessLeavesNobodyHanging) {
    WriteIni(m_pump.SlaveName());
    auto first = Start();
    ASSERT_EQ(first->Call("attach"), "0");
    auto second = Start();
    ASSERT_EQ(second->Call("attach"), "0");
    ASSERT_EQ(::kill(first->Pid(), SIGKILL), 0);
    ASSERT_TRUE(first->WaitFinished(3000));
    EXPECT_EQ(second->Call("send 5031"), "0 0 3 41310D -- no error --");
    // A newcomer now gets the port from the survivor.
    auto third = Start();
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(third->Call("attach", 8000), "0");
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(third->Call("send 5032"), "0 0 3 41320D -- no error --");
    EXPECT_EQ(second->Call("send 5033"), "0 0 3 41330D -- no error --");
}

TEST_F(TurbexProcessTest, AHandOverThatNeverComesEndsInBoundedTime) {
    WriteIni(m_pump.SlaveName());
    auto first = Start();
    ASSERT_EQ(first->Call("attach"), "0");
    // The holder is stopped where it holds nothing the newcomer needs: its
    // threads take the slot-table lock now and then, and a stop inside that
    // would block the newcomer's polling for as long as the stop lasts.
    auto fence = Start();
    ASSERT_EQ(fence->Call("holdsem"), "0");
    ASSERT_EQ(::kill(first->Pid(), SIGSTOP), 0);
    ASSERT_EQ(fence->Call("releasesem"), "1");
    auto second = Start();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(second->Call("attach", 9000), "1"); // loaded, but without a port
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_EQ(second->Call("send 5031"), "16 16 0 - Unable to purge");
    // A polling thread without a port reports each failed round to its window
    // and keeps no answer.
    EXPECT_EQ(second->Call("thread 5031 20 1025"), "1");
    EXPECT_TRUE(second->WaitPost("1025 16", "1=5031:-"));
    EXPECT_EQ(second->Call("read 1 5031"), "4 0 - -5 untouched");
    EXPECT_EQ(second->Call("kill 1"), "0");
    ::kill(first->Pid(), SIGKILL);
}

TEST_F(TurbexProcessTest, APortThatIsNoTerminalFailsTheLoad) {
    const QString plain = m_root + "/plain.txt";
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    const QString missing = m_root + "/ttyMissing";
    for (const QString& name : {plain, missing}) {
        WriteIni(name.toStdString());
        auto d = Start();
        EXPECT_EQ(d->Call("attach"), "2") << name.toStdString();
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->Messages()[0], "msgbox KYROCOMM: Unable to open the com port");
        EXPECT_EQ(d->Call("send 41"), "3 0 0 - -- no error --");
        EXPECT_EQ(d->Call("thread 41 100"), "0");
    }
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(f.size(), 4);
    // Settings that another user can change do not choose the device.
    WriteIni(m_pump.SlaveName());
    const QString ini = m_root + "/TURBEX.INI";
    const QFile::Permissions own = QFile::permissions(ini);
    ASSERT_TRUE(QFile::setPermissions(ini, own | QFile::WriteOther));
    {
        auto d = Start();
        EXPECT_EQ(d->Call("attach"), "2");
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->Messages()[0], "msgbox KYROCOMM: Unable to open the com port");
    }
    ASSERT_TRUE(QFile::setPermissions(ini, own));
    // A failed first process leaves no member behind: the next one is first again.
    auto d = Start();
    EXPECT_EQ(d->Call("attach"), "0");
}

} // namespace
