// Entry point of every test executable: a pinned locale, time zone and
// regional settings, the offscreen platform, the install folder of this build,
// a private registry folder, a private D-Bus session bus and bus names of its
// own, process lookups that see only the processes the test started, and a Qt
// application object. Everything a test needs is set here, so a plain `ctest` in any build
// folder runs like CI.

#include "platform/process_list.h"
#include "platform/regional_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef QUELVO_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// Test executables live in <build>/tests, the programs and run-time libraries
// in <build>/bin. Found from the executable, so a moved or copied build
// folder still works; the configured folder is the fallback.
QByteArray BuildBinFolder() {
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    const QDir bin(exe.absolutePath() + QStringLiteral("/../bin"));
    if (bin.exists())
        return QDir::cleanPath(bin.absolutePath()).toLocal8Bit();
    return QByteArray(QUELVO_TEST_BIN_DIR);
}

// A session bus of this test process alone. ctest runs many tests side by
// side: a window one test puts on a shared bus (a running wizard, a console)
// would answer the queries of another. Child processes the test starts
// inherit the address and so meet the test on its bus.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The bus ends with this process, also when a test crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", printAddress.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string address;
        char c = 0;
        while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        close(fds[0]);
        if (address.empty()) {
            std::fprintf(stderr, "test main: no private D-Bus session bus (dbus-daemon missing?); "
                                 "using the session bus of the environment\n");
            Stop();
            return;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        const std::string::size_type path = address.find("unix:path=");
        if (path != std::string::npos)
            m_socket = address.substr(path + 10, address.find(',', path) - path - 10);
    }
    ~PrivateSessionBus() { Stop(); }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

private:
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            // A bus ended before it took its signals (a test that is over at
            // once) leaves its socket file in the shared temporary folder.
            if (waitpid(m_pid, &status, 0) == m_pid && WIFSIGNALED(status) && !m_socket.empty())
                unlink(m_socket.c_str());
        }
        m_pid = -1;
    }
    pid_t m_pid = -1;
    std::string m_socket; // the bus's socket file, when it listens on one
};

bool ListingTestsOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Pinned for every test and for the child processes the tests start.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUELVO_BIN_DIR"))
        qputenv("QUELVO_BIN_DIR", BuildBinFolder());
    QTemporaryDir registry;
    if (!qEnvironmentVariableIsSet("QUELVO_REGISTRY"))
        qputenv("QUELVO_REGISTRY", registry.path().toLocal8Bit());
    // Bus names of this test process's own (the programs it starts inherit
    // them): apart from every other test even on a shared bus.
    if (!qEnvironmentVariableIsSet("QUELVO_DBUS_INSTANCE"))
        qputenv("QUELVO_DBUS_INSTANCE", QByteArray("t") + QByteArray::number(::getpid()));
    std::unique_ptr<PrivateSessionBus> bus;
    if (!ListingTestsOnly(argc, argv))
        bus = std::make_unique<PrivateSessionBus>();

    // A test sees the programs it started, never those of another test run.
    platform::LimitProcessLookupsToOwnTree();

    TestApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    platform::SetRegional(platform::RegionalSettings{});

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
