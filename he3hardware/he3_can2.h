#pragma once
// Back-end of the second-generation helium-3 CAN module on the Nivora host.
// The module (node 15) is driven as the first-generation back-end drives it;
// everything asked of the host goes to the host application through
// theTessaro(), and redirected set points arrive through the console's
// automation object. The module publishes its helium-3 reading on COB-ID
// 0x28F, where the host takes it once registered.
//
// Host calls raise what the host client raises (EOleSysError with the method
// name); the console's engine cycle counts those failures.

#include "he3hardware/can_he3_module.h"
#include "he3hardware/he3_base.h"
#include "hostlink/linearization_table.h"

#include <array>
#include <memory>

class THe3_CAN2 : public THe3_Base {
public:
    // Never raises: a missing library or module leaves m_bCriticalError.
    THe3_CAN2();
    ~THe3_CAN2() override;

    // ---- Module ------------------------------------------------------------------
    float GetHe3Temperature() override;
    double GetHe3TempSetPoint() override;
    void SetHe3TempSetPoint(double dValue) override;
    float GetHe3Pressure() override;
    float GetHe3HeaterCurrent() override;
    void SetHe3HeaterCurrent(float sValue) override;
    float GetHe3ThermometerExcitation() override;
    void SetHe3ThermometerExcitation(float sValue) override;
    bool GetHe3SupplyValveOpen() override;
    void SetHe3SupplyValveOpen(bool bOpen) override;
    bool GetHe3ByPassValveOpen() override;
    void SetHe3ByPassValveOpen(bool bOpen) override;
    bool GetHe3TankValveOpen() override;
    void SetHe3TankValveOpen(bool bOpen) override;
    bool GetHe3FillValveOpen() override;
    void SetHe3FillValveOpen(bool bOpen) override;
    bool GetHe3ProbeInserted() override;
    bool GetHe3PIDEnabled() override;
    void SetHe3PIDEnabled(bool bEnabled) override;
    TTempStatusCode ReadCANHe3Status() override;
    double He3ThermometerResistance(bool bFresh) override;
    double ReadHeaterResistance() override;
    TPumpState GetPumpState() override;
    int GetPumpSpeed() override;
    int GetPumpCurrent() override;
    int GetPumpSpeedSetting() override;
    int GetPumpCurrentSetting() override;
    int GetPumpPower() override;
    int GetPumpTemperature() override;
    int GetPumpVoltage() override;
    void SetPumpSpeed(int iValue) override;
    void SetPumpCurrent(int iValue) override;
    void StartPump() override;
    void StopPump() override;
    QString ReadPumpStatusString() override;
    void SetHe3PIDParameters(const TPIDParms& PIDParms) override;
    void SendHTPIDSettings(int ResponseType, double SetPoint) override;
    void SendThermometerSetup() override;
    void EnableHe3Temp(bool bON) override;
    void StrobeHeartbeat() override;
    bool He3HardwareTest() override;
    int InitTCM() override;

    void InitializeHardware() override;
    void FindHardwareSettings() override;
    void SetupHe3Thermometer(const QString& FileName) override;
    void ReadAuxiliaryTables(const QString& FileName) override;

    // ---- Composites over the operations above -------------------------------------
    float GetActiveTempSetPoint() override;
    void SetActiveTempSetPoint(float sValue) override;
    double GetTemperature() override;

    // ---- Host through theTessaro() -------------------------------------------------
    TTempStatusCode SystemTemperatureStatus() override;
    double SystemTemperature() override;
    double NeckTemperature() override;
    int TimeTempHe3Stable() override;
    void ResetMonitorCounter(float sSetpoint) override;
    float ReadMainTemperatureSetpoint() override;
    void WriteMainTemperatureSetpoint(float sValue) override;
    double GetDirectTemperatureSetPoint() override;
    void SetDirectTemperatureSetPoint(double dValue) override;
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
    double ReadChamberPressure() override;
    double GetBaseTemperature() override;
    TTempStatusCode GetTemperatureStatus() override;
    void SetTemperatureStatus(TTempStatusCode tStatus) override;
    QString GPIB_GetTime() override;
    double GetTimeStamp() override;

    // ---- Redirections ---------------------------------------------------------------
    bool GetSystemUsingHe3Thermometer() override;
    void SetSystemUsingHe3Thermometer(bool bUsing) override;
    void WriteDisplayHe3Temperature(bool bEnable) override;
    bool GetRedirectionsEnabled() override;
    void SetRedirectionsEnabled(bool bEnabled) override;
    void HandleRedirects(int wp) override;
    bool GetResetAbortTempStatus() override;
    bool GetResetHaveNewSetPoint() override;
    double LastTempRedirection() override;
    double TimeOfLastTempRedirection() override;

    // ---- Fixed answers ------------------------------------------------------------------
    bool EnhancedBridgeBoardDetected() override;
    bool UsingPrimaryBridge() override;
    bool CanTrySecondaryBridge() override;
    bool TryUsingOtherBridgeChannel() override;
    bool ReadHeaterStatus() override;
    QString TemperatureStatusStr(TTempStatusCode Stat) override;

    TCANHe3Module& Module() { return m_Module; }

    // Section of the option configuration file with the thermometer settings.
    static const char kThermometerSection[];

protected:
    void ReadDefaultThermometerSettings(const QString& FileName) override;
    void SetupThermometerSection(const QString& FileName, const QString& Section) override;
    void ReadThermometerSettings(const QString& FileName, const QString& Section) override;
    bool ReadMappedBridgeChannel() override;
    bool DisableBridgeChannel(int iChannel) override;

private:
    void SetUpModule();

    TCANHe3Module m_Module;
    bool m_bAbortTempRedirect = false;
    double m_dTimeOfLastRedirection = 0.0;
    bool m_bRedirectionsEnabled = false;
    double m_dHostMinTemperature = -1.0;
    TTempStatusCode m_tHostTempStatus = tsUnknown;
    // When the system status last became stable or near, on the monotonic count
    // (nivora_host::StableClockNow); 0 while it is not.
    double m_dStableSince = 0.0;

    // Thermometer settings of the option configuration file.
    QString m_sInitialSetUp;
    double m_dBaseTemperature = 0.0;
    TLinearizationTable m_ExcitationTable;
    // PID gain, integral and derivative tables by response type (absent when unreadable).
    std::array<std::array<std::unique_ptr<TLinearizationTable>, 3>, 16> m_PIDTables;
};
