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
#include "console/non_blocking_message.h"
#include "console/option_object.h"
#include "console/server_registration.h"
#include "console/state_engine.h"
#include "console/ui/application.h"
#include "console/ui/cryostan_form.h"
#include "console/ui/logging_dialog.h"
#include "console/ui/popup_edit_box.h"
#include "console/ui/relay_window.h"
#include "console/ui/single_instance.h"
#include "he3hardware/can_driver.h"
#include "he3hardware/form_nivora_sim.h"
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_nivora_sim.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/diagnostics_log.h"
#include "hostlink/tessaro_interface.h"
#include "platform/automation_server.h"
#include "platform/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QTimer>
#include <cstdio>

namespace {

// Started for automation, the engine waits for the host's Install before its
// first tick: one second after it, or at the latest after this long.
constexpr int kInstallWaitMs = 10000;
constexpr int kFirstTickAfterInstallMs = 1000;

int RegistrationSwitch(const QString& arg, const char* program) {
    try {
        if (arg == QLatin1String("--regserver"))
            RegisterOptionServer(QString::fromLocal8Bit(program));
        else
            UnregisterOptionServer();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cryostan: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]).toLower();
        // The registration switches touch neither windows nor configuration.
        if (arg == QLatin1String("--regserver") || arg == QLatin1String("--unregserver")) {
            QCoreApplication core(argc, argv);
            return RegistrationSwitch(arg, argv[0]);
        }
        if (arg == QLatin1String("--automation") || arg == QLatin1String("--embedding"))
            automation = true;
    }

    ui::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrane KYRO Quelvo"));

    // One console per session: a second one raises the first and ends
    // before it reads or writes anything.
    if (!CheckSingleInstance())
        return 1;

    InitHe3Configuration();
    if (ui::ApplicationTerminated())
        return 1;
    theCANDevice();
    // The log's header names the main window's version once the window exists.
    TCryostanForm* mainWindow = nullptr;
    InstallLogHooks([&mainWindow] { return mainWindow ? mainWindow->Version() : QString(); });
    try {
        LoadLogSettings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cryostan: logging not started: %s\n", e.what());
    }
    hostlink::theTessaro();

    // The simulator windows follow the hardware object the engine makes.
    SetHe3HardwareFactory([](qint32 type) {
        SetHe3HardwareFactory(nullptr);
        std::unique_ptr<THe3_Base> hardware = CreateHe3Hardware(type);
        if (auto* nivora = dynamic_cast<THe3_NivoraSim*>(hardware.get()))
            CreateFormNivoraSim(*nivora, DebugMode());
        else if (auto* sim = dynamic_cast<THe3_Sim*>(hardware.get()))
            CreateFormSim(*sim, DebugMode());
        return hardware;
    });

    TCryostanForm form;
    mainWindow = &form;
    TLoggingDialog loggingDialog;
    form.SetLoggingDialog(&loggingDialog);
    TNonBlockingMessage messageWindow;
    // Above the main window, which stays on top until the start messages.
    messageWindow.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    TPopUpEditBox popUp;
    TfrmRelay relay([&form] { form.CloseFromTessaro(); });

    TOption option(form);
    std::unique_ptr<TOptionBusObject> optionObject;
    std::unique_ptr<platform::AutomationClassFactory> factory;
    if (automation) {
        form.SetStartsOnInstall(true);
        factory = std::make_unique<platform::AutomationClassFactory>(QStringLiteral("Cryostan.Option"), [&] {
            optionObject = std::make_unique<TOptionBusObject>(option, *factory);
            return platform::SessionBus().registerObject(QStringLiteral("/Option"), optionObject.get(),
                                                         QDBusConnection::ExportAllSlots);
        });
        if (!factory->Register()) {
            std::fprintf(stderr, "cryostan: cannot serve Cryostan.Option: %s\n", qPrintable(factory->Error()));
            return 1;
        }
        option.Installed = [&form] { form.StartEngineTimer(kFirstTickAfterInstallMs); };
        QTimer::singleShot(kInstallWaitMs, &form, [&form] { form.StartEngineTimer(0); });
        // The creator's last release ends the server; so does the loss of the
        // bus, through which no creator can reach it any more.
        auto endServer = [&form] {
            form.CloseConsole();
            NonBlockingMessageLogic().FormClose(); // ends a message window's wait
            QCoreApplication::exit(0);             // quit() would ask the windows, and the main one refuses
        };
        QObject::connect(factory.get(), &platform::AutomationClassFactory::CreatorGone, &form, endServer);
        auto* busCheck = new QTimer(&form);
        QObject::connect(busCheck, &QTimer::timeout, &form, [endServer, &factory] {
            // Asked of the bus itself: a creator gone without notice, or a
            // bus that went away, end the server alike.
            QDBusConnection bus = platform::SessionBus();
            if (!bus.isConnected())
                endServer();
            else if (factory->Created() && !bus.interface()->isServiceRegistered(factory->Creator()).value())
                endServer();
        });
        busCheck->start(1000);
    }

    form.show();
    const int result = app.exec();
    mainWindow = nullptr;
    FreeFormSim();
    return result;
}
