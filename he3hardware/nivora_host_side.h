#pragma once
// What both back-ends on a Nivora host (the second-generation CAN module,
// Base THe3_Base, and the host-coupled simulator, Base THe3_Sim) ask of the
// host application through theTessaro(), written once: the main and system
// set points and rates, the field, the chamber, the system's diagnostic
// temperatures, the time the temperature has been stable, and the hand-over
// of the temperature control (which reading the host shows or controls
// with, and whether it sends its set points to the console). Each back-end
// keeps what it does differently: its statuses, the direct set point's side
// effects and what a redirected set point does beyond the shared steps.
//
// A rate change reads the host's set points first and writes them back with
// the new rate. The cached reads ask the host only while m_bReadNow is set
// (the console's reading scheme) and answer the cache either way.

#include "he3hardware/can_object_dictionary.h"
#include "he3hardware/he3_console_flags.h"
#include "hostlink/kyro_types.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

template <class Base>
class TNivoraHostSide : public Base {
public:
    float ReadMainTemperatureSetpoint() override {
        if (this->m_bReadNow) {
            double rate = 0;
            int mode = 0;
            hostlink::theTessaro()->GetTemperatureSetpoints(this->m_dUserTemperatureSetpoint, rate, mode);
        }
        return static_cast<float>(this->m_dUserTemperatureSetpoint);
    }
    // Keeps the host's rate and mode; a rate of 0 becomes the default rate.
    void WriteMainTemperatureSetpoint(float sValue) override {
        const TRateAndMode r = ReadRateAndMode();
        hostlink::theTessaro()->SetTemperature(sValue, r.rate, r.mode);
    }
    double GetDirectTemperatureSetPoint() override {
        if (this->m_bReadNow) {
            double rate = 0;
            int mode = 0;
            hostlink::theTessaro()->BaseSys_GetTemperatureSetpoint(this->m_dSystemTemperatureSetpoint, rate, mode);
        }
        return this->m_dSystemTemperatureSetpoint;
    }
    double GetTemperatureRate() override {
        double rate = 0;
        int mode = 0;
        hostlink::theTessaro()->GetTemperatureSetpoints(this->m_dUserTemperatureSetpoint, rate, mode);
        return rate;
    }
    void SetTemperatureRate(double dValue) override {
        const int mode = ReadModeIntoUserSetPoint();
        hostlink::theTessaro()->SetTemperature(this->m_dUserTemperatureSetpoint, dValue, mode);
    }
    void WriteSystemTemperatureRate(double dRate) override {
        const int mode = ReadModeIntoUserSetPoint();
        hostlink::theTessaro()->BaseSys_SetTemperature(this->m_dSystemTemperatureSetpoint, dRate, mode);
    }
    double GetFieldRate() override { return ReadFieldSetpoints().rate; }
    void SetFieldRate(double dValue) override {
        const TFieldSetpoints f = ReadFieldSetpoints();
        hostlink::theTessaro()->SetField(f.field, dValue, f.approach, f.mode);
    }
    double GetFieldSetPoint() override { return ReadFieldSetpoints().field; }
    void SetFieldSetPoint(double dValue) override {
        const TFieldSetpoints f = ReadFieldSetpoints();
        hostlink::theTessaro()->SetField(dValue, f.rate, f.approach, f.mode);
    }
    // A field the host reports as no number reads as 0.
    double GetField() override {
        double field = 0;
        int state = 0;
        hostlink::theTessaro()->GetField(field, state);
        return std::isnan(field) ? 0.0 : field;
    }
    int MagnetStatus() override {
        double field = 0;
        int state = 0;
        hostlink::theTessaro()->GetField(field, state);
        return state;
    }
    int ChamberStatus() override {
        if (this->m_bReadNow)
            hostlink::theTessaro()->GetChamber(this->m_iChamberStatus);
        return this->m_iChamberStatus;
    }
    void ChamberCommand(TChamberCommand command) override { hostlink::theTessaro()->SetChamber(command); }
    double SystemTemperature() override { return DiagTemperature(0, this->m_dSystemTemperature); }
    double NeckTemperature() override { return DiagTemperature(1, this->m_dNeckTemperature); }
    // Whole seconds since m_dStableSince (0: not stable), cached.
    int TimeTempHe3Stable() override {
        if (this->m_bReadNow) {
            const qint64 elapsedMs = m_dStableSince > 0.0 ? qint64(StableClockNow() - m_dStableSince) : 0;
            this->m_lTimeTempHe3Stable = static_cast<std::int32_t>(std::max<qint64>(0, elapsedMs) / 1000);
        }
        return this->m_lTimeTempHe3Stable;
    }

