#include "gasmonitor/wizard_runner.h"

#include "gasmonitor/gasvale_extensions.h"
#include "platform/termination_signal.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_extension_classes.h"

namespace {

class TFixedAnswerPrompt : public IScriptErrorPrompt {
public:
    explicit TFixedAnswerPrompt(TimedMessageBox::TTMBReturnValues answer) : m_answer(answer) {}
    TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity, const QString&, unsigned) override {
        return m_answer;
    }

private:
    TimedMessageBox::TTMBReturnValues m_answer;
};

} // namespace

TWizardRunResult RunWizardHeadless(const TWizardRunOptions& options, QString* message) {
    RegisterGasvaleExtensions();

    TFixedAnswerPrompt prompt(options.ErrorAnswer);
    TRunnableEngine engine;
    engine.SetErrorPrompt(&prompt);
    // Caught from here on (a signal during the compile is not lost); they
    // reach the engine when it lets the event loop run, while the script
    // waits or computes.
    int signalsCaught = 0;
    if (options.EndOnTerminationSignal) {
        platform::OnTerminationSignal([&engine, &signalsCaught](int) {
            if (signalsCaught++ == 0)
                engine.RequestAbort();
            else
                engine.Terminate();
        });
    }
    struct TSignalsLeaveTheEngine {
        bool active;
        ~TSignalsLeaveTheEngine() {
            if (active)
                platform::OnTerminationSignal([](int) {});
        }
    } leave{options.EndOnTerminationSignal};
    try {
        engine.LinkExtensions(options.Extensions.isEmpty() ? ReadScriptExtensionList() : options.Extensions);
    } catch (const std::exception& e) {
        if (message)
            *message = QString::fromUtf8(e.what());
        return wrLinkError;
    }
    try {
        engine.ReadScript(options.Script);
    } catch (const std::exception& e) {
        if (message)
            *message = QString::fromUtf8(e.what());
        return wrCompileError;
    }
    if (!engine.RunScript(options.CommandLine))
        return wrNotRun;
    return engine.m_bAborted ? wrAborted : wrCompleted;
}
