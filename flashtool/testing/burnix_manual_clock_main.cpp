// Burnix for the tests against the simulated module: the same program on a
// manual clock, so the fixed waits of the flash procedure take no time. Built
// only with the tests and kept out of the install folder: a real module needs
// the waits.

#include "flashtool/burnix_program.h"
#include "platform/clock.h"

#include <memory>

int main(int argc, char** argv) {
    platform::SetClock(std::make_unique<platform::ManualClock>());
    const int result = BurnixMain(argc, argv);
    platform::ResetClock();
    return result;
}
