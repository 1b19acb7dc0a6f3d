#include "he3hardware/nivora_host_calls.h"

#include "hostlink/tessaro_interface.h"

#include <cmath>

using hostlink::theTessaro;

namespace nivora_host {

namespace {

struct TFieldSetpoints {
    double field = 0, rate = 0;
    int approach = 0, mode = 0;
};

TFieldSetpoints ReadFieldSetpoints()
{
    TFieldSetpoints f;
    theTessaro()->GetFieldSetpoints(f.field, f.rate, f.approach, f.mode);
    return f;
}

} // namespace

double TemperatureRate(double& userSetPoint)
{
    double rate = 0;
    int mode = 0;
    theTessaro()->GetTemperatureSetpoints(userSetPoint, rate, mode);
    return rate;
}

void SetTemperatureRate(double& userSetPoint, double rate)
{
    double oldRate = 0;
    int mode = 0;
    theTessaro()->GetTemperatureSetpoints(userSetPoint, oldRate, mode);
    theTessaro()->SetTemperature(userSetPoint, rate, mode);
}

void SetSystemTemperatureRate(double& userSetPoint, double systemSetPoint, double rate)
{
    double oldRate = 0;
    int mode = 0;
    theTessaro()->GetTemperatureSetpoints(userSetPoint, oldRate, mode);
    theTessaro()->BaseSys_SetTemperature(systemSetPoint, rate, mode);
}

double FieldRate() { return ReadFieldSetpoints().rate; }
double FieldSetPoint() { return ReadFieldSetpoints().field; }

void SetFieldRate(double rate)
{
    const TFieldSetpoints f = ReadFieldSetpoints();
    theTessaro()->SetField(f.field, rate, f.approach, f.mode);
}

void SetFieldSetPoint(double field)
{
    const TFieldSetpoints f = ReadFieldSetpoints();
    theTessaro()->SetField(field, f.rate, f.approach, f.mode);
}

double Field()
{
    double field = 0;
    int state = 0;
    theTessaro()->GetField(field, state);
    return std::isnan(field) ? 0.0 : field;
}

int MagnetStatus()
{
    double field = 0;
    int state = 0;
    theTessaro()->GetField(field, state);
    return state;
}

} // namespace nivora_host
