/*
 * Helpers for tests: a registry folder swapped in and back, a reset of process-wide objects that
 * keeps a hostile run's settings, the program folders, and waits on a child program's output or
 * end.
 */
#include "platform/testing/test_support.h"

#include "platform/process_wide.h"
#include "platform/testing/hostile_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <unistd.h>

namespace testing_support {

TempRegistry::TempRegistry() {
    // Set and empty are told apart, so the destructor can unset a variable that was unset.
    m_hadPrevious = qEnvironmentVariableIsSet("QUELVO_REGISTRY");
    m_previous = qgetenv("QUELVO_REGISTRY");
    qputenv("QUELVO_REGISTRY", m_dir.path().toLocal8Bit());
}

TempRegistry::~TempRegistry() {
    if (m_hadPrevious)
        qputenv("QUELVO_REGISTRY", m_previous);
    else
        qunsetenv("QUELVO_REGISTRY");
}

void ResetProcessWide() {
    platform::ResetProcessWideObjects();
    // The reset pins default regional settings; an active hostile guard puts its own back on top.
    if (const ScopedSettings* settings = ScopedSettings::Active())
        settings->Reapply();
}

platform::RegionalSettings CommaDecimal() {
    platform::RegionalSettings comma = platform::Regional();
    comma.DecimalSeparator = QLatin1Char(',');
    return comma;
}

QString TestBinDir() { return QCoreApplication::applicationDirPath(); }

QString ProgramBinDir() {
    const QByteArray env = qgetenv("QUELVO_BIN_DIR");
    // An empty variable counts as unset and falls back to the folder beside the tests.
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir(TestBinDir() + QStringLiteral("/../bin")).absolutePath();
}

bool AwaitProgramOutput(QProcess& program, QProcess::ProcessChannel channel, const QByteArray& text, QByteArray& read,
                        int timeoutMs) {
    program.setReadChannel(channel);
    QDeadlineTimer deadline(timeoutMs);
    // Output already buffered is taken first, so text that already came needs no wait.
    read += program.readAll();
    while (!read.contains(text) && !deadline.hasExpired() && program.state() == QProcess::Running) {
        // Waits in 200 ms slices so the deadline and the program's state are checked again.
        program.waitForReadyRead(200);
        read += program.readAll();
    }
    // A last read catches what the program wrote just before it ended.
    read += program.readAll();
    return read.contains(text);
}

bool SignalAndAwaitEnd(QProcess& program, int signal, int timeoutMs) {
    if (program.state() != QProcess::Running || program.processId() <= 0)
        return false;
    ::kill(pid_t(program.processId()), signal);
    return program.waitForFinished(timeoutMs);
}

} // namespace testing_support
