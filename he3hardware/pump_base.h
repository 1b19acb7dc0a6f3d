#pragma once
// The turbo pump as the host-bus back-end and the front panel drive it. Every
// operation has a harmless default (readings -1, state PumpStopped, commands
// do nothing); each controller's driver overrides what it speaks.

#include "he3hardware/pump_state.h"

#include <QString>
#include <cstdint>

class TPump {
public:
    TPump() = default;
    virtual ~TPump() = default;
    TPump(const TPump&) = delete;
    TPump& operator=(const TPump&) = delete;

    virtual bool Init(std::int32_t value);
    virtual void StartPump();
    virtual void StopPump();
    virtual QString GetStatusString();
    virtual void WriteSoftStart(bool bSoftStart);

    // State (read-only).
    virtual TPumpState GetState();
    // Speed in kRPM; writing it writes the speed set point (RegSpeed).
    virtual void SetSpeed(std::int32_t value);
    virtual std::int32_t GetSpeed();
    virtual std::int32_t GetTemperature(); // degrees Celsius
    virtual std::int32_t GetCurrent();     // mA
    // Writing the current writes the regulation current set point (RegCurrent).
    virtual void SetCurrent(std::int32_t value);
    virtual std::int32_t GetVoltage(); // V
    virtual std::int32_t GetPower();   // W
    virtual std::int32_t GetRegSpeed();
    virtual std::int32_t GetRegCurrent();

    void SetRegSpeed(std::int32_t value) { SetSpeed(value); }
    void SetRegCurrent(std::int32_t value) { SetCurrent(value); }
    // Speed limits of the controller in kRPM.
    std::int32_t MinSpeed() const { return MIN_SPEED; }
    std::int32_t MaxSpeed() const { return MAX_SPEED; }

protected:
    std::int32_t MIN_SPEED = 0;
    std::int32_t MAX_SPEED = 0;
};

// The monotonic count in days: the drivers' cached readings are stale when it
// moved on by more than their interval. It starts a day in, so a reading never
// taken (time 0) is stale, and neither midnight nor a daylight-saving change
// makes a fresh reading stale.
double PumpClockDays();
// True when |lastRefresh - now| exceeds interval (both fractions of a day).
bool PumpReadingStale(double lastRefresh, double interval);
