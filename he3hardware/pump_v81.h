#pragma once
// Driver of the window-protocol pump controller. Every reading is one direct
// exchange on the command channel, cached for a few seconds. The driver
// never raises: failed exchanges become the states RS232Failure, NoResponse
// and BadResponse, and the next command first tries to bring the
// controller back (set-up command, then a status read).

#include "he3hardware/pump_base.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class TRS232;

class TPumpV81 : public TPump {
public:
    TPumpV81();
    ~TPumpV81() override = default;

    bool Init(std::int32_t value) override;
    void StartPump() override;
    void StopPump() override;
    QString GetStatusString() override;
    void WriteSoftStart(bool bSoftStart) override;
    TPumpState GetState() override;
    void SetSpeed(std::int32_t value) override;
    std::int32_t GetSpeed() override;
    std::int32_t GetTemperature() override;
    std::int32_t GetCurrent() override;
    void SetCurrent(std::int32_t value) override;
    std::int32_t GetVoltage() override;
    std::int32_t GetPower() override;
    std::int32_t GetRegSpeed() override;
    std::int32_t GetRegCurrent() override;

    std::uint8_t SetPumpState(std::uint8_t code);
    bool CommandsAllowed() const { return commandsAllowed; }

private:
    enum TReading { rdStatus, rdSpeed, rdRegSpeed, rdCurrent, rdVoltage, rdPower, rdTemperature, rdCount };

    // One exchange of a table entry with its data; answers the extracted
    // data (empty when the answer failed its checks) and sets the error
    // states itself. verifyCode receives the answer's check result.
    QByteArray Exchange(int index, const QByteArray& data, int* verifyCode = nullptr);
    // A write whose acknowledgement is not 0x06 leaves the pump in
    // BadResponse; commands stay allowed afterwards.
    void AcknowledgedWrite(int index, const QByteArray& data);
    bool Stale(TReading reading) const;
    void Refreshed(TReading reading);
    std::int32_t ReadValue(int index);
    // A controller status value as a pump state (values with no state are
    // a bad response).
    static std::uint8_t StatusFromData(const QByteArray& data);

    bool commandsAllowed = true;
    // The process's channels (NewPumpChannel), not the driver's.
    TRS232* itsCommandPort;
    TRS232* itsUnusedPorts[4];
    std::int32_t itsTemperature = 0;
    std::int32_t itsSpeed = 0;
    std::int32_t itsCurrent = 0;
    std::int32_t itsVoltage = 0;
    std::int32_t itsRegSpeed = 0;
    std::int32_t itsRegCurrent = 0;
    TPumpState itsState = PumpStopped;
    double itsRefreshIntervals[rdCount] = {};
    double itsRefreshTimes[rdCount] = {};
    QString itsStatusText;
};
