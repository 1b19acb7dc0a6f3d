#pragma once
// Values the console writes and the hardware back-ends read. They live here,
// beside the back-ends, because he3hardware/ does not depend on console/:
// the console's automation object and states write them, the back-ends only
// read them.

#include <QtGlobal>

struct THe3ConsoleFlags {
    // Set while the console's engine is switched off for debugging: every
    // back-end then ignores redirected set points.
    bool He3EngineOff = false;
    // The option handle the host application passed to Install.
    qint32 HostOptionHandle = 0;
    // The set point the host application handed over by automation.
    double RedirectSetPoint = 0.0;
    // Written with each set point the host application redirects.
    double RedirectRampRate = 0.0;
    qint32 RedirectApproachCode = 0;
};

// The process's one set of flags (all cleared at start), kept as every
// process-wide object is (platform/process_wide.h).
THe3ConsoleFlags& theHe3ConsoleFlags();
// Back to the values at start.
void ResetTheHe3ConsoleFlags();
