#pragma once
// Test helpers for code that talks to a turbo-pump controller: the pump
// stand-in as a child process, and a private installation in which the pump
// serial library finds its settings, its port and its runtime folder.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// pump-standin --protocol=<protocol> ("v70" or "v81") as a child process.
class TPumpStandin {
public:
    explicit TPumpStandin(const std::string& protocol);
    ~TPumpStandin();
    TPumpStandin(const TPumpStandin&) = delete;
    TPumpStandin& operator=(const TPumpStandin&) = delete;

    bool Ok() const { return !m_slavePath.isEmpty(); }
    // The pseudo-terminal the drivers open.
    const QString& SlavePath() const { return m_slavePath; }
    // Sends one control line and answers the stand-in's reply line
    // ("<no answer>" after 5 s).
    std::string Control(const std::string& line);
    // Every frame the stand-in received so far, as upper-case hex bytes
    // separated by blanks ("41 BF").
    std::vector<std::string> Frames();
    // Frames received after the call (earlier ones are forgotten).
    void ClearFrames();

private:
    std::string ReadLine(int timeoutMs);
    void DrainLog();

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_outBuffer, m_errBuffer;
    std::vector<std::string> m_frames;
    QString m_slavePath;
};

// A private installation for the life of the object: QUELVO_REGISTRY and
// QUELVO_RUNTIME_DIR point into a temporary folder (the previous values come
// back afterwards); TURBEX.INI lies beside the registry folder, where the
// serial library looks for it.
class TPumpTestInstall {
public:
    TPumpTestInstall();
    ~TPumpTestInstall();
    TPumpTestInstall(const TPumpTestInstall&) = delete;
    TPumpTestInstall& operator=(const TPumpTestInstall&) = delete;

    QString Path() const { return m_dir.path(); }
    // The installation key with OptionDir (by default the folder that holds
    // libturbex.so) and ConfigurationFile (the option configuration file
    // below, when one was written).
    void WriteInstallationKey(const QString& optionDir = QString());
    // How long the serial library waits for an answer to begin: only a hang
    // runs into it, since the stand-in is a process that a loaded machine may
    // hold up. A test whose pump keeps silent on purpose waits the shorter
    // time for every answer, a silence being as long as the wait.
    static constexpr int kAnswerWaitMs = 60000;
    static constexpr int kSilentPumpWaitMs = 1000;
    // TURBEX.INI naming the port and the answer wait; the defaults for
    // everything else, so an answer still ends 50 ms after its last byte.
    void WriteTurbexIni(const QString& portName, bool logTraffic = false, int answerWaitMs = kAnswerWaitMs);
    // An option configuration file with this PumpControllerType, named by
    // the installation key.
    void WriteControllerType(const QString& type);
    // The environment for a child process that shares this installation.
    QProcessEnvironment Environment() const;

private:
    QTemporaryDir m_dir;
    QString m_configFile;
    QByteArray m_oldRegistry, m_oldRuntime;
    bool m_hadRegistry = false, m_hadRuntime = false;
};

} // namespace testing_support
