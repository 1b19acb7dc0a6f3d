#pragma once
// Fail-soft rules for the readings of the insert, shared by the back-ends:
// a failed or doubtful reading is bridged by the last good one, and only a run
// of them turns into an error the operator sees. Plain values: a back-end (via
// THe3_Base) keeps one TFailSoftReadings and feeds it every reading.

#include "hostlink/kyro_types.h"

#include <QString>
#include <optional>

// An error flag that stays set until a good reading clears it, with the
// operator message that set it.
void SetStickyError(bool& bFlag, QString& sMessage, const QString& sText);
// Clears the flag; the message is emptied only when the flag was set, so the
// message of another reading survives a good read of this one.
void ClearStickyError(bool& bFlag, QString& sMessage);

// A temperature reading: the last good value stands in for a failed read.
class TSoftTemperature {
public:
    // More than this many failures in a row make the error sticky.
    static constexpr int kFailuresTolerated = 5;

    // A good read: becomes the last good value; the failure run ends. Answers the value.
    double Succeeded(double dValue);
    // A failed read: answers true from the sixth failure in a row on (the
    // error is to become sticky); Last is what stands in meanwhile.
    bool Failed();

    float Last = 0.0f;
    int Failures = 0;
};

// A status whose failure and stand-by codes are believed only when they repeat.
class TStatusDebounce {
public:
    // A failure or stand-by is believed on this consecutive reading.
    static constexpr int kReadsToAccept = 6;

    // tsGenFailure and tsStandby are accepted from the sixth consecutive such
    // reading on, any other status at once; answers the accepted status, or
    // nullopt while the reading is still doubted (Last stands in).
    std::optional<TTempStatusCode> Take(TTempStatusCode tStatus);

    TTempStatusCode Last = tsUnknown;
    int Retries = 0;
};

// Whether the helium-3 probe is inserted: a differing reading is believed on
// its fourth occurrence (agreeing readings do not reset the count); a failed
// reading (nullopt) counts as the accepted state.
class TProbeDebounce {
public:
    static constexpr int kReadsToAccept = 4;

    bool Take(std::optional<bool> bReading);

    bool Last = false;
    int Count = 0;
};

// Thermometer resistance outside its range: for up to 9 consecutive bad
// readings the last good value stands in, unless a fresh value was asked for;
// then the raw value passes. A value in range becomes the last good one.
class TResistanceRange {
public:
    static constexpr int kSubstitutions = 9;

    double Check(double dValue, double dMin, double dMax, bool bFresh);

    float Last = 0.0f;
    int Retries = 0;
};

// Everything a back-end keeps to read fail-soft.
struct TFailSoftReadings {
    TSoftTemperature SystemTemp;
    TSoftTemperature He3Temp;
    TSoftTemperature NeckTemp;
    TStatusDebounce SystemStatus;
    TStatusDebounce He3Status;
    TProbeDebounce Probe;
    TResistanceRange He3Resistance;
    float LastHe3Excitation = 0.0f;
};
