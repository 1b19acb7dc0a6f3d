#pragma once
// The helium-3 CAN module (node 15) as both CAN back-ends drive it: readings
// with their fail-soft rules, set point and PID switching, heater,
// thermometer, valves and turbo pump, heartbeat and the device check. Every
// transfer goes through theCANDevice() and its buffers.
//
// A back-end holds one TCANHe3Module (through TCANModuleBackEnd) and forwards
// the contract's module-side operations to it. The module reports into the
// back-end's error fields (m_bCriticalError, m_sErrorMessage, m_iError and the
// sticky reading flags) and keeps its caches, last good values, debounced
// states and their counters in the back-end's fields, by the base's own rules;
// it follows its m_bReadNow, and logs through its WriteLogComment. A transfer
// that fails, or brings an object of the wrong length or a float that is no
// number, never counts as data.

#include "he3hardware/can_object_dictionary.h"
#include "he3hardware/fail_soft_readings.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/thermometer_section.h"

#include <QString>
#include <cstdint>
#include <optional>

class TCANHe3Module {
public:
    // sStatusFailureMessage: the back-end's text for an accepted failure status.
    TCANHe3Module(THe3_Base& owner, QString sStatusFailureMessage);
    // Takes node 15 off the library's list and unloads the library when Connect added it.
    ~TCANHe3Module();
    TCANHe3Module(const TCANHe3Module&) = delete;
    TCANHe3Module& operator=(const TCANHe3Module&) = delete;

    // Loads the library, opens the board and adds node 15, then checks the
    // device. False leaves the owner's m_bCriticalError, m_bRetryOK and
    // m_sErrorMessage: no library is final, a missing module may be retried.
    bool Connect();
    void Disconnect();

    // ---- Set-up pieces -------------------------------------------------------
    // Heartbeat time and first heartbeat.
    void WriteHeartbeatSetUp();
    // Library PDO definition; answers the library's result.
    std::int16_t CreatePDO(std::uint8_t node, std::uint8_t pdo, std::uint32_t cobId);
    std::int16_t SetOperational(std::uint8_t node);
    // Forgets the accepted statuses and every counter of the back-end's
    // readings, and lets one probe reading decide.
    void ResetReadingState();

    // ---- Readings (cached while the owner's m_bReadNow is False) -------------
    // bReadOK (optional): whether the module answered this call.
    float He3Temperature(bool* bReadOK = nullptr);
    double He3TempSetPoint();
    float He3Pressure();
    float He3HeaterCurrent(); // mA
    float He3ThermometerExcitation();
    bool SupplyValveOpen();
    bool ByPassValveOpen();
    bool ProbeInserted();
    TTempStatusCode He3Status();
    double ThermometerResistance(bool bFresh);
    double HeaterResistance(); // 0 when the module does not answer
    TPumpState PumpState();
    QString PumpStatusString() const;
    int PumpSpeed();
    int PumpCurrent();
    int PumpTemperature();
    int PumpSpeedSetting(); // -1 when the module does not answer
    int PumpPower();        // -1 when the module does not answer
    int PumpVoltage();      // -1 when the module does not answer

    // ---- Writes ----------------------------------------------------------------
    // Limits the set point to 0.3..350 K, logs it, takes the heater out of
    // direct mode unless the module already controls, writes the set point
    // and switches control on. Answers the limited set point.
    double WriteHe3SetPoint(double dValue);
    // The helium-3 set point last read from the module or written to it,
    // limited to 0.3..350 K (and kept so), for the PID to start at.
    double LimitCachedHe3SetPoint();
    // Control on at the set point (heater mode 0 first) / off (direct heater).
    void SwitchPIDOn(double dSetPoint);
    void SwitchPIDOff();
    void WriteHeaterCurrent(float sMilliAmps);
    void WritePIDParameters(const TPIDParms& PIDParms);
    // Rounds to one decimal and writes only a change of more than 0.09.
    void WriteExcitation(double dValue);
    // Thermometer set-up from the InitialSetUp text (its fifth field is the excitation).
    void WriteThermometerSetup(const QString& sInitialSetUp);
    void SetSupplyValveOpen(bool bOpen);
    void SetByPassValveOpen(bool bOpen);
    void StartPump();
    void StopPump();
    void SetPumpSpeed(int iSpeed);
    void EnableHe3Temp(bool bOn);
    void StrobeHeartbeat();
    bool HardwareTest();

    // Tank and fill valves have no hardware: their states are only kept.
    bool m_bTankValveOpen = true;
    bool m_bFillValveOpen = false;
    // The thermometer settings of the option configuration file that the
    // module works with: the valid range of its resistance, its set-up text
    // (InitialSetUp) and the excitation against temperature.
    TThermometerSection m_Thermometer;

    // ---- Transfers on any node (tests and the second thermometer module) ---
    // A read that succeeded with a value of exactly the object's width (and,
    // for a float, a number).
    std::optional<std::uint8_t> ReadU8(TCANObject obj, std::uint8_t node = he3can::kModuleNode);
    std::optional<std::uint16_t> ReadU16(TCANObject obj, std::uint8_t node = he3can::kModuleNode);
    std::optional<std::uint32_t> ReadU32(TCANObject obj, std::uint8_t node = he3can::kModuleNode);
    std::optional<std::int32_t> ReadS32(TCANObject obj, std::uint8_t node = he3can::kModuleNode);
    std::optional<float> ReadF32(TCANObject obj, std::uint8_t node = he3can::kModuleNode);
    std::optional<QString> ReadText(TCANObject obj, std::uint8_t node = he3can::kModuleNode);
    // Write results: 0 done, 4 abort, 10 not completed, -1 no library entry.
    std::int16_t WriteU8(TCANObject obj, std::uint8_t value, std::uint8_t node = he3can::kModuleNode);
    std::int16_t WriteU16(TCANObject obj, std::uint16_t value, std::uint8_t node = he3can::kModuleNode);
    std::int16_t WriteU32(TCANObject obj, std::uint32_t value, std::uint8_t node = he3can::kModuleNode);
    std::int16_t WriteF32(TCANObject obj, float value, std::uint8_t node = he3can::kModuleNode);

private:
    std::int16_t ReadRaw(TCANObject obj, std::uint8_t node);
    std::int16_t WriteRaw(TCANObject obj, const void* data, std::uint16_t length, std::uint8_t node);
    template <typename T>
    std::optional<T> ReadValue(TCANObject obj, std::uint8_t node);

    THe3_Base& m_Owner;
    QString m_sStatusFailureMessage;
    bool m_bNodeAdded = false;

    // The readings' caches are the back-end's; the pump's state is the module's own.
    TPumpState m_tModulePumpState = NoResponse;
    int m_iPumpErrorCount = 0;
};
