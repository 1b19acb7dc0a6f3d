/*
 * Hands out the process's one flag set, made on first use, and puts it back to its start values on
 * reset.
 */
#include "he3hardware/he3_console_flags.h"

#include "platform/process_wide.h"

namespace {
platform::ProcessWide<THe3ConsoleFlags>& FlagsSlot() {
    static platform::ProcessWide<THe3ConsoleFlags> slot([] { return std::make_unique<THe3ConsoleFlags>(); });
    return slot;
}
} // namespace

THe3ConsoleFlags& theHe3ConsoleFlags() { return FlagsSlot().Ref(); }

void ResetTheHe3ConsoleFlags() { FlagsSlot().Reset(); }
