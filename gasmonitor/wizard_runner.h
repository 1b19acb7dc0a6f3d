#pragma once
// Runs one wizard script without windows: the hardware object in place, the
// extensions named in "ZVScripting.ini" of the current folder (or a list
// given), and a fixed answer to every run-time error.
// Used by the headless runner program and by tests.

#include "scripting/script_error_prompt.h"

#include <QString>
#include <functional>

enum TWizardRunResult : int {
    wrCompleted = 0,
    wrAborted = 1,
    wrNotRun = 2, // no extension linked
    wrLinkError = 3,
    wrCompileError = 4,
    wrConsoleControls = 5, // refused: the console controls the insert
};

struct TWizardRunOptions {
    QString Script;
    QString CommandLine;
    // Link list; empty: the list of "ZVScripting.ini" in the current folder.
    QString Extensions;
    TimedMessageBox::TTMBReturnValues ErrorAnswer = TimedMessageBox::tmbAbort;
    // SIGTERM, SIGINT and SIGHUP end the run as the operator's Abort does (its abort
    // code runs once, waits included, and "ErrorLog.txt" gets its end line);
    // only Ctrl+C a second or more after the first (platform/signal_insistence.h)
    // ends the abort code at once. Needs the application's event loop (the
    // program, not tests).
    bool EndOnTerminationSignal = false;
    // Told every run-time error "ErrorLog.txt" gets, in the words of the
    // error prompt ("Runtime script error : " and the text): one the run
    // answers with ErrorAnswer before it is answered, one in the abort code
    // (which ends the run unasked) and one in an idle task too; nobody is
    // told when empty.
    std::function<void(const QString&)> RunErrors;
};

// Links, compiles and runs on the hardware object in place (the program puts
// the stand-alone simulator there). `message` receives the link or compile
// error, or the error of an extension that ended the run while the script
// waited for its event (the run then counts as aborted). Needs a
// QCoreApplication; the wizard dialog is a window only under a QApplication.
TWizardRunResult RunWizardHeadless(const TWizardRunOptions& options, QString* message = nullptr);
