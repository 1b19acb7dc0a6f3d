/*
 * Maps a state to its text by indexing a table in enum order, where both high-load states share
 * one text; values outside 0..11 give an empty string.
 */
#include "he3hardware/pump_state.h"

#include <iterator>

QString PumpStatusText(int state) {
    static const char* const kTexts[] = {
        "Stopped",      "Interlock", "Starting", "Normal",       "High Load",   "High Load",
        "Pump Failure", "Braking",   "Tuning",   "Bad Response", "No Response", "Com Failure",
    };
    static_assert(std::size(kTexts) == kPumpStateCount, "one text per pump state");
    if (state < 0 || state >= kPumpStateCount)
        return QString();
    return QString::fromLatin1(kTexts[state]);
}
