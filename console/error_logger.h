#pragma once
// Every operator message of the console goes through one error logger: it
// keeps the run's message log (date, time, severity), drops a message that
// repeats while it is still on screen, and shows it in the message window.

#include "console/non_blocking_message_logic.h"
#include "console/state.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The help context of an event's operator message (0: none of its own).
int EventHelpContext(TCEvent event);

class TErrorLogger {
public:
    explicit TErrorLogger(TNonBlockingMessageLogic& window = NonBlockingMessageLogic());

    // Logs a message and shows it for Delay seconds (0: logged only); with
    // bWait, returns when the message window has closed, letting window
    // messages run meanwhile. A backslash-r pair in the text is a line break.
    // A lasting failure, whose text comes again before kFailureClearedMs
    // passed since it last came, is logged and shown once: its repeats are
    // dropped, and keep it on screen while it is there. A message that waits
    // for the operator is a question, never a repeat.
    void SetError(int HC, TSeverity Severity, const QString& errorString, quint32 Delay, bool bWait);

    // Line `line` (from 1) of entry ndx; empty when there is no such line.
    QString GetErrorLog(int ndx, int line) const;
    int GetErrorLineCount(int ndx) const;
    TSeverity GetSeverity(int ndx) const;
    QString GetDate(int ndx) const;
    QString GetTime(int ndx) const;
    int Count() const { return static_cast<int>(myEntries.size()); }
    int SeverityCapacity() const { return mySeverityCapacity; }

    // While set, messages are logged but not shown.
    bool bDontShow = false;

    // The logging dialog's error page learns the new count here.
    std::function<void(int count)> RefreshErrorLog;
    // Top edge of the main window, when there is one on screen.
    std::function<std::optional<int>()> MainWindowTop;

    // A failure whose text has not come for this long has cleared.
    static constexpr qint64 kFailureClearedMs = 60000;

private:
    void CheckIndex(int ndx) const;
    // Notes that the text came now; answers whether it came shortly before.
    bool Lasting(const QString& message);

    // One logged message; its text, stamp and severity stay together.
    struct TEntry {
        QString Text;
        QString Date;
        QString Time;
        TSeverity Severity = INFO_MESSAGE;
    };

    TNonBlockingMessageLogic& m_window;
    QString LastError;
    // When each text last came (process clock, ms).
    QHash<QString, qint64> m_lastCameMs;
    std::vector<TEntry> myEntries;
    // The severity table starts with 50 places and doubles when full; a place
    // without a message yet reads as INFO_MESSAGE.
    int mySeverityCapacity = 50;
};

// The console's error logger, created on first use on the process's message
// window; kept as every process-wide object is (platform/process_wide.h).
// The main window resets it when it is created, so the run's log starts there.
TErrorLogger& theErrorLogger();
void SetTheErrorLogger(std::unique_ptr<TErrorLogger> logger);
void ResetTheErrorLogger();
