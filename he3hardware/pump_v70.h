#pragma once
// Driver of the single-letter pump controller. Commands go out on one
// channel; conditions ("J"), settings ("G") and counters ("K") each have a
// channel of their own that the pump library polls every second once read,
// and readings are served from a cache that is refreshed after 3 s.

#include "he3hardware/pump_base.h"
#include "he3hardware/pump_language.h"
#include "platform/errors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class TRS232;

QUELVO_DECLARE_EXCEPTION(EPumpError, Exception);

class TPumpV70 : public TPump {
public:
    TPumpV70();
    // Channels and their polling threads stay with the process until it
    // ends (NewPumpChannel).
    ~TPumpV70() override = default;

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

    void SetOperatingParameters(TWriteSettingsRecord itsParams);
    TWriteSettingsRecord GetOperatingParameters();
    std::uint8_t SetPumpState(std::uint8_t value);
    void RefreshCountersReadings();
    void RefreshSettingsReadings();
    void RefreshConditionsReadings();
    void Connect() {}

    void SetRefreshInterval(double seconds) { itsRefreshInterval = seconds / 86400.0; }
    std::uint32_t GetCycleTime();
    std::int32_t GetCycleNumber();
    bool CommandsAllowed() const { return commandsAllowed; }

private:
    // Sends a command on the command channel and checks the answer; raises
    // EPumpError. answer holds what arrived, also when it raises.
    void Exchange(int index, const QByteArray& data, QByteArray& answer);
    // Reads the settings, changes one byte of the record, writes it back.
    void WriteSettingsByte(int recordOffset, std::uint8_t value);
    // Reads a polled command on its channel; raises when nothing usable came.
    void PolledAnswer(TRS232& port, int index, QByteArray& answer);
    void ReadStatus();
    void RefreshConditionsWhenStale();

    bool commandsAllowed = true;
    // The process's channels (NewPumpChannel), not the driver's.
    TRS232* itsCommandPort;
    TRS232* itsCountersPort;
    TRS232* itsSettingsPort;
    TRS232* itsConditionsPort;
    std::int32_t itsTemperature = 0;
    std::int32_t itsSpeed = 0;
    std::int32_t itsCurrent = 0;
    std::int32_t itsVoltage = 0;
    std::int32_t itsRegSpeed = 0;
    std::int32_t itsRegCurrent = 0;
    TPumpState itsState = PumpStopped;
    std::uint32_t itsCycleTime = 0;
    std::int32_t itsCycleNumber = 0;
    double itsRefreshInterval = 0;
    double countersTime = 0;
    double settingsTime = 0;
    double statusTime = 0;
    double conditionsTime = 0;
    QString itsStatusText;
    std::int32_t itsTries = 1;
};
