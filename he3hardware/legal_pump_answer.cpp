/*
 * Checks a pump reply for its exact length and, through the mask, the required bits of its leading
 * bytes.
 */
#include "he3hardware/legal_pump_answer.h"

bool TLegalPumpAnswer::Compare(const QByteArray& theString) const {
    if (theString.size() != itsLength)
        return false;
    for (int i = 0; i < itsMask.size(); ++i) {
        // Past the end of either array a byte counts as 0.
        const auto got = static_cast<std::uint8_t>(i < theString.size() ? theString[i] : 0);
        const auto want = static_cast<std::uint8_t>(i < itsValue.size() ? itsValue[i] : 0);
        if (((got ^ want) & static_cast<std::uint8_t>(itsMask[i])) != 0)
            return false;
    }
    return true;
}
