// Cryostan, the helium-3 console: the state engine behind its main window,
// and the automation server of the host application's option object.
//
//   cryostan                 the console
//   cryostan --automation    started by the session bus for a creation of
//                            "Cryostan.Option" (serves that one object)
//   cryostan --regserver     registers the automation server and ends
//   cryostan --unregserver   removes the registration and ends

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/log_fields.h"
#include "console/option_object.h"
#include "console/server_registration.h"
#include "console/session_bus_need.h"
#include "console/state_engine.h"
#include "console/ui/configuration_notices.h"
#include "console/ui/console_hardware.h"
#include "console/ui/cryostan_form.h"
#include "console/ui/logging_dialog.h"
#include "console/ui/non_blocking_message.h"
#include "console/ui/relay_window.h"
#include "console/ui/single_instance.h"
#include "he3hardware/can_driver.h"
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_base.h"
#include "hostlink/diagnostics_log.h"
#include "hostlink/tessaro_interface.h"
#include "platform/automation_server.h"
#include "platform/bus_call.h"
#include "platform/clock.h"
#include "platform/event_loops.h"
#include "platform/session_bus.h"
#include "platform/signal_insistence.h"
#include "platform/termination_signal.h"
#include "widgets/application.h"
#include "widgets/display_loss.h"
#include "widgets/popup_edit_box.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

const QString kProgId = QStringLiteral("Cryostan.Option");
// Started for automation, the engine waits for the host's Install before its
// first tick: one second after it, or at the latest after this long. A
// console that has no creator by then ends.
constexpr int kInstallWaitMs = kInstallWaitSeconds * 1000;
constexpr int kFirstTickAfterInstallMs = 1000;
// A start that failed under automation waits this long at most for the
// creation it answers with the cause.
constexpr int kRefusalWaitMs = 10000;

