#include "he3hardware/he3_console_flags.h"

namespace {
THe3ConsoleFlags& Instance() {
    static THe3ConsoleFlags flags;
    return flags;
}
} // namespace

THe3ConsoleFlags& theHe3ConsoleFlags() { return Instance(); }

void ResetTheHe3ConsoleFlags() { Instance() = THe3ConsoleFlags(); }