    // ---- The hand-over; each asks the host only on a change -------------------------
    // The host controls with the helium-3 reading (true) or only shows it.
    void SetSystemUsingHe3Thermometer(bool bUsing) override {
        if (bUsing == this->m_bSystemUsingHe3Thermometer)
            return;
        if (bUsing) {
            hostlink::theTessaro()->RegisterRedirectEx(OptionHandle(), kComponent, kHe3ReadingCobId, kHe3ReadingCobId,
                                                       kHostPIDMode);
        } else {
            hostlink::theTessaro()->UnregisterRedirect(OptionHandle(), kComponent);
            hostlink::theTessaro()->RegisterRedirect(OptionHandle(), kComponent, 0, kHe3ReadingCobId); // display only
        }
        this->m_bSystemUsingHe3Thermometer = bUsing;
    }
    // The host shows the helium-3 reading (true) or no longer does.
    void WriteDisplayHe3Temperature(bool bEnable) override {
        if (bEnable == this->m_bDisplayHe3Temperature)
            return;
        if (bEnable)
            hostlink::theTessaro()->RegisterRedirect(OptionHandle(), kComponent, 0, kHe3ReadingCobId);
        else
            hostlink::theTessaro()->UnregisterRedirect(OptionHandle(), kComponent);
        this->m_bDisplayHe3Temperature = bEnable;
    }
    // The host sends its temperature set points to the console (true), or
    // takes its control back at a set point it can hold, which the console
    // also keeps as the redirected one.
    void SetRedirectionsEnabled(bool bEnabled) override {
        if (bEnabled == m_bRedirectionsEnabled)
            return;
        if (bEnabled) {
            TakeTemperatureControl();
        } else {
            ReturnTemperatureControl();
            THe3ConsoleFlags& flags = theHe3ConsoleFlags();
            flags.RedirectSetPoint = std::max<double>(ReadMainTemperatureSetpoint(), m_dHostMinTemperature);
            WriteMainTemperatureSetpoint(static_cast<float>(flags.RedirectSetPoint));
        }
        m_bRedirectionsEnabled = bEnabled;
    }
    bool GetRedirectionsEnabled() override { return m_bRedirectionsEnabled; }

protected:
    // The host's status of the system temperature (its chamber temperature's).
    static TTempStatusCode HostSystemStatus() {
        double temp = 0;
        int state = 0;
        hostlink::theTessaro()->GetChamberTemp(temp, state);
        return static_cast<TTempStatusCode>(state);
    }
    // The stable time runs from the first status the back-end counts as
    // stable; any other status stops it.
    void UpdateStableSince(bool bStable) {
        if (!bStable)
            m_dStableSince = 0.0;
        else if (m_dStableSince == 0.0)
            m_dStableSince = StableClockNow();
    }

    // Keeps the host's rate and mode; a rate of 0 becomes the default rate.
    void WriteSystemTemperatureSetpoint(double setPoint) {
        const TRateAndMode r = ReadRateAndMode();
        hostlink::theTessaro()->BaseSys_SetTemperature(setPoint, r.rate, r.mode);
    }

    // The start of a redirected set point (false: the redirect is not taken,
    // THe3_Base::AcceptRedirect): the host hears "chasing" while the set point
    // is pending, in the first phase.
    bool StartRedirect(int wp) {
        if (!this->AcceptRedirect(wp))
            return false;
        m_iMainStatus = tsChasing;
        this->HaveNewSetPoint = true;
        this->m_iSetpointPhase = 1;
        return true;
    }
    // The redirected set point taken as the user's, with the ramp and the
    // approach the host sent; the stable time starts again.
    void TakeRedirectedSetPoint(double setPoint) {
        const THe3ConsoleFlags& flags = theHe3ConsoleFlags();
        this->dRequestedTemperature = static_cast<float>(setPoint);
        this->m_dUserTemperatureSetpoint = setPoint;
        this->RequestedRampTime = static_cast<float>(flags.RedirectRampRate);
        this->RequestedApproachCode = flags.RedirectApproachCode;
        m_dStableSince = 0.0;
    }

