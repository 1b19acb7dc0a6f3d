#include "he3hardware/fail_soft_readings.h"

void SetStickyError(bool& bFlag, QString& sMessage, const QString& sText) {
    bFlag = true;
    sMessage = sText;
}

void ClearStickyError(bool& bFlag, QString& sMessage) {
    if (bFlag) {
        bFlag = false;
        sMessage.clear();
    }
}

double TSoftTemperature::Succeeded(double dValue) {
    Last = static_cast<float>(dValue);
    Failures = 0;
    return dValue;
}

bool TSoftTemperature::Failed() {
    ++Failures;
    return Failures > kFailuresTolerated;
}

std::optional<TTempStatusCode> TStatusDebounce::Take(TTempStatusCode tStatus) {
    // Failure and stand-by share one counter, so three stand-bys followed by three failures accept
    // the sixth reading.
    if (tStatus == tsGenFailure || tStatus == tsStandby) {
        ++Retries;
        if (Retries < kReadsToAccept)
            return std::nullopt;
    } else {
        Retries = 0;
    }
    Last = tStatus;
    return tStatus;
}

bool TProbeDebounce::Take(std::optional<bool> bReading) {
    if (bReading && *bReading != Last) {
        ++Count;
        if (Count >= kReadsToAccept) {
            Last = *bReading;
            Count = 0;
        }
    }
    return Last;
}

double TResistanceRange::Check(double dValue, double dMin, double dMax, bool bFresh) {
    if (dValue < dMin || dValue > dMax) {
        ++Retries;
        // A fresh request still lengthens the run, and the tenth bad value in a row passes raw.
        if (Retries <= kSubstitutions && !bFresh)
            return Last;
        return dValue;
    }
    Retries = 0;
    Last = static_cast<float>(dValue);
    return dValue;
}
