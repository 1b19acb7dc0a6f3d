#include "console/display_loss.h"

#include "console/monitors/monitor_support.h"
#include "console/state_engine.h"
#include "he3hardware/he3_base.h"
#include "platform/errors.h"

#include <functional>
#include <stdexcept>

bool TDisplayLoss::IsDisplayLossReport(const QString& text) {
    // The xcb library's words, and Xlib's where it noticed first.
    return text.startsWith(QLatin1String("The X11 connection broke"));
}

TDisplayLossAction TDisplayLoss::Decide(bool engineControls, bool atRest) {
    if (!engineControls)
        return TDisplayLossAction::Close;
    // A report while going on comes from a loop run below the console's own:
    // what runs there cannot be finished either.
    if (atRest && !m_goingOn) {
        m_goingOn = true;
        return TDisplayLossAction::GoOnWithoutWindows;
    }
    return TDisplayLossAction::MakeSafeAndEndAtOnce;
}

QStringList MakeInsertSafeAtOnce(THe3_Base& hardware) {
    struct TStep {
        const char* name;
        std::function<void()> run;
    };
    // The insert's own steps come first: the host may be gone or hang.
    const TStep steps[] = {
        {"He3 PID off", [&] { hardware.SetHe3PIDEnabled(false); }},
        {"He3 heater to 0", [&] { hardware.SetHe3HeaterCurrent(0); }},
        {"pump stop", [&] { hardware.StopPump(); }},
        {"host thermometer back", [&] { hardware.SetSystemUsingHe3Thermometer(false); }},
        {"redirections off", [&] { hardware.SetRedirectionsEnabled(false); }},
        {"He3 temperature channel off", [&] { hardware.EnableHe3Temp(false); }},
    };
    QStringList failed;
    for (const TStep& step : steps) {
        try {
            step.run();
        } catch (const std::exception& e) {
            monitors::CommentFailure(e);
            const auto* ours = dynamic_cast<const Exception*>(&e);
            failed << QStringLiteral("%1 (%2; %3)")
                          .arg(QLatin1String(step.name), ours ? ours->ClassName() : QStringLiteral("Exception"),
                               ExceptionMessage(e));
        } catch (...) {
            failed << QStringLiteral("%1 (unknown failure)").arg(QLatin1String(step.name));
        }
    }
    return failed;
}

namespace {
const char* const kMadeSafe =
    "He3 PID off, He3 heater at 0 mA, pump stopped, temperature control handed back to the host; closing at once";
}

QString DisplayLossText(TDisplayLossAction action, bool shutDownRunning) {
    switch (action) {
    case TDisplayLossAction::Close:
        return QStringLiteral("the display is gone; the He3 engine does not control the insert: closing.");
    case TDisplayLossAction::GoOnWithoutWindows:
        return shutDownRunning ? QStringLiteral("the display is gone: the He3 shut-down goes on without windows; the "
                                                "console closes once it is in stand-by.")
                               : QStringLiteral("the display is gone: shutting the He3 insert down without windows; "
                                                "the console closes once it is in stand-by.");
    case TDisplayLossAction::MakeSafeAndEndAtOnce:
        return QStringLiteral("the display is gone in the middle of a step the console cannot finish without it: "
                              "%1. The crash record stays, so a console started within %2 s takes the set point up "
                              "again.")
            .arg(QLatin1String(kMadeSafe))
            .arg(kCrashRecoveryDays * 86400.0);
    }
    return QString();
}

QString DisplayLossComment(TDisplayLossAction action) {
    switch (action) {
    case TDisplayLossAction::Close: return QStringLiteral("Display lost - closing");
    case TDisplayLossAction::GoOnWithoutWindows: return QStringLiteral("Display lost");
    case TDisplayLossAction::MakeSafeAndEndAtOnce: return QStringLiteral("Display lost - ") + QLatin1String(kMadeSafe);
    }
    return QString();
}

QString FailedStepsText(const QStringList& failed) {
    return failed.isEmpty() ? QString()
                            : QStringLiteral(" These steps failed: %1.").arg(failed.join(QStringLiteral(", ")));
}
