// Runs a wizard script without windows (tests; not installed).
//
//   gasvale_wizard_runner [--extensions LIST] [--error-answer retry|abort|ignore] SCRIPT [COMMAND LINE]
//
// Exit code: 0 completed, 1 aborted, 2 not run (no extension linked),
// 3 link error, 4 compile error, 5 refused (the console controls the insert),
// 64 bad arguments. SIGTERM, SIGINT or SIGHUP aborts the run (its abort code
// runs once, waits included; exit code 1); only Ctrl+C a second or more
// after the first ends the abort code at once.
//
// The wizard dialog runs on the offscreen platform unless QT_QPA_PLATFORM
// names another; nobody clicks it, so its waits end by their time-outs.
// Lines the script writes to the main window's log go to standard output,
// its run-time errors to standard error (as well as to "ErrorLog.txt").

#include "gasmonitor/gasvale_hardware.h"
#include "gasmonitor/gpib_library.h"
#include "gasmonitor/wizard_runner.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/table_2d.h"
#include "platform/regional_settings.h"
#include "scripting/script_extension_classes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdio>

namespace {

int Usage() {
    std::fputs("usage: gasvale_wizard_runner [--extensions LIST] [--error-answer retry|abort|ignore] SCRIPT "
               "[COMMAND LINE]\n",
               stderr);
    return 64;
}

// The offscreen platform, the runner's default, answers some of the wizard
// dialog's window calls with "This plugin does not support ..." on standard
// error: nothing a user of the runner could act on, so it is left out.
QtMessageHandler g_qtMessages = nullptr;
void WithoutPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support ")))
        return;
    g_qtMessages(type, context, message);
}

// The engine's messages break their lines with a bare CR, which a terminal
// would print over the line before.
void PrintError(const QString& text) {
    QString message = text;
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        g_qtMessages = qInstallMessageHandler(WithoutPlatformNotes);
    // Dates and numbers the operator reads (ErrorLog.txt) as Gasvale writes them.
    platform::InitRegionalFromLocale();
    gasvale::SetMainWindowLog([](const QString& text) {
        std::printf("%s\n", qPrintable(text));
        std::fflush(stdout);
    });
    QStringList args = app.arguments().mid(1);
    TWizardRunOptions options;
    while (!args.isEmpty() && args.front().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return Usage();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--extensions")) {
            options.Extensions = value;
        } else if (option == QLatin1String("--error-answer")) {
            if (value == QLatin1String("retry"))
                options.ErrorAnswer = TimedMessageBox::tmbRetry;
            else if (value == QLatin1String("ignore"))
                options.ErrorAnswer = TimedMessageBox::tmbIgnore;
            else if (value == QLatin1String("abort"))
                options.ErrorAnswer = TimedMessageBox::tmbAbort;
            else
                return Usage();
        } else {
            return Usage();
        }
    }
    if (args.isEmpty())
        return Usage();
    options.Script = args.takeFirst();
    options.EndOnTerminationSignal = true;
    // Besides "ErrorLog.txt": nobody sees the dialog that would show them.
    options.RunErrors = PrintError;
    options.CommandLine = args.join(QLatin1Char(' '));
    // As in Gasvale: the console owns the hardware while it controls the
    // insert, so the run is refused before anything of it is made.
    if (const QString refusal = gasvale::WizardRefusal(); !refusal.isEmpty()) {
        PrintError(refusal);
        return int(wrConsoleControls);
    }
    SetTable2dBuild(TTable2dBuild::GasMonitor);
    // As in Gasvale: the meter library is bound once for the program run.
    const QString gpibError = gpib::BindGpibLibrary();
    if (!gpibError.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(gpibError));
    // The stand-alone simulator is the hardware; it steps in real time.
    auto sim = std::make_unique<THe3_Sim>();
    sim->StartStepTimer();
    gasvale::SetTheHe3Hardware(std::move(sim));
    QString message;
    const TWizardRunResult result = RunWizardHeadless(options, &message);
    gpib::FreeGpibLibrary();
    if (!message.isEmpty())
        PrintError(message);
    // Run in a folder without the list, every extension word is unknown, and
    // a script of basic instructions alone does not run. A script file that
    // cannot be read is the whole story: the list has nothing to do with it.
    const bool nothingLinked = options.Extensions.isEmpty() && ReadScriptExtensionList().trimmed().isEmpty();
    const bool scriptReadable = QFile(options.Script).open(QIODevice::ReadOnly);
    if (result == wrNotRun)
        std::fputs("The script did not run: a wizard runs only with a script extension linked.\n", stderr);
    if ((result == wrCompileError || result == wrNotRun) && nothingLinked && scriptReadable)
        std::fprintf(stderr,
                     "No script extension is linked: \"ZVScripting.ini\" in %s names none (or give "
                     "--extensions LIST).\n",
                     qPrintable(QDir::currentPath()));
    return int(result);
}
