#pragma once
// What both back-ends on a Nivora host (the second-generation CAN module and
// the host-coupled simulator) ask of the host application through
// theTessaro(): temperature set points and rates, field, chamber, the
// system's diagnostic temperatures, the registrations by which the host
// shows or controls with the helium-3 reading, and the hand-over of the
// temperature control. A rate change reads the host's set points first and
// writes them back with the new rate.
//
// The cached reads ask the host only when readNow is set (the console's
// reading scheme) and answer the cache either way.

#include "hostlink/kyro_types.h"

#include <cstdint>

namespace nivora_host {

// userSetPoint receives the host's main set point as read on the way.
double TemperatureRate(double& userSetPoint);
void SetTemperatureRate(double& userSetPoint, double rate);
void SetSystemTemperatureRate(double& userSetPoint, double systemSetPoint, double rate);

double FieldRate();
double FieldSetPoint();
void SetFieldRate(double rate);
void SetFieldSetPoint(double field);
// A field the host reports as no number reads as 0.
double Field();
int MagnetStatus();

// The main and the system temperature set point (cached reads); a write keeps
// the host's rate and mode, a rate of 0 becoming the default rate.
float MainTemperatureSetpoint(bool readNow, double& userSetPoint);
void WriteMainTemperatureSetpoint(double setPoint);
double SystemTemperatureSetpoint(bool readNow, double& systemSetPoint);
void WriteSystemTemperatureSetpoint(double setPoint);

// Cached reads of the system (0) and neck (1) thermometers and the chamber;
// a temperature that is no number leaves the cache as it was.
double DiagTemperature(bool readNow, int thermometer, double& temperature);
int ChamberStatus(bool readNow, int& status);
void ChamberCommand(TChamberCommand command);

// Seconds of the process clock's date-time (days since 1899-12-30 x 86400).
double NowSeconds();
// The time a stable reading is first seen, on the monotonic count (never 0):
// a stable time is a duration, which a daylight-saving change must not move.
double StableClockNow();
// Cached read of the whole seconds since stableSince (StableClockNow of the
// first stable reading; 0: not stable).
std::int32_t StableSeconds(bool readNow, double stableSince, std::int32_t& seconds);

// The host controls with the helium-3 reading (true) or only shows it.
void RegisterHe3Control(bool bUsing);
// The host shows the helium-3 reading (true) or no longer does.
void RegisterHe3Display(bool bEnable);

// The console takes the temperature control: the host gets a set point if it
// has none, its temperature status goes to hostStatus, its lowest temperature
// to hostMinTemp (read once), and it sends its set points to the console.
void TakeTemperatureControl(int& hostStatus, double& hostMinTemp);
void TakeTemperatureControl(TTempStatusCode& hostStatus, double& hostMinTemp);
// The host gets its set points and its own limits back; the caller then
// writes it a set point it can hold.
void ReturnTemperatureControl(double hostMinTemp);

} // namespace nivora_host
