#pragma once
// State of the turbo pump as every pump driver, back-end and window reports it.

#include <QString>
#include <cstdint>

enum TPumpState : std::uint8_t {
    PumpStopped,
    PumpWaitingForInterlock,
    PumpStarting,
    PumpNormalOperation,
    PumpHighLoad1,
    PumpHighLoad2,
    PumpFailure,
    PumpBraking,
    PumpTuning,
    BadResponse,
    NoResponse,
    RS232Failure
};

constexpr int kPumpStateCount = RS232Failure + 1;

// The operator text of a pump state. Controllers can answer values that have
// no state; those give an empty text here and each caller picks its fallback.
QString PumpStatusText(int state);
