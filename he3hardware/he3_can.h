#pragma once
// Back-end of the first-generation helium-3 CAN module on the plain KYRO
// host. The insert's temperature controller, heater, thermometer, valves,
// pressure gauge and pump sit in the module (node 15); the host controller
// on the bus still supplies the system temperature, field, chamber, monitor
// limits, stored parameters, time base and redirected set points, exactly as
// for the host-bus back-end (THe3_KyroHost does that side). Every 5 s, when
// enabled, the host's field is sent to the module as a PDO.

#include "he3hardware/can_he3_module.h"
#include "he3hardware/he3_kyro_host.h"

#include <QTimer>

// Caption of the first-generation CAN back-end's redirect window.
extern const char kHe3CANRedirectCaption[];

class THe3_CAN : public THe3_KyroHost {
public:
    // Never raises: a host, library or module that cannot be used leaves m_bCriticalError.
    THe3_CAN();
    ~THe3_CAN() override;

    // One tick of the field PDO timer (the timer calls it every 5 s while enabled).
    void FieldPDOTick();
    bool FieldPDOEnabled() const { return m_FieldPDOTimer.isActive(); }

    // ---- Module --------------------------------------------------------------------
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
    bool GetHe3ProbeInserted() override;
    void SetHe3PIDEnabled(bool bEnabled) override;
    TTempStatusCode ReadCANHe3Status() override;
    TTempStatusCode SystemTemperatureStatus() override;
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
    void EnableFieldPDO(bool bEnable) override;
    void StrobeHeartbeat() override;
    bool He3HardwareTest() override;
    void InitializeHardware() override;

    // ---- Fixed answers -------------------------------------------------------------------
    bool EnhancedBridgeBoardDetected() override;
    bool UsingPrimaryBridge() override;
    bool CanTrySecondaryBridge() override;
    bool TryUsingOtherBridgeChannel() override;
    bool ReadHeaterStatus() override;
    void PollForInvalidChannels() override;
    void WriteSystemTemperatureRate(double dRate) override;

    TCANHe3Module& Module() { return m_Module; }

protected:
    // No calibration table goes to the host: the module converts the
    // resistance itself; the host only maps the channel.
    void LoadThermometerTables(const QString& FileName, const QString& Section) override;
    bool ReadMappedBridgeChannel() override;
    bool DisableBridgeChannel(int iChannel) override;
    bool TestBridgeFlags2And3() override;
    bool TestBridgeFlags0And1() override;
    QString RedirectWindowCaption() const override;

private:
    void SetUpModule();
    void SyncResistanceRange();

    TCANHe3Module m_Module;
    float m_sLastFieldSent = 0.0f;
    QTimer m_FieldPDOTimer;
};
