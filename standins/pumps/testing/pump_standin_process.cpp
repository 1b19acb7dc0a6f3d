#include "standins/pumps/testing/pump_standin_process.h"

#include "platform/ini_file.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// The install folder the tests run against (the stand-in and libturbex.so).
QString BinDir() {
    // A non-empty QUELVO_BIN_DIR overrides the default, which is the ../bin folder beside the test
    // executable.
    const QByteArray env = qgetenv("QUELVO_BIN_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
}

} // namespace

TPumpStandin::TPumpStandin(const std::string& protocol) {
    int in[2], out[2], err[2];
    // If a pipe cannot be made, the constructor returns with the pid and every stored descriptor
    // at -1 and an empty slave path, so Ok() reports false.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the read end of in as stdin and the write ends of out and err as stdout and
    // stderr. O_CLOEXEC closes the other ends in the child at exec, while the dup2 copies do not
    // carry that flag.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string program = (BinDir() + "/pump-standin").toStdString();
    const std::string arg = "--protocol=" + protocol;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    // A failed spawn leaves m_pid at -1. The pipes below are still closed and stored, so the
    // destructor handles both cases the same way.
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has already closed its copies of the child's ends. This lets m_out report
    // end-of-file once the child exits, and lets the child see the end of its input when m_in is
    // closed.
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    ::fcntl(m_err, F_SETFL, ::fcntl(m_err, F_GETFL) | O_NONBLOCK);
    if (m_pid > 0)
        m_slavePath = QString::fromStdString(ReadLine(5000));
}

TPumpStandin::~TPumpStandin() {
    if (m_in >= 0)
        ::close(m_in); // the stand-in ends at the end of its input
    if (m_pid > 0) {
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        // Polls every 5 ms for up to 3 s for the child to exit, draining its log so it can finish
        // writing. After that the child is killed and reaped with a blocking wait.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (timer.elapsed() > 3000) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            DrainLog();
            ::usleep(5000);
        }
    }
    for (int fd : {m_out, m_err})
        if (fd >= 0)
            ::close(fd);
}

// Returns the next newline-ended line without its newline and keeps any later bytes for the next
// call. For example, a buffer "ok\nmore" returns "ok" and keeps "more". A timeout, end-of-file or
// read error gives "<no answer>".
std::string TPumpStandin::ReadLine(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const size_t eol = m_outBuffer.find('\n');
        if (eol != std::string::npos) {
            std::string line = m_outBuffer.substr(0, eol);
            m_outBuffer.erase(0, eol + 1);
            return line;
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return "<no answer>";
        DrainLog(); // a full log pipe would stop the stand-in
        pollfd fd{m_out, POLLIN, 0};
        // Waits at most 50 ms per round, so the log keeps being drained during a long wait for an
        // answer.
        const int rc = ::poll(&fd, 1, int(std::min<qint64>(left, 50)));
        if (rc > 0) {
            char buf[512];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                return "<no answer>";
            m_outBuffer.append(buf, size_t(n));
        }
    }
}

std::string TPumpStandin::Control(const std::string& line) {
    const std::string text = line + "\n";
    if (m_in < 0 || ::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
        return "<no answer>";
    return ReadLine(5000);
}

// Appends every waiting stderr byte, then consumes the complete lines. A line starting with "frame
// " keeps its text after that prefix, so "frame 41 BF" adds "41 BF". Other lines are dropped, and
// an unfinished last line waits in m_errBuffer.
void TPumpStandin::DrainLog() {
    char buf[4096];
    ssize_t n;
    while (m_err >= 0 && (n = ::read(m_err, buf, sizeof buf)) > 0)
        m_errBuffer.append(buf, size_t(n));
    size_t eol;
    while ((eol = m_errBuffer.find('\n')) != std::string::npos) {
        const std::string line = m_errBuffer.substr(0, eol);
        m_errBuffer.erase(0, eol + 1);
        if (line.rfind("frame ", 0) == 0)
            m_frames.push_back(line.substr(6));
    }
}

// Drains first, so frames logged since the last wait are included.
std::vector<std::string> TPumpStandin::Frames() {
    DrainLog();
    return m_frames;
}

// Drains before clearing, so frames already logged are forgotten too and are not reported later.
void TPumpStandin::ClearFrames() {
    DrainLog();
    m_frames.clear();
}

TPumpTestInstall::TPumpTestInstall() {
    // Records whether each variable was set, apart from its value, so the destructor can tell an
    // empty value from an absent one.
    m_hadRegistry = qEnvironmentVariableIsSet("QUELVO_REGISTRY");
    m_oldRegistry = qgetenv("QUELVO_REGISTRY");
    m_hadRuntime = qEnvironmentVariableIsSet("QUELVO_RUNTIME_DIR");
    m_oldRuntime = qgetenv("QUELVO_RUNTIME_DIR");
    qputenv("QUELVO_REGISTRY", QFile::encodeName(m_dir.path() + "/registry"));
    qputenv("QUELVO_RUNTIME_DIR", QFile::encodeName(m_dir.path() + "/run"));
    ::mkdir(QFile::encodeName(m_dir.path() + "/run").constData(), 0700);
}

TPumpTestInstall::~TPumpTestInstall() {
    if (m_hadRegistry)
        qputenv("QUELVO_REGISTRY", m_oldRegistry);
    else
        qunsetenv("QUELVO_REGISTRY");
    if (m_hadRuntime)
        qputenv("QUELVO_RUNTIME_DIR", m_oldRuntime);
    else
        qunsetenv("QUELVO_RUNTIME_DIR");
}

void TPumpTestInstall::WriteInstallationKey(const QString& optionDir) {
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.OpenKey(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration"), true);
    // A null optionDir means the bin folder. An empty but non-null string is written as given.
    reg.WriteString(QStringLiteral("OptionDir"), optionDir.isNull() ? BinDir() : optionDir);
    // ConfigurationFile is written only after WriteControllerType has set m_configFile.
    if (!m_configFile.isEmpty())
        reg.WriteString(QStringLiteral("ConfigurationFile"), m_configFile);
}

void TPumpTestInstall::WriteTurbexIni(const QString& portName, bool logTraffic, int answerWaitMs) {
    // TURBEX.INI goes straight into the temporary folder, next to the registry path.
    platform::TIniFile ini(m_dir.path() + "/TURBEX.INI");
    ini.WriteString(QStringLiteral("TURBOPUMP"), QStringLiteral("PORTNAME"), portName);
    ini.WriteString(QStringLiteral("TIMEOUTS"), QStringLiteral("TOTALCONST"), QString::number(answerWaitMs));
    if (logTraffic)
        ini.WriteString(QStringLiteral("DEBUG"), QStringLiteral("LOG_TRAFIC"), QStringLiteral("1"));
}

void TPumpTestInstall::WriteControllerType(const QString& type) {
    // m_configFile is set first, so a later WriteInstallationKey also names this file.
    m_configFile = m_dir.path() + "/He3Option.cfg";
    platform::TIniFile(m_configFile)
        .WriteString(QStringLiteral("He3 Turbo Pump Speeds"), QStringLiteral("PumpControllerType"), type);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.OpenKey(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration"), true);
    reg.WriteString(QStringLiteral("ConfigurationFile"), m_configFile);
}

// Gives a child process the same two paths from the temporary folder, whatever the current process
// environment holds at that moment.
QProcessEnvironment TPumpTestInstall::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUELVO_REGISTRY", m_dir.path() + "/registry");
    env.insert("QUELVO_RUNTIME_DIR", m_dir.path() + "/run");
    return env;
}

} // namespace testing_support
