#pragma once
// The back-end for the insert whose electronics sit inside the KYRO host
// controller: every insert quantity is read or set with host commands, partly
// through the controller's GETDAT items and partly through its expansion-card
// commands ("$EXP_..."); the thermometer is read by one of the four channels
// of the host's resistance bridge. The host side it shares with the
// first-generation CAN back-end is THe3_KyroHost.

#include "he3hardware/he3_kyro_host.h"
#include "he3hardware/pump_base.h"

#include <memory>

class THe3_GPIB : public THe3_KyroHost {
public:
    // Never raises for a hardware failure: the reason stays in the error
    // fields. The one exception that leaves it is the pump library's
    // "Quelvo not properly installed. He3 Registry section missing.".
    THe3_GPIB();
    ~THe3_GPIB() override;

    // ---- Insert readings and set points -----------------------------------------
    float GetHe3Temperature() override;
    double GetHe3TempSetPoint() override;
    void SetHe3TempSetPoint(double dValue) override;
    float GetHe3Pressure() override;
    void SetHe3PIDEnabled(bool bEnabled) override;
    float GetHe3HeaterCurrent() override;
    void SetHe3HeaterCurrent(float sValue) override;
    bool GetHe3SupplyValveOpen() override;
    void SetHe3SupplyValveOpen(bool bOpen) override;
    bool GetHe3ByPassValveOpen() override;
    void SetHe3ByPassValveOpen(bool bOpen) override;
    bool GetHe3ProbeInserted() override;
    bool ReadHeaterStatus() override;
    double ReadHeaterResistance() override;
    TTempStatusCode ReadCANHe3Status() override;
    void SetHe3PIDParameters(const TPIDParms& PIDParms) override;

    // ---- Thermometer --------------------------------------------------------------
    float GetHe3ThermometerExcitation() override;
    void SetHe3ThermometerExcitation(float sValue) override;
    double He3ThermometerResistance(bool bFresh) override;
    void PollForInvalidChannels() override;
    bool TryUsingOtherBridgeChannel() override;
    bool UsingPrimaryBridge() override;
    bool CanTrySecondaryBridge() override;
    bool EnhancedBridgeBoardDetected() override;
    bool He3HardwareTest() override;

    // ---- Turbo pump (the driver's exceptions pass to the caller) ------------------
    TPumpState GetPumpState() override;
    void SetPumpCurrent(int iValue) override;
    void SetPumpSpeed(int iValue) override;
    int GetPumpSpeed() override;
    int GetPumpCurrent() override;
    int GetPumpSpeedSetting() override;
    int GetPumpCurrentSetting() override;
    int GetPumpPower() override;
    int GetPumpTemperature() override;
    int GetPumpVoltage() override;
    void StartPump() override;
    void StopPump() override;
    QString ReadPumpStatusString() override;
    // The driver, nullptr when construction stopped before it.
    TPump* Pump() const { return m_Pump.get(); }

    void InitializeHardware() override;
    // Pressure and heater-current tables, then the PID sets.
    void ReadAuxiliaryTables(const QString& FileName) override;

    const TLinearizationTable& PressureTable() const { return m_PressureTable; }
    const TLinearizationTable& HeaterCurrentTable() const { return m_HeaterCurrentTable; }

protected:
    bool ReadMappedBridgeChannel() override;
    bool DisableBridgeChannel(int iChannel) override;
    bool TestBridgeFlags2And3() override;
    bool TestBridgeFlags0And1() override;

    std::unique_ptr<TPump> m_Pump;
    TLinearizationTable m_PressureTable;
    TLinearizationTable m_HeaterCurrentTable;
    // Second value of the helium-3 set-point command, as last read.
    float m_sHe3SetPointParam = 10.0f;
};
