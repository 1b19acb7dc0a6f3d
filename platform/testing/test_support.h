#pragma once
// Helpers shared by every test executable.

#include "platform/regional_settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testing_support {

// How long a test waits for a peer's answer or a condition at most: only a
// hang runs into it, however loaded the machine is.
constexpr int kPeerDeadlineMs = 60000;

// Runs the event loop until pred holds (asked once more only while it does
// not) or the time runs out.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = kPeerDeadlineMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Points QUELVO_REGISTRY at a fresh empty folder for the life of the object.
class TempRegistry {
public:
    TempRegistry();
    ~TempRegistry();
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// Puts every process-wide object back as in a fresh process: the clock, the
// regional settings the test main pins, and every object kept in a
// platform::ProcessWide (error logger, CAN device, request box, ...); a test
// running under hostile settings (hostile_settings.h) keeps them.
void ResetProcessWide();

// The current regional settings with a decimal comma: what a German
// Windows gave, and what must never reach a wire or a file as a number.
platform::RegionalSettings CommaDecimal();

// Folder of the test executables (helper programs started by tests live here).
QString TestBinDir();
// Folder of the programs and run-time libraries ($QUELVO_BIN_DIR).
QString ProgramBinDir();

// Reads a program's standard output or error into `read` until it holds the
// text, the program ends or the time runs out; answers whether it holds it.
bool AwaitProgramOutput(QProcess& program, QProcess::ProcessChannel channel, const QByteArray& text, QByteArray& read,
                        int timeoutMs = 60000);
// Sends a signal to a running program and waits until it has ended. False
// when it was not running (its pid 0 would signal the test's own process
// group) or did not end in time.
bool SignalAndAwaitEnd(QProcess& program, int signal, int timeoutMs = 30000);

} // namespace testing_support
