#include "gasmonitor/wizard_runner.h"

#include "gasmonitor/gasvale_extensions.h"
#include "platform/signal_insistence.h"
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
    TFixedAnswerPrompt prompt(options.ErrorAnswer);
    TRunnableEngine engine;
    engine.SetErrorPrompt(&prompt);
    engine.SetRunErrorNotices(options.RunErrors);
    // Caught from here on (a signal during the compile is not lost); they
    // reach the engine when it lets the event loop run, while the script
    // waits or computes. The first aborts the run; only a person insisting
    // ends its abort code, never a signal that came with the first.
    platform::SignalInsistence signalled;
    if (options.EndOnTerminationSignal) {
        platform::OnTerminationSignal([&engine, &signalled](int signal) {
            switch (signalled.Take(signal, platform::TerminationSignalArrivalMs())) {
            case platform::SignalMeaning::FirstRequest: engine.RequestAbort(); break;
            case platform::SignalMeaning::SameRequest: break;
            case platform::SignalMeaning::Insisting: engine.Terminate(); break;
            }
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
        // An extension that cannot register fails the run like one that cannot link.
        RegisterGasvaleExtensions();
        if (options.Extensions.isEmpty())
            engine.LinkExtensions(ReadScriptExtensionList());
        else
            engine.LinkExtensions(options.Extensions, QStringLiteral("the --extensions option"));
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
    try {
        if (!engine.RunScript(options.CommandLine))
            return wrNotRun;
    } catch (const std::exception& e) {
        // An extension that fails while the script waits for its event (a
        // temperature control error, say) ends the run where it stands, as
        // it ends Gasvale's: told like any other run-time error, and the run
        // did not complete.
        if (message)
            *message = TBasicScriptEngine::RunErrorMessage(QString::fromUtf8(e.what()));
        return wrAborted;
    }
    return engine.m_bAborted ? wrAborted : wrCompleted;
}
