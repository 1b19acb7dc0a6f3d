#pragma once
// Values the console and the hardware back-ends share. They live here,
// beside the back-ends, because he3hardware/ does not depend on console/.
// Each field names who writes it; everything not named there only reads it.

#include <QtGlobal>

struct THe3ConsoleFlags {
    // Set while the console's engine is switched off for debugging: every
    // back-end then ignores redirected set points. Set by the console's
    // helium-3 stand-by state (TCHe3StandByState), cleared by its main
    // window's engine button (TCryostanForm).
    bool He3EngineOff = false;
    // The option handle the host application passed to Install; written by
    // the console's automation object (TOption::Install).
    qint32 HostOptionHandle = 0;
    // The set point the host application handed over by automation. Written
    // by the console's automation object (TOption::SetTemperature, each set
    // point the host redirects), its state engine (TStateEngine, the set point
    // of a crash record taken up while none came), both back-ends on a Nivora
    // host when the host takes its control back
    // (TNivoraHostSide::SetRedirectionsEnabled: the set point the host gets),
    // and the host-coupled simulator for a redirect without a set point
    // (THe3_NivoraSim::HandleRedirects: the direct set point it takes).
    double RedirectSetPoint = 0.0;
    // Written by the console's automation object with each set point the host
    // application redirects (TOption::SetTemperature).
    double RedirectRampRate = 0.0;
    qint32 RedirectApproachCode = 0;
};

// The process's one set of flags (all cleared at start), kept as every
// process-wide object is (platform/process_wide.h).
THe3ConsoleFlags& theHe3ConsoleFlags();
// Back to the values at start.
void ResetTheHe3ConsoleFlags();
