#pragma once
// What both CAN back-ends do through the helium-3 module (node 15), written
// once. THe3_CAN (on the KYRO host, HostSide THe3_KyroHost) and THe3_CAN2 (on
// the Nivora host, HostSide TNivoraHostSide<THe3_Base>) derive from
// TCANModuleBackEnd and keep only what differs between them: the module's
// PDOs, the set point's and the PID's host side, and everything their hosts
// answer.
//
// A new call of the module goes into TCANHe3Module; when it serves an
// operation of the contract, its override goes here, so that both back-ends
// make it the same way.

#include "he3hardware/can_he3_module.h"

#include <QString>
#include <cstdint>

class TLinearizationTable;

template <class HostSide>
class TCANModuleBackEnd : public HostSide {
public:
    // sStatusFailureMessage: the back-end's text for an accepted failure status
    // of the module. Does not touch the bus: the back-end connects.
    explicit TCANModuleBackEnd(const QString& sStatusFailureMessage);

    TCANHe3Module& Module() { return m_Module; }

    // ---- Module ------------------------------------------------------------------
    float GetHe3Temperature() override;
    double GetHe3TempSetPoint() override;
    float GetHe3Pressure() override;
    float GetHe3HeaterCurrent() override;
    // Takes effect only while the helium-3 PID is off.
    void SetHe3HeaterCurrent(float sValue) override;
    float GetHe3ThermometerExcitation() override;
    // A negative value asks for the excitation table's value at the helium-3 temperature.
    void SetHe3ThermometerExcitation(float sValue) override;
    bool GetHe3SupplyValveOpen() override;
    void SetHe3SupplyValveOpen(bool bOpen) override;
    bool GetHe3ByPassValveOpen() override;
    void SetHe3ByPassValveOpen(bool bOpen) override;
    bool GetHe3ProbeInserted() override;
    TTempStatusCode ReadCANHe3Status() override;
    double He3ThermometerResistance(bool bFresh) override;
    double ReadHeaterResistance() override;
    TPumpState GetPumpState() override;
    int GetPumpSpeed() override;
    int GetPumpCurrent() override;
    int GetPumpSpeedSetting() override;
    int GetPumpCurrentSetting() override; // 0: the module has no current setting
    int GetPumpPower() override;
    int GetPumpTemperature() override;
    int GetPumpVoltage() override;
    void SetPumpSpeed(int iValue) override;
    void SetPumpCurrent(int iValue) override; // nothing
    void StartPump() override;
    void StopPump() override;
    QString ReadPumpStatusString() override;
    void SetHe3PIDParameters(const TPIDParms& PIDParms) override;
    void SendThermometerSetup() override;
    void EnableHe3Temp(bool bON) override;
    void StrobeHeartbeat() override;
    bool He3HardwareTest() override;
    // The module's set-up, the thermometer and the PID tables of the option
    // configuration file, then 2 s for the module to settle.
    void InitializeHardware() override;

    // ---- Fixed answers: the module converts its thermometer itself ----------------
    bool EnhancedBridgeBoardDetected() override;
    bool UsingPrimaryBridge() override;
    bool CanTrySecondaryBridge() override;
    bool TryUsingOtherBridgeChannel() override;
    bool ReadHeaterStatus() override;
    void PollForInvalidChannels() override;

protected:
    bool ReadMappedBridgeChannel() override;
    bool DisableBridgeChannel(int iChannel) override;
    bool TestBridgeFlags2And3() override;
    bool TestBridgeFlags0And1() override;

    // The back-end's module set-up (heartbeat, its PDOs, network start); it
    // ends with FinishModuleSetUp. Each library result goes to m_iError.
    virtual void SetUpModule() = 0;
    // The module's receive PDO on rxCobId, and its helium-3 status reset.
    void WriteReceiveSetUp(std::uint32_t rxCobId);
    // iStartResult, the library's answer to the module's network start,
    // decides m_bCriticalError; the readings' accepted states start again.
    void FinishModuleSetUp(std::int16_t iStartResult);
    // With the helium-3 PID on, the three tables' values at SetPoint become
    // the module's PID parameters (logged). False when a table is missing.
    bool WriteTablePIDParameters(const TLinearizationTable* gain, const TLinearizationTable* integ,
                                 const TLinearizationTable* diff, double SetPoint);

    TCANHe3Module m_Module;
};
