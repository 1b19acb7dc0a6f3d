// Gasvale, the gas monitor: the diagram of the helium-3 insert's gas
// handling, manual control and the maintenance wizards.

#include "gasmonitor/gasvale_extensions.h"
#include "gasmonitor/gasvale_form.h"
#include "gasmonitor/gasvale_hardware.h"
#include "gasmonitor/gpib_library.h"
#include "he3hardware/form_nivora_sim.h"
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_nivora_sim.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/table_2d.h"
#include "platform/event_loops.h"
#include "platform/termination_signal.h"
#include "scripting/ui/debugger_form.h"
#include "scripting/ui/timed_message_box.h"
#include "widgets/application.h"
#include "widgets/display_loss.h"
#include "widgets/modal_ui.h"

#include <cstdio>
#include <memory>

#ifdef QUELVO_TEST_CHOOSES_WIZARD
#include <QAction>
#include <QMenu>
#include <QTimer>

namespace {

// The test build (gasvale_test_wizard) chooses the wizard QUELVO_TEST_WIZARD
// names from the Wizards menu, as the operator would, once the first
// readings are drawn.
void ChooseWizardOnceReady(TGasvaleForm& form, const QString& caption) {
    auto* poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, &form, [&form, poll, caption] {
        if (!form.Model().m_bRefreshRunning)
            return;
        poll->stop();
        for (QAction* item : form.WizardsMenu()->actions()) {
            if (item->text() == caption) {
                item->trigger();
                return;
            }
        }
    });
    poll->start(100);
}

} // namespace
#endif

namespace {

// The main window, for the display's loss.
TGasvaleForm* g_form = nullptr;

// The window system reports a display that went away from inside the event
// loop and ends the process once the report returns: Gasvale never returns
// there (TGasvaleForm::DisplayLost).
void GasvaleDisplayLost() {
    if (!g_form) {
        std::fprintf(stderr, "gasvale: the display is gone before Gasvale's window exists: ending.\n");
        ui::EndProcessWithoutDisplay(1);
    }
    g_form->DisplayLost();
}

} // namespace

int main(int argc, char** argv) {
    ui::TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gasvale"));
    ui::OnDisplayLoss(GasvaleDisplayLost);
    // A logout, Ctrl+C or a closed terminal while the program starts ends the start where it
    // stands: a box on screen closes, and nothing after it runs.
    platform::OnTerminationSignal([](int) {
        ui::ApplicationTerminate();
        platform::ExitEventLoops(1);
    });

    std::unique_ptr<TGasvaleForm> form;
    std::unique_ptr<TDebuggerState> debuggerState;
    std::unique_ptr<TDebuggerForm> debugger;
    try {
        InstallTimedMessageBox();
        RegisterGasvaleExtensions();
        // Calibration wizards read and write 2-D tables with the gas monitor's messages.
        SetTable2dBuild(TTable2dBuild::GasMonitor);
        // The meter library is optional; only the capacitance thermometer needs it.
        const QString gpibError = gpib::BindGpibLibrary();
        if (!gpibError.isEmpty())
            ui::ShowMessage(gpibError);

        form = std::make_unique<TGasvaleForm>();
        g_form = form.get();
        // The script debugger window exists, hidden: no run is connected to it.
        debuggerState = std::make_unique<TDebuggerState>();
        debugger = std::make_unique<TDebuggerForm>(*debuggerState);
        debugger->hide();

        const bool debug = form->Model().DebugMode;
        // A simulator steps in real time, and its value window follows the
        // hardware object (shown in debug mode).
        form->Model().HardwareFactory = [debug](int type, int tessaroType) {
            std::unique_ptr<THe3_Base> hardware = gasvale::CreateHe3Hardware(type, tessaroType);
            if (auto* sim = dynamic_cast<THe3_Sim*>(hardware.get()))
                sim->StartStepTimer();
            if (auto* nivora = dynamic_cast<THe3_NivoraSim*>(hardware.get()))
                CreateFormNivoraSim(*nivora, debug);
            else if (auto* sim = dynamic_cast<THe3_Sim*>(hardware.get()))
                CreateFormSim(*sim, debug);
            return hardware;
        };
    } catch (const std::exception& e) {
        ui::TerminateWithException(e);
    }
    if (ui::ApplicationTerminated()) {
        gpib::FreeGpibLibrary();
        return 1;
    }
    form->EndsProgram = true;
    form->CloseOnTerminationSignals();
    form->show();
#ifdef QUELVO_TEST_CHOOSES_WIZARD
    ChooseWizardOnceReady(*form, qEnvironmentVariable("QUELVO_TEST_WIZARD"));
#endif
    const int result = app.exec();
    g_form = nullptr;
    gpib::FreeGpibLibrary();
    return ui::ApplicationTerminated() ? 1 : result;
}