// The service file is one per user: the program registered last is the one
// the bus starts for every creation, so the switches say what they did.
int RegistrationSwitch(const QString& arg) {
    try {
        if (arg == QLatin1String("--regserver")) {
            const TOptionServerRegistration done = RegisterOptionServer(QCoreApplication::applicationFilePath());
            std::printf("Registered %s as the server of %s for this user: the session bus starts it for every "
                        "creation.\nService file: %s\n",
                        qPrintable(done.Program), kOptionProgId, qPrintable(done.ServiceFile));
            if (!done.Replaced.isEmpty())
                std::printf("It replaces the registration of %s.\n", qPrintable(done.Replaced));
        } else {
            const QString removed = UnregisterOptionServer();
            if (removed.isEmpty())
                std::printf("No service file of %s to remove for this user.\n", kOptionProgId);
            else
                std::printf("Removed the service file %s.\n", qPrintable(removed));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cryostan: %s\n", e.what());
        return 1;
    }
}

// The main window, for the diagnostics log's header (it names its version)
// and for the display's loss.
TCryostanForm* g_mainWindow = nullptr;

// The program's event loop runs (not the start before it, nor the end after it).
bool g_eventLoopRuns = false;

// The windowing library reports a display that went away with a warning and
// ends the process as soon as the report returns. The console ends it
// itself, as the display's loss asks (console/display_loss.h).
void ConsoleDisplayLost() {
    if (!g_mainWindow) {
        std::fprintf(stderr, "cryostan: the display is gone before the console's windows exist: ending.\n");
        std::fflush(nullptr);
        ::_exit(1);
    }
    const bool atRest = g_eventLoopRuns && ui::TApplication::EventsInDelivery() == 0 && platform::CallsWaiting() == 0;
    g_mainWindow->DisplayLost(atRest);
}

// The console's windows, made in the order of the program's main block.
struct TConsoleWindows {
    TConsoleWindows() : relay([this] { form.CloseFromTessaro(); }), option(form) {
        g_mainWindow = &form;
        form.SetLoggingDialog(&loggingDialog);
        // Above the main window, which stays on top until the start messages.
        messageWindow.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    ~TConsoleWindows() { g_mainWindow = nullptr; }
    TConsoleWindows(const TConsoleWindows&) = delete;
    TConsoleWindows& operator=(const TConsoleWindows&) = delete;

    TCryostanForm form;
    TLoggingDialog loggingDialog;
    TNonBlockingMessage messageWindow;
    TPopUpEditBox popUp;
    TfrmRelay relay;
    TOption option;
};

// Started by the bus for a creation, the creator waits on the factory's
// name. A start that fails before the object exists answers it with the
// cause, so that it never waits out its time-out in silence.
class TStartupRefusal {
public:
    // The first cause counts.
    void Refuse(const QString& cause) {
        if (m_factory)
            return;
        m_factory = std::make_unique<platform::AutomationClassFactory>(kProgId, std::function<bool()>());
        m_factory->Refuse(cause);
        QObject::connect(m_factory.get(), &platform::AutomationClassFactory::CreationRefused,
                         [this] { m_answered = true; });
        m_registered = m_factory->Register();
    }
    // Lets the waiting creation arrive and be answered; an error box shown
    // before has let it arrive already.
    void AwaitCreator() {
        if (!m_registered || m_answered)
            return;
        QEventLoop loop;
        QObject::connect(m_factory.get(), &platform::AutomationClassFactory::CreationRefused, &loop, &QEventLoop::quit);
        QTimer::singleShot(kRefusalWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

private:
    std::unique_ptr<platform::AutomationClassFactory> m_factory;
    bool m_registered = false;
    bool m_answered = false;
};

} // namespace

int main(int argc, char** argv) {
#ifdef QUELVO_TEST_CLOCK_PACE
    // The test build (cryostan_fast_clock): time runs QUELVO_TEST_CLOCK_PACE
    // times as fast once the engine makes its hardware (the simulated insert
    // steps at that pace); the program's start before is the machine's and
    // runs at the real pace, so that a crash record a test dated a moment ago
    // is a moment old to the console however slowly a loaded machine started it.
    auto* testClock =
        new platform::AcceleratedClock(QUELVO_TEST_CLOCK_PACE, platform::AcceleratedClock::Start::AtRealPace);
    platform::SetClock(std::unique_ptr<platform::IClock>(testClock));
#endif
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]).toLower();
        // The registration switches touch neither windows nor configuration.
        if (arg == QLatin1String("--regserver") || arg == QLatin1String("--unregserver")) {
            QCoreApplication core(argc, argv);
            return RegistrationSwitch(arg);
        }
        if (arg == QLatin1String("--automation") || arg == QLatin1String("--embedding"))
            automation = true;
    }

    // Without a display the window system would abort the program as it
    // makes the application, before it can say why: a console started by
    // hand says so; one the bus started for a creation (the bus's
    // environment may name no display: a user bus started before the
    // desktop, an ssh -X login) starts without windows to refuse the
    // creation with the cause.
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (noDisplay && !automation) {
        std::fprintf(stderr, "cryostan: no display: the console opens windows. Start it in a desktop session, over "
                             "ssh with 'ssh -X', or with QT_QPA_PLATFORM=offscreen to run it with no window to see.\n");
        return 1;
    }
    if (noDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ui::TApplication app(argc, argv);
    ui::OnDisplayLoss(ConsoleDisplayLost);
    // Log fields are read with the window messages running in between.
    LogFieldsMessagePump() = [] { LetWindowMessagesRun(); };
    QApplication::setApplicationName(QStringLiteral("Veltrane KYRO Quelvo"));
    // The host calls the option (and posts its close) at any moment, also
    // while the console waits for one of its own calls to the host: the
    // console serves meanwhile, as an automation peer does.
    platform::SetServeCallsWhileWaiting(true);
    // A logout, Ctrl+C or a closed terminal while the console starts ends the start where it
    // stands: a box on screen closes, and nothing after it runs.
    platform::OnTerminationSignal([](int signal) {
        std::fprintf(stderr, "cryostan: %s: ending before the console has started.\n",
                     platform::TerminationSignalName(signal));
        ui::ApplicationTerminate();
        platform::ExitEventLoops(1);
    });

    // Every error before the event loop runs is shown and ends the program
    // with exit code 1; a creator waiting on the start learns the cause.
    TStartupRefusal refusal;
    if (automation)
        ui::SetStartupFailureHandler([&refusal](const QString& cause) { refusal.Refuse(cause); });
    const auto startFailed = [&refusal] {
        refusal.AwaitCreator();
        return 1;
    };
    if (noDisplay) {
        const QString cause =
            QStringLiteral("No display: the console opens windows, and the session bus that started it has no "
                           "DISPLAY in its environment. Give the bus the desktop's display "
                           "(dbus-update-activation-environment DISPLAY XAUTHORITY), or start the host application "
                           "in a shell on a bus of its own (dbus-run-session -- bash).");
        std::fprintf(stderr, "cryostan: %s\n", qPrintable(cause));
        refusal.Refuse(cause);
        return startFailed();
    }

    std::unique_ptr<TConsoleWindows> windows;
    std::unique_ptr<TOptionBusObject> optionObject;
    std::unique_ptr<platform::AutomationClassFactory> factory;
    try {
        // One console per session: a second one raises the first, says why
        // it ends and ends before it reads or writes anything.
        if (!CheckSingleInstance()) {
            if (automation)
                refusal.Refuse(QStringLiteral("A Cryostan console runs already in this session."));
            return startFailed();
        }
        // Which build runs: the bus starts the one registered last, whatever
        // clone the creator was started from.
        std::fprintf(stderr, "cryostan: running %s%s\n", qPrintable(QCoreApplication::applicationFilePath()),
                     automation ? " for a creation of Cryostan.Option" : "");

        SetHe3ConfigurationNotices(ShowHe3ConfigurationNotice);
        InitHe3Configuration();
        if (ui::ApplicationTerminated())
            return startFailed();
        // Started by hand, the console may have no session bus; the bus starts it for a creation.
        if (const QString lack = ConsoleBusNeed().AtStart(); !automation && !lack.isEmpty())
            std::fprintf(stderr, "cryostan: %s\n", qPrintable(lack));
        theCANDevice();
        // The log's header names the main window's version once the window exists.
        InstallLogHooks([] { return g_mainWindow ? g_mainWindow->Version() : QString(); });
        try {
            LoadLogSettings();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cryostan: logging not started: %s\n", e.what());
        }
        for (const QString& notice : theDiagnosticsLog().SettingsNotices)
            std::fprintf(stderr, "cryostan: %s\n", qPrintable(notice));
        hostlink::theTessaro();

        // A simulator the engine makes steps in real time, and its window follows it.
#ifdef QUELVO_TEST_CLOCK_PACE
        // A simulator steps once a second of the clock's time.
        InstallConsoleHardwareFactory(1000 / QUELVO_TEST_CLOCK_PACE, [testClock] { testClock->Accelerate(); });
#else
        InstallConsoleHardwareFactory();
#endif

        windows = std::make_unique<TConsoleWindows>();
        if (ui::ApplicationTerminated())
            return startFailed();
        // The run's message log starts with the main window: the notices of
        // the log settings go in now, on the Logging dialog's error page.
        for (const QString& notice : theDiagnosticsLog().SettingsNotices)
            theErrorLogger().SetError(0, WARNING_MESSAGE, notice, 0, false);

        if (automation) {
            windows->form.SetStartsOnInstall(true);
            factory = std::make_unique<platform::AutomationClassFactory>(kProgId, [&] {
                optionObject = std::make_unique<TOptionBusObject>(windows->option, *factory);
                return platform::SessionBus().registerObject(QStringLiteral("/Option"), optionObject.get(),
                                                             QDBusConnection::ExportAllSlots);
            });
            if (!factory->Register()) {
                ui::TerminateWithMessage(
                    QStringLiteral("Cryostan cannot serve %1: %2.").arg(kProgId, factory->Error()));
                return startFailed();
            }
        }
    } catch (const std::exception& e) {
        ui::TerminateWithException(e);
        return startFailed();
    } catch (...) {
        ui::TerminateWithException(std::runtime_error("Unknown exception"));
        return startFailed();
    }
    ui::SetStartupFailureHandler(nullptr);

    TCryostanForm& form = windows->form;
    // From now on a logout, Ctrl+C or a closed terminal is a close asked for
    // from outside. While the engine controls the insert, the console shuts
    // it down first, as for the host's close request, and closes in stand-by
    // (crash record deleted); the signals after the first (a closed
    // terminal's two hang-ups, the SIGTERM of the logout that follows them,
    // a service manager's or a script's SIGTERM again) are the same request.
    // Only a person at the terminal insists: Ctrl+C a second or more after
    // the first signal closes at once and keeps the record, which tells the
    // console started next to finish the shut-down. Without an engine that
    // controls it closes at once, as its window's close does.
    platform::SignalInsistence signalled;
    platform::OnTerminationSignal([&form, &signalled](int signal) {
        const char* name = platform::TerminationSignalName(signal);
        const platform::SignalMeaning meaning = signalled.Take(signal, platform::TerminationSignalArrivalMs());
        const TOutsideEnd request =
            meaning == platform::SignalMeaning::Insisting ? TOutsideEnd::InsistingSignal : TOutsideEnd::Signal;
        // Told before it is done: the shut-down waits for the host, and a
        // signal that comes meanwhile is served then.
        form.EndFromOutside(request, QStringLiteral("Signal ") + QString::fromLatin1(name), [&](TEndAction action) {
            std::fprintf(stderr, "cryostan: %s\n", qPrintable(SignalLine(QString::fromLatin1(name), meaning, action)));
            std::fflush(stderr);
        });
    });

    if (automation) {
        windows->option.Installed = [&form] { form.StartEngineTimer(kFirstTickAfterInstallMs); };
        QTimer::singleShot(kInstallWaitMs, &form, [&form, &factory] {
            if (factory->Created()) {
                form.StartEngineTimer(0);
                return;
            }
            // Started by the bus for something other than a creation (an
            // introspection, say): no engine without a creator. The crash
            // record this start made goes again; one of a crashed console stays.
            std::fprintf(stderr, "cryostan: no creation of %s within %d s; ending\n", qPrintable(kProgId),
                         kInstallWaitSeconds);
            try {
                TStateEngine::DeleteAnsweredCrashRecord();
            } catch (const std::exception&) {
            }
            platform::ExitEventLoops(0);
        });
        // The creator's release ends the server at once, as the last release
        // of the object did; one whose engine controls the insert shuts it
        // down first, as for the host's close request.
        QObject::connect(factory.get(), &platform::AutomationClassFactory::CreatorReleased, &form, [&form] {
            form.EndFromOutside(TOutsideEnd::CreatorRelease, QStringLiteral("Option released by Tessaro"),
                                [](TEndAction action) {
                                    if (action == TEndAction::ShutDownThenClose || action == TEndAction::AwaitShutDown)
                                        std::fprintf(stderr, "cryostan: the option was released; shutting the He3 "
                                                             "insert down before closing\n");
                                });
        });
        // A host application that died (killed, crashed, ended while it held
        // the option) leaves an insert that may be cooling: the console shuts
        // the engine down and ends once it is no longer enabled. So does the
        // loss of the bus, through which no host can reach it any more.
        QObject::connect(factory.get(), &platform::AutomationClassFactory::CreatorGone, &form,
                         [&form] { form.TessaroCrashHandler(); });
        auto* busCheck = new QTimer(&form);
        QObject::connect(busCheck, &QTimer::timeout, &form, [&form, &factory, busCheck] {
            // Asked of the bus itself: a creator gone without notice.
            QDBusConnection bus = platform::SessionBus();
            if (!bus.isConnected()) {
                busCheck->stop();
                form.TessaroCrashHandler();
            } else if (factory->Created() && !bus.interface()->isServiceRegistered(factory->Creator()).value()) {
                factory->NoteCreatorGone();
            }
        });
        busCheck->start(1000);
    }

    form.show();
    g_eventLoopRuns = true;
    const int result = app.exec();
    g_eventLoopRuns = false;
    // After a signal, or a release that came in the middle of a call to the
    // host, the close may not have run yet.
    form.FinishClose();
    FreeFormSim();
    // A close that kept the crash record left the insert with nobody in
    // control: whoever started the console learns it from the exit code.
    return result == 0 ? form.ExitCode() : result;
}
