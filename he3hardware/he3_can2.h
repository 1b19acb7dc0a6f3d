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

#include "he3hardware/can_module_back_end.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/nivora_host_side.h"
#include "he3hardware/pid_table_sets.h"

class THe3_CAN2 : public TCANModuleBackEnd<TNivoraHostSide<THe3_Base>> {
public:
    // Never raises: a missing library or module leaves m_bCriticalError.
    THe3_CAN2();
    ~THe3_CAN2() override;

    // ---- Module, with the host's side of it -----------------------------------------
    void SetHe3TempSetPoint(double dValue) override;
    bool GetHe3TankValveOpen() override;
    void SetHe3TankValveOpen(bool bOpen) override;
    bool GetHe3FillValveOpen() override;
    void SetHe3FillValveOpen(bool bOpen) override;
    void SetHe3PIDEnabled(bool bEnabled) override;
    void SendHTPIDSettings(int ResponseType, double SetPoint) override;
    int InitTCM() override;

    void InitializeHardware() override;
    void FindHardwareSettings() override;
    void SetupHe3Thermometer(const QString& FileName) override;
    void ReadAuxiliaryTables(const QString& FileName) override;

    // ---- Host through theTessaro() (the rest: TNivoraHostSide) --------------------
    TTempStatusCode SystemTemperatureStatus() override;
    void ResetMonitorCounter(float sSetpoint) override;
    void SetDirectTemperatureSetPoint(double dValue) override;
    double ReadChamberPressure() override;
    double GetBaseTemperature() override;
    TTempStatusCode GetTemperatureStatus() override;
    void SetTemperatureStatus(TTempStatusCode tStatus) override;
    QString GPIB_GetTime() override;
    double GetTimeStamp() override;

    // ---- Redirections (the hand-over to the host: TNivoraHostSide) ------------------
    // Logs the set point, keeps its time of day and reads the host afresh.
    void HandleRedirects(int wp) override;

    QString TemperatureStatusStr(TTempStatusCode Stat) override;

    // Section of the option configuration file with the thermometer settings.
    static const char kThermometerSection[];

protected:
    void ReadDefaultThermometerSettings(const QString& FileName) override;
    void SetupThermometerSection(const QString& FileName, const QString& Section) override;
    void ReadThermometerSettings(const QString& FileName, const QString& Section) override;
    void SetUpModule() override;

private:
    TPIDTableSets m_PIDTables;
};
