#pragma once
// What both back-ends on a Nivora host (the second-generation CAN module,
// Base THe3_Base, and the host-coupled simulator, Base THe3_Sim) ask of the
// host application the same way, written once over nivora_host_calls.h: the
// main and system set points and rates, the field, the chamber, the system's
// diagnostic temperatures and the time the temperature has been stable.
// Each back-end keeps what it does differently (its statuses, the direct set
// point's side effects, the hand-over of the temperature control).

#include "hostlink/kyro_types.h"

template <class Base>
class TNivoraHostSide : public Base {
public:
    float ReadMainTemperatureSetpoint() override;
    void WriteMainTemperatureSetpoint(float sValue) override;
    double GetDirectTemperatureSetPoint() override;
    double GetTemperatureRate() override;
    void SetTemperatureRate(double dValue) override;
    void WriteSystemTemperatureRate(double dRate) override;
    double GetFieldRate() override;
    void SetFieldRate(double dValue) override;
    double GetFieldSetPoint() override;
    void SetFieldSetPoint(double dValue) override;
    double GetField() override;
    int MagnetStatus() override;
    int ChamberStatus() override;
    void ChamberCommand(TChamberCommand command) override;
    double SystemTemperature() override;
    double NeckTemperature() override;
    int TimeTempHe3Stable() override;
    bool GetRedirectionsEnabled() override;

protected:
    // When the controlled temperature was first read stable, on the monotonic
    // count (nivora_host::StableClockNow): neither midnight nor a
    // daylight-saving change moves the stable time; 0 while it is not stable.
    double m_dStableSince = 0.0;
    // The host sends its temperature set points to the console.
    bool m_bRedirectionsEnabled = false;
};
