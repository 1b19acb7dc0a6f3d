/*
 * Installs the factory the engine uses to create its hardware. Each creation first runs the
 * optional callback, then builds the built-in hardware for the type. A THe3_Sim gets the given
 * step interval and has its step timer started. A simulator also gets its values window, in debug
 * mode or not as configured.
 */
#include "console/ui/console_hardware.h"

#include "console/state_engine.h"
#include "he3hardware/form_nivora_sim.h"
#include "he3hardware/form_sim.h"
#include "he3hardware/he3_nivora_sim.h"
#include "he3hardware/he3_sim.h"

void InstallConsoleHardwareFactory(int simulatorStepMs, std::function<void()> beforeCreation) {
    // The interval is captured by value and the callback is moved in, so both last as long as the
    // factory.
    SetHe3HardwareFactory([simulatorStepMs, beforeCreation = std::move(beforeCreation)](qint32 type) {
        if (beforeCreation)
            beforeCreation();
        std::unique_ptr<THe3_Base> hardware = BuiltInHe3Hardware(type);
        // Hardware that is not a THe3_Sim keeps its own timing and is returned untouched here.
        if (auto* sim = dynamic_cast<THe3_Sim*>(hardware.get())) {
            sim->SetStepInterval(simulatorStepMs);
            sim->StartStepTimer();
        }
        // The window follows the newest simulator; the old one's goes.
        if (auto* nivora = dynamic_cast<THe3_NivoraSim*>(hardware.get()))
            CreateFormNivoraSim(*nivora, DebugMode());
        else if (auto* sim = dynamic_cast<THe3_Sim*>(hardware.get()))
            CreateFormSim(*sim, DebugMode());
        // Ownership passes to whoever called the factory.
        return hardware;
    });
}
