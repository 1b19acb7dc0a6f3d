#pragma once
// Host quantities that both back-ends on a Nivora host (the second-generation
// CAN module and the host-coupled simulator) pass straight through to the
// host application: ramp rates, field and magnet status. A rate change reads
// the host's set points first and writes them back with the new rate.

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

} // namespace nivora_host
