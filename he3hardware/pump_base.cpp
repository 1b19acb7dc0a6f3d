/*
 * Gives each TPump operation a do-nothing default and supplies the day-based clock the drivers use
 * to judge whether a cached reading is stale.
 */
#include "he3hardware/pump_base.h"

#include "platform/clock.h"

#include <cmath>

bool TPump::Init(std::int32_t) { return true; }
void TPump::StartPump() {}
void TPump::StopPump() {}
QString TPump::GetStatusString() { return QString(); }
void TPump::WriteSoftStart(bool) {}
TPumpState TPump::GetState() { return PumpStopped; }
void TPump::SetSpeed(std::int32_t) {}
std::int32_t TPump::GetSpeed() { return -1; }
std::int32_t TPump::GetTemperature() { return -1; }
std::int32_t TPump::GetCurrent() { return -1; }
void TPump::SetCurrent(std::int32_t) {}
std::int32_t TPump::GetVoltage() { return -1; }
std::int32_t TPump::GetPower() { return -1; }
std::int32_t TPump::GetRegSpeed() { return -1; }
std::int32_t TPump::GetRegCurrent() { return -1; }

double PumpClockDays() { return 1.0 + double(platform::Clock().MonotonicMs()) / 86400000.0; }

// fabs makes a refresh time ahead of now stale too once the gap passes interval; a 3 s interval is
// 3/86400, about 0.0000347 days.
bool PumpReadingStale(double lastRefresh, double interval) {
    return std::fabs(lastRefresh - PumpClockDays()) > interval;
}