    // When the controlled temperature was first read stable, on
    // StableClockNow; 0 while it is not stable.
    double m_dStableSince = 0.0;
    // The host sends its temperature set points to the console.
    bool m_bRedirectionsEnabled = false;
    // The temperature status the host is told (its TemperatureStatus), as
    // the host gave it when the console took the control.
    int m_iMainStatus = tsUnknown;
    // The host's lowest temperature, read when the console first takes the
    // control; until then the back-end's start value.
    double m_dHostMinTemperature = -1.0;

private:
    // The CAN identifier from which the host reads the helium-3 temperature,
    // and the PID mode under which it also controls with it.
    static constexpr int kHe3ReadingCobId = static_cast<int>(he3can::kHe3ReadingCobIdCAN2);
    static constexpr int kHostPIDMode = 3;
    static constexpr int kComponent = 0;
    static constexpr double kDefaultRate = 10.0;
    // Limits the host is given while the console controls the temperature,
    // and when it hands the control back.
    static constexpr float kOptionMinT = 0.3f, kOptionMaxT = 350.0f;
    static constexpr float kHostMaxT = 400.0f;
    static constexpr float kMinRate = 0.01f, kMaxRate = 20.0f;

    static qint32 OptionHandle() { return theHe3ConsoleFlags().HostOptionHandle; }

    // The time a stable status is first seen, on the monotonic count: a
    // stable time is a duration, which neither midnight nor a daylight-saving
    // change may move. Milliseconds, one more so that the count's very start
    // is no "not stable" 0; whole milliseconds in a double keep differences exact.
    static double StableClockNow() { return double(platform::Clock().MonotonicMs() + 1); }

    // The console takes the temperature control: the host gets a set point if
    // it has none, its temperature status goes to m_iMainStatus, its lowest
    // temperature to m_dHostMinTemperature (read once), and it sends its set
    // points to the console.
    void TakeTemperatureControl() {
        double temp = 0, rate = 0;
        int mode = 0;
        hostlink::theTessaro()->GetTemperatureSetpoints(temp, rate, mode);
        if (temp == 0.0)
            hostlink::theTessaro()->SetTemperature(300.0, kDefaultRate, 0);
        hostlink::theTessaro()->GetTemperature(temp, m_iMainStatus);
        if (!(m_dHostMinTemperature > 0.0)) {
            double maxT = 0, minRate = 0, maxRate = 0;
            hostlink::theTessaro()->GetTempLimits(m_dHostMinTemperature, maxT, minRate, maxRate);
        }
        hostlink::theTessaro()->RegisterTempSetpointRedir(OptionHandle());
        hostlink::theTessaro()->SetOptionTempLimits(2, kOptionMinT, kOptionMaxT, kMinRate, kMaxRate);
    }
    // The host gets its set points and its own limits back; the caller then
    // writes it a set point it can hold.
    void ReturnTemperatureControl() {
        hostlink::theTessaro()->RegisterTempSetpointRedir(0);
        hostlink::theTessaro()->SetOptionTempLimits(0, static_cast<float>(m_dHostMinTemperature), kHostMaxT, kMinRate,
                                                    kMaxRate);
    }

    struct TFieldSetpoints {
        double field = 0, rate = 0;
        int approach = 0, mode = 0;
    };
    static TFieldSetpoints ReadFieldSetpoints() {
        TFieldSetpoints f;
        hostlink::theTessaro()->GetFieldSetpoints(f.field, f.rate, f.approach, f.mode);
        return f;
    }

    // The host's rate (0 becoming the default) and mode for a new set point.
    struct TRateAndMode {
        double rate = 0;
        int mode = 0;
    };
    static TRateAndMode ReadRateAndMode() {
        double temp = 0;
        TRateAndMode r;
        hostlink::theTessaro()->GetTemperatureSetpoints(temp, r.rate, r.mode);
        if (r.rate == 0.0)
            r.rate = kDefaultRate;
        return r;
    }
    // The host's main set point into the cache, for a rate change; answers the mode.
    int ReadModeIntoUserSetPoint() {
        double oldRate = 0;
        int mode = 0;
        hostlink::theTessaro()->GetTemperatureSetpoints(this->m_dUserTemperatureSetpoint, oldRate, mode);
        return mode;
    }

    // A cached diagnostic thermometer (0 system, 1 neck); a temperature that
    // is no number is a failed reading and leaves the cache as it was.
    double DiagTemperature(int thermometer, double& temperature) {
        if (this->m_bReadNow) {
            double reading = temperature;
            hostlink::theTessaro()->GetDiagTemp(thermometer, reading);
            if (!std::isnan(reading))
                temperature = reading;
        }
        return temperature;
    }
};
