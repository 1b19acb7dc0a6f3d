#pragma once
// How the console sets up the hardware objects its engine makes: a simulator
// steps on its own timer and has its values window, whichever creation made
// it (the first, or one after the operator retried a failed start).

#include <functional>

// The simulators step once a second; a faster clock steps them faster.
// beforeCreation, when given, runs as each creation starts.
void InstallConsoleHardwareFactory(int simulatorStepMs = 1000, std::function<void()> beforeCreation = {});
