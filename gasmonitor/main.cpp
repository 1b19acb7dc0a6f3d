// Gasvale, the gas monitor: the diagram of the helium-3 insert's gas
// handling, manual control and the maintenance wizards.

#include "console/ui/application.h"
#include "console/ui/modal_ui.h"
#include "gasmonitor/gasvale_extensions.h"
#include "gasmonitor/gasvale_form.h"
#include "gasmonitor/gasvale_hardware.h"
#include "gasmonitor/gpib_library.h"
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_can.h"
#include "he3hardware/he3_gpib.h"
#include "he3hardware/he3_sim.h"
#include "scripting/ui/timed_message_box.h"

int main(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gasvale"));
    InstallTimedMessageBox();
    RegisterGasvaleExtensions();
    // The meter library is optional; only the capacitance thermometer needs it.
    const QString gpibError = gpib::BindGpibLibrary();
    if (!gpibError.isEmpty())
        ui::ShowMessage(gpibError);

    TGasvaleForm form;
    const bool debug = form.Model().DebugMode;
    form.Model().HardwareFactory = [debug](int type, int) -> std::unique_ptr<THe3_Base> {
        switch (type) {
        case 0: {
            auto sim = std::make_unique<THe3_Sim>();
            CreateFormSim(*sim, debug);
            return sim;
        }
        case 1: return std::make_unique<THe3_GPIB>();
        case 2: return std::make_unique<THe3_CAN>();
        default: return nullptr;   // no back-end for the second CAN generation on this host model
        }
    };
    form.show();
    const int result = app.exec();
    gpib::FreeGpibLibrary();
    return ui::ApplicationTerminated() ? 1 : result;
}
