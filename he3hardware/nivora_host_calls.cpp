/*
 * Passes the console's temperature, field, chamber and hand-over requests to the host application
 * through theTessaro(), as free functions. Callers hand in their cache fields by reference. A
 * setter that changes one value first reads the host's current set points, then writes them all
 * back with only that value replaced, so the host keeps the rest. The cached reads call the host
 * only when readNow is set; otherwise they return the reference as it stands.
 * TakeTemperatureControl registers Handle() for set-point redirection and narrows the host's
 * limits, and ReturnTemperatureControl undoes both with handle 0 and the host's own minimum.
 */
#include "he3hardware/nivora_host_calls.h"

#include "he3hardware/can_object_dictionary.h"
#include "he3hardware/he3_console_flags.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

using hostlink::theTessaro;

namespace nivora_host {

namespace {

// The CAN identifier from which the host reads the helium-3 temperature, and
// the PID mode under which it also controls with it.
constexpr int kHe3ReadingCobId = static_cast<int>(he3can::kHe3ReadingCobIdCAN2);
constexpr int kHostPIDMode = 3;
// Every registration and unregistration here passes this component together with Handle().
constexpr int kComponent = 0;

// Stands in for a rate of 0 read from the host in ReadRateAndMode, so a new set point is not
// written with rate 0.
constexpr double kDefaultRate = 10.0;

// Limits the host is given while the console controls the temperature, and
// when it hands the control back.
constexpr float kOptionMinT = 0.3f, kOptionMaxT = 350.0f;
// Upper limit the host gets back in ReturnTemperatureControl; the rate limits below go to both
// limit calls.
constexpr float kHostMaxT = 400.0f;
constexpr float kMinRate = 0.01f, kMaxRate = 20.0f;

// Holds the four outputs of GetFieldSetpoints in its argument order.
struct TFieldSetpoints {
    double field = 0, rate = 0;
    int approach = 0, mode = 0;
};

// One read serves both getters and setters; a setter replaces one member and writes the other
// three back unchanged.
TFieldSetpoints ReadFieldSetpoints() {
    TFieldSetpoints f;
    theTessaro()->GetFieldSetpoints(f.field, f.rate, f.approach, f.mode);
    return f;
}

// The host's rate and mode for a new set point.
struct TRateAndMode {
    double rate = 0;
    int mode = 0;
};

// The temperature set point is read only to reach rate and mode, then dropped; e.g. a host rate of
// 0 with mode 2 yields rate 10, mode 2.
TRateAndMode ReadRateAndMode() {
    double temp = 0;
    TRateAndMode r;
    theTessaro()->GetTemperatureSetpoints(temp, r.rate, r.mode);
    if (r.rate == 0.0)
        r.rate = kDefaultRate;
    return r;
}

// Read from the console flags on each call, so a handle changed there is used by the next
// registration.
qint32 Handle() { return theHe3ConsoleFlags().HostOptionHandle; }

// Status is int or TTempStatusCode; an int goes straight to GetTemperature, an enum is read
// through an int and cast.
template <class Status>
void TakeControl(Status& hostStatus, double& hostMinTemp) {
    double temp = 0, rate = 0;
    int mode = 0;
    theTessaro()->GetTemperatureSetpoints(temp, rate, mode);
    // A host with no set point (0) first gets 300 at rate 10, mode 0.
    if (temp == 0.0)
        theTessaro()->SetTemperature(300.0, 10.0, 0);
    if constexpr (std::is_same_v<Status, int>) {
        theTessaro()->GetTemperature(temp, hostStatus);
    } else {
        int status = 0;
        theTessaro()->GetTemperature(temp, status);
        hostStatus = static_cast<Status>(status);
    }
    // Written as !(x > 0) so that NaN and the caller's negative start value both trigger the read;
    // once positive, the minimum is kept on later take-overs.
    if (!(hostMinTemp > 0.0)) {
        double maxT = 0, minRate = 0, maxRate = 0;
        theTessaro()->GetTempLimits(hostMinTemp, maxT, minRate, maxRate);
    }
    // Redirection is registered before the narrowed limits are set; the limits call is the last
    // step.
    theTessaro()->RegisterTempSetpointRedir(Handle());
    theTessaro()->SetOptionTempLimits(2, kOptionMinT, kOptionMaxT, kMinRate, kMaxRate);
}

} // namespace

double TemperatureRate(double& userSetPoint) {
    double rate = 0;
    int mode = 0;
    // Refreshes the caller's cached main set point as a side effect; mode is discarded.
    theTessaro()->GetTemperatureSetpoints(userSetPoint, rate, mode);
    return rate;
}

void SetTemperatureRate(double& userSetPoint, double rate) {
    double oldRate = 0;
    int mode = 0;
    // Reads the current set point and mode so that only the rate changes; oldRate is discarded.
    theTessaro()->GetTemperatureSetpoints(userSetPoint, oldRate, mode);
    theTessaro()->SetTemperature(userSetPoint, rate, mode);
}

void SetSystemTemperatureRate(double& userSetPoint, double systemSetPoint, double rate) {
    double oldRate = 0;
    int mode = 0;
    // The system set point is written with the main set point's mode, and userSetPoint is
    // refreshed along the way.
    theTessaro()->GetTemperatureSetpoints(userSetPoint, oldRate, mode);
    theTessaro()->BaseSys_SetTemperature(systemSetPoint, rate, mode);
}

double FieldRate() { return ReadFieldSetpoints().rate; }
double FieldSetPoint() { return ReadFieldSetpoints().field; }

void SetFieldRate(double rate) {
    const TFieldSetpoints f = ReadFieldSetpoints();
    theTessaro()->SetField(f.field, rate, f.approach, f.mode);
}

void SetFieldSetPoint(double field) {
    const TFieldSetpoints f = ReadFieldSetpoints();
    theTessaro()->SetField(field, f.rate, f.approach, f.mode);
}

double Field() {
    double field = 0;
    int state = 0;
    theTessaro()->GetField(field, state);
    // A NaN field reads as 0; state is not consulted.
    return std::isnan(field) ? 0.0 : field;
}

int MagnetStatus() {
    double field = 0;
    int state = 0;
    theTessaro()->GetField(field, state);
    return state;
}

float MainTemperatureSetpoint(bool readNow, double& userSetPoint) {
    // Without readNow the cached userSetPoint is returned untouched.
    if (readNow) {
        double rate = 0;
        int mode = 0;
        theTessaro()->GetTemperatureSetpoints(userSetPoint, rate, mode);
    }
    return static_cast<float>(userSetPoint);
}

void WriteMainTemperatureSetpoint(double setPoint) {
    const TRateAndMode r = ReadRateAndMode();
    theTessaro()->SetTemperature(setPoint, r.rate, r.mode);
}

double SystemTemperatureSetpoint(bool readNow, double& systemSetPoint) {
    if (readNow) {
        double rate = 0;
        int mode = 0;
        theTessaro()->BaseSys_GetTemperatureSetpoint(systemSetPoint, rate, mode);
    }
    return systemSetPoint;
}

void WriteSystemTemperatureSetpoint(double setPoint) {
    const TRateAndMode r = ReadRateAndMode();
    theTessaro()->BaseSys_SetTemperature(setPoint, r.rate, r.mode);
}

double DiagTemperature(bool readNow, int thermometer, double& temperature) {
    if (readNow) {
        // A temperature that is no number is a failed reading: the cache stands.
        double reading = temperature;
        // The reading starts as the cached value, so a call that leaves it as it was changes
        // nothing.
        theTessaro()->GetDiagTemp(thermometer, reading);
        if (!std::isnan(reading))
            temperature = reading;
    }
    return temperature;
}

int ChamberStatus(bool readNow, int& status) {
    if (readNow)
        theTessaro()->GetChamber(status);
    return status;
}

void ChamberCommand(TChamberCommand command) { theTessaro()->SetChamber(command); }

// platform::Now is in days; e.g. 1.5 days gives 129600 seconds.
double NowSeconds() { return platform::Now() * 86400.0; }

// Milliseconds of the monotonic count, one more so that its very start is no
// "not stable" 0. Whole milliseconds in a double: differences stay exact.
double StableClockNow() { return double(platform::Clock().MonotonicMs() + 1); }

std::int32_t StableSeconds(bool readNow, double stableSince, std::int32_t& seconds) {
    if (readNow) {
        // E.g. stableSince 1001 and now 4501 give 3500 ms, 3 seconds; stableSince 0 gives 0.
        const qint64 elapsedMs = stableSince > 0.0 ? qint64(StableClockNow() - stableSince) : 0;
        // A negative difference clamps to 0 before the whole-second division.
        seconds = static_cast<std::int32_t>(std::max<qint64>(0, elapsedMs) / 1000);
    }
    return seconds;
}

void RegisterHe3Control(bool bUsing) {
    if (bUsing) {
        // Control registers the reading together with the PID mode.
        theTessaro()->RegisterRedirectEx(Handle(), kComponent, kHe3ReadingCobId, kHe3ReadingCobId, kHostPIDMode);
    } else {
        theTessaro()->UnregisterRedirect(Handle(), kComponent);
        // Ending control unregisters first, then registers again for display, so the reading stays
        // shown.
        theTessaro()->RegisterRedirect(Handle(), kComponent, 0, kHe3ReadingCobId); // display only
    }
}

void RegisterHe3Display(bool bEnable) {
    if (bEnable)
        theTessaro()->RegisterRedirect(Handle(), kComponent, 0, kHe3ReadingCobId);
    else
        theTessaro()->UnregisterRedirect(Handle(), kComponent);
}

// Both overloads share TakeControl and differ only in how the status is stored.
void TakeTemperatureControl(int& hostStatus, double& hostMinTemp) { TakeControl(hostStatus, hostMinTemp); }
void TakeTemperatureControl(TTempStatusCode& hostStatus, double& hostMinTemp) { TakeControl(hostStatus, hostMinTemp); }

void ReturnTemperatureControl(double hostMinTemp) {
    // Handle 0 replaces Handle(), and the minimum read at take-over goes back as the lower limit.
    theTessaro()->RegisterTempSetpointRedir(0);
    theTessaro()->SetOptionTempLimits(0, static_cast<float>(hostMinTemp), kHostMaxT, kMinRate, kMaxRate);
}

} // namespace nivora_host
