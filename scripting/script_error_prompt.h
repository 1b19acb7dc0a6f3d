#pragma once
// How the script engine asks the operator what to do after a run-time error:
// retry, abort or ignore. The gas monitor plugs its timed error dialog in
// here; tests answer through their own prompt.

#include <QString>
#include <functional>
#include <memory>

namespace TimedMessageBox {
enum TSeverity {
    INFO_MESSAGE = 0,
    WARNING_MESSAGE = 1,
    ERROR_MESSAGE = 2,
    FATAL_ERROR_MESSAGE = 3,
    INSTRUCTIONAL_MESSAGE = 4,
    NUM_SEVERITY_TYPES = 5,
};
enum TTMBReturnValues { tmbRetry = 0, tmbAbort = 1, tmbIgnore = 2 };
} // namespace TimedMessageBox

class IScriptErrorPrompt {
public:
    virtual ~IScriptErrorPrompt() = default;
    // Shows the message, counting down Delay seconds, and answers the choice
    // (Retry when nobody answers in time).
    virtual TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity Severity, const QString& theMessage,
                                                   unsigned Delay) = 0;
    // The run was told to abort while Show waits for its answer (a signal
    // served by the dialog's event loop): close at once, answering Abort.
    // A prompt that answers at once has nothing to close.
    virtual void Withdraw() {}
};

// Creates the prompt an engine uses when it meets its first run-time error.
using TScriptErrorPromptFactory = std::function<std::unique_ptr<IScriptErrorPrompt>()>;
// The process-wide factory (the program with windows installs its dialog);
// an empty factory, or a reset (in tests: testing_support::ResetProcessWide()),
// restores the headless default, which answers Abort so an unattended run
// without a dialog can never retry a failing step for ever.
void SetScriptErrorPromptFactory(TScriptErrorPromptFactory factory);
void ResetScriptErrorPromptFactory();
std::unique_ptr<IScriptErrorPrompt> CreateScriptErrorPrompt();
