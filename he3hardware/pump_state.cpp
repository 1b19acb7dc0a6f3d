#include "he3hardware/pump_state.h"

QString PumpStatusText(int state) {
    static const char* const kTexts[kPumpStateCount] = {
        "Stopped",      "Interlock", "Starting", "Normal",       "High Load",   "High Load",
        "Pump Failure", "Braking",   "Tuning",   "Bad Response", "No Response", "Com Failure",
    };
    if (state < 0 || state >= kPumpStateCount)
        return QString();
    return QString::fromLatin1(kTexts[state]);
}
