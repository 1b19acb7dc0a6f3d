#pragma once
// How the console sets up the hardware objects its engine makes: a simulator
// steps on its own timer and has its values window, whichever creation made
// it (the first, or one after the operator retried a failed start).

// The simulators step once a second; a faster clock steps them faster.
void InstallConsoleHardwareFactory(int simulatorStepMs = 1000);
