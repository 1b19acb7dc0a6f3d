/*
 * Decides what the console does when its display is lost. When it must end at once, it runs the
 * table's safe steps and reports them. kSafeSteps drives both the order in which
 * MakeInsertSafeAtOnce runs the steps and the words each outcome gets. Each step is guarded on its
 * own, so a failure is recorded and the next step still runs. DoneText and FailedText build the
 * done and failed parts from the resulting TMadeSafe, and both the stderr line and the log comment
 * share them.
 */
#include "console/display_loss.h"

#include "console/monitors/monitor_support.h"
#include "he3hardware/he3_base.h"
#include "platform/errors.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

TDisplayLossAction TDisplayLoss::Decide(bool engineControls, bool atRest) {
    // Without engine control the answer is Close, whatever atRest says.
    if (!engineControls)
        return TDisplayLossAction::Close;
    // Found in the middle of a step of the console's: the step cannot be finished.
    return atRest ? TDisplayLossAction::GoOnWithoutWindows : TDisplayLossAction::MakeSafeAndEndAtOnce;
}

namespace {

// Each step as the at-once end's text names it, done and failed; the steps
// that hand the temperature control back to the host are said as one when
// all of them are done.
struct TSafeStepText {
    TSafeStep step;
    const char* done;
    const char* failed;
    bool handBack;
};
// The row order is the run order. The three rows with handBack set are the ones DoneText can fold
// into a single phrase.
const TSafeStepText kSafeSteps[] = {
    {TSafeStep::He3PIDOff, "He3 PID off", "He3 PID off", false},
    {TSafeStep::He3HeaterOff, "He3 heater at 0 mA", "He3 heater to 0", false},
    {TSafeStep::PumpStop, "pump stopped", "pump stop", false},
    {TSafeStep::HostThermometerBack, "host thermometer back", "host thermometer back", true},
    {TSafeStep::RedirectionsOff, "redirections off", "redirections off", true},
    {TSafeStep::He3ChannelOff, "He3 temperature channel off", "He3 temperature channel off", true},
};

void RunSafeStep(THe3_Base& hardware, TSafeStep step) {
    switch (step) {
    case TSafeStep::He3PIDOff: hardware.SetHe3PIDEnabled(false); return;
    case TSafeStep::He3HeaterOff: hardware.SetHe3HeaterCurrent(0); return;
    case TSafeStep::PumpStop: hardware.StopPump(); return;
    case TSafeStep::HostThermometerBack: hardware.SetSystemUsingHe3Thermometer(false); return;
    case TSafeStep::RedirectionsOff: hardware.SetRedirectionsEnabled(false); return;
    case TSafeStep::He3ChannelOff: hardware.EnableHe3Temp(false); return;
    }
}

// Each of the six steps has a row here, so the fallback to the first row is not reached for a
// listed step.
const TSafeStepText& TextOf(TSafeStep step) {
    for (const TSafeStepText& text : kSafeSteps)
        if (text.step == step)
            return text;
    return kSafeSteps[0];
}

// "He3 PID off, He3 heater at 0 mA, pump stopped, temperature control handed
// back to the host", naming only the steps done.
QString DoneText(const TMadeSafe& madeSafe) {
    // This is true only when all three handBack steps succeeded. If RedirectionsOff failed, the
    // result is false, and the other two hand-back steps are named one by one instead.
    const bool handedBack = std::all_of(std::begin(kSafeSteps), std::end(kSafeSteps), [&](const TSafeStepText& text) {
        return !text.handBack || madeSafe.done.contains(text.step);
    });
    QStringList done;
    for (const TSafeStepText& text : kSafeSteps)
        if (madeSafe.done.contains(text.step) && !(handedBack && text.handBack))
            done << QLatin1String(text.done);
    if (handedBack)
        done << QStringLiteral("temperature control handed back to the host");
    // The list can be empty only if the hand-back phrase was not added and no step succeeded.
    return done.isEmpty() ? QStringLiteral("no step that makes the insert safe succeeded")
                          : done.join(QStringLiteral(", "));
}

// " These steps failed: redirections off (EOleSysError; ...)."; empty when none did.
QString FailedText(const TMadeSafe& madeSafe) {
    QStringList failed;
    // Failures are listed in run order, each with its step's failed wording and the reason that
    // was recorded.
    for (const TFailedSafeStep& step : madeSafe.failed)
        failed << QStringLiteral("%1 (%2)").arg(QLatin1String(TextOf(step.step).failed), step.why);
    return failed.isEmpty() ? QString()
                            : QStringLiteral(" These steps failed: %1.").arg(failed.join(QStringLiteral(", ")));
}

} // namespace

TMadeSafe MakeInsertSafeAtOnce(THe3_Base* hardware) {
    TMadeSafe madeSafe;
    for (const TSafeStepText& text : kSafeSteps) {
        try {
            // The throw happens inside the try, so a missing hardware object takes the ordinary
            // failure path for every step. It is logged and recorded with its reason, and the loop
            // goes on.
            if (!hardware)
                throw std::logic_error("no hardware object");
            RunSafeStep(*hardware, text.step);
            // A step is recorded as done only after its call returned without throwing.
            madeSafe.done << text.step;
        } catch (const std::exception& e) {
            monitors::CommentFailure(e);
            // Exceptions of the code's own Exception type give their class name; any other
            // standard exception is labelled "Exception".
            const auto* ours = dynamic_cast<const Exception*>(&e);
            madeSafe.failed << TFailedSafeStep{
                text.step, QStringLiteral("%1; %2").arg(ours ? ours->ClassName() : QStringLiteral("Exception"),
                                                        ExceptionMessage(e))};
        } catch (...) {
            // Something thrown that is not a std::exception is not logged, only recorded.
            madeSafe.failed << TFailedSafeStep{text.step, QStringLiteral("unknown failure")};
        }
    }
    return madeSafe;
}

QString DisplayLossText(TDisplayLossAction action, bool shutDownRunning, const TMadeSafe& madeSafe) {
    switch (action) {
    case TDisplayLossAction::Close:
        return QStringLiteral("the display is gone; the He3 engine does not control the insert: closing.");
    case TDisplayLossAction::GoOnWithoutWindows:
        return shutDownRunning ? QStringLiteral("the display is gone: the He3 shut-down goes on without windows; the "
                                                "console closes once it is in stand-by.")
                               : QStringLiteral("the display is gone: shutting the He3 insert down without windows; "
                                                "the console closes once it is in stand-by.");
    // The text reports only what madeSafe holds. FailedText adds its sentence only when some step
    // failed.
    case TDisplayLossAction::MakeSafeAndEndAtOnce:
        return QStringLiteral("the display is gone in the middle of a step the console cannot finish without it: "
                              "%1; closing at once. The crash record stays, so the console started next "
                              "finishes the shut-down.%2")
            .arg(DoneText(madeSafe), FailedText(madeSafe));
    }
    // This is reached only for a value outside the enumerators listed.
    return QString();
}

QString DisplayLossComment(TDisplayLossAction action, const TMadeSafe& madeSafe) {
    switch (action) {
    case TDisplayLossAction::Close: return QStringLiteral("Display lost - closing");
    case TDisplayLossAction::GoOnWithoutWindows: return QStringLiteral("Display lost");
    case TDisplayLossAction::MakeSafeAndEndAtOnce:
        // This carries the same done and failed wording as the stderr text, without the
        // crash-record sentence.
        return QStringLiteral("Display lost - %1; closing at once.%2").arg(DoneText(madeSafe), FailedText(madeSafe));
    }
    return QString();
}
