#pragma once
// Stand-alone simulator of the insert and its host: temperatures walk toward
// their set points once a step, the pump spins up and down, the chamber seals
// after a delay, pressures and currents are fixed (the insert's own values,
// which the CAN module stand-in shows too, are in simulated_insert.h). The
// model knows no widget: it keeps the texts its values window shows in
// TSimDisplay and tells an observer when they changed (the window, TFormSim,
// is one such observer).

#include "he3hardware/he3_base.h"

#include <QTimer>
#include <functional>

// What the simulator values window shows, decided by the model.
struct TSimDisplay {
    QString UserSetpoint, SystemSetpoint, SystemTemp, SystemStatus;
    QString He3Setpoint, He3Temp, He3Status;
    QString PumpState, PumpSpeedSetting, PumpSpeed, Chamber;
    bool He3PIDChecked = false;
    bool SupplyChecked = false;
    bool BypassChecked = false;
    // The system boxes are enabled while the helium-3 PID is off, the helium-3 ones while it is on.
    bool SystemBoxesEnabled = true;
    bool He3BoxesEnabled = false;
};

class THe3_Sim : public THe3_Base {
public:
    // The simulator steps only when its owner says so: a program starts the
    // step timer (StartStepTimer), a test calls CalcValues on its own clock.
    THe3_Sim();
    ~THe3_Sim() override;

    // One simulation step (in a program once a second from the step timer).
    virtual void CalcValues();

    // The step interval in ms (1000 normally; shorter for a fast demo). The
    // timer never fires faster than the system's shortest timer interval.
    void SetStepInterval(int iMs);
    int StepInterval() const;
    bool StepTimerActive() const;
    // Steps the simulator from now on in real time, on the calling (window)
    // thread's event loop.
    void StartStepTimer();

    const TSimDisplay& Display() const { return m_Display; }
    // Called with Display() after every change of it; an empty callback removes the observer.
    void SetDisplayObserver(std::function<void(const TSimDisplay&)> observer);

    // Simulated state that only the window and the tests look at.
    TTempStatusCode He3Status() const { return m_tHe3Status; }
    int ChamberCountdown() const { return m_iChamberCountdown; }
    bool PumpRunning() const { return m_bPumpRunning; }

    // ---- Overrides of the hardware contract ---------------------------------
    float GetHe3Temperature() override;
    float GetHe3Pressure() override;
    float GetHe3HeaterCurrent() override;
    void SetHe3HeaterCurrent(float sValue) override;
    double GetHe3TempSetPoint() override;
    void SetHe3TempSetPoint(double dValue) override;
    double GetDirectTemperatureSetPoint() override;
    void SetDirectTemperatureSetPoint(double dValue) override;
    float ReadMainTemperatureSetpoint() override;
    void WriteMainTemperatureSetpoint(float sValue) override;
    void SetHe3PIDEnabled(bool bEnabled) override;
    void SetHe3SupplyValveOpen(bool bOpen) override;
    void SetHe3ByPassValveOpen(bool bOpen) override;
    bool GetHe3SupplyValveOpen() override;
    bool GetHe3ByPassValveOpen() override;
    void SetHe3TankValveOpen(bool bOpen) override;
    void SetHe3FillValveOpen(bool bOpen) override;
    bool GetHe3TankValveOpen() override;
    bool GetHe3FillValveOpen() override;
    void SetSystemUsingHe3Thermometer(bool bUsing) override;
    double GetTemperature() override;
    double SystemTemperature() override;
    double NeckTemperature() override;
    TTempStatusCode GetTemperatureStatus() override;
    void SetTemperatureStatus(TTempStatusCode tStatus) override;
    TTempStatusCode SystemTemperatureStatus() override;
    int TimeTempHe3Stable() override;
    double GetTemperatureRate() override;
    float GetHe3ThermometerExcitation() override;
    double GPIB_ReadTPF(int iClass, int iSection, int iKey) override;
    double GetBaseTemperature() override;
    double GetFieldSetPoint() override;
    void SetFieldSetPoint(double dValue) override;
    double GetField() override;
    double GetFieldRate() override;
    void SetFieldRate(double dValue) override;
    bool GetHe3ProbeInserted() override;
    bool He3HardwareTest() override;
    bool EnhancedBridgeBoardDetected() override;
    bool UsingPrimaryBridge() override;
    bool GetRedirectionsEnabled() override;
    bool TryUsingOtherBridgeChannel() override;
    bool CanTrySecondaryBridge() override;
    bool ReadHeaterStatus() override;
    double He3ThermometerResistance(bool bFresh) override;
    double ReadHeaterResistance() override;
    double ReadChamberPressure() override;
    TPumpState GetPumpState() override;
    int GetPumpSpeed() override;
    int GetPumpSpeedSetting() override;
    int GetPumpCurrent() override;
    int GetPumpCurrentSetting() override;
    int GetPumpPower() override;
    int GetPumpTemperature() override;
    int GetPumpVoltage() override;
    void SetPumpSpeed(int iValue) override;
    void StartPump() override;
    void StopPump() override;
    QString ReadPumpStatusString() override;
    int MagnetStatus() override;
    int ChamberStatus() override;
    void ChamberCommand(TChamberCommand command) override;
    QString TemperatureStatusStr(TTempStatusCode Stat) override;
    double GetTimeStamp() override;
    QString GPIB_GetTime() override;
    QString GPIB_Command(const QString& sCommand) override;
    int GPIB_ReadAdvisory() override;

protected:
    void ShowChanged();
    // The step's readings into the window's fields: temperatures, set
    // points, the system status shown and the helium-3 status.
    void ShowTemperatures(TTempStatusCode shownSystemStatus);
    // Those, and the pump's speed and state, after a simulation step.
    void ShowStep(TTempStatusCode shownSystemStatus);
    void ShowPIDEnabled();
    static QString FormatReal(double dValue);
    // The pump's step: speed one unit toward the setting while running, down
    // to 0 when stopped, and the state that goes with the speed.
    void StepPump();

    TTempStatusCode m_tHe3Status = tsUnknown;
    int m_iStableSteps = 0;
    bool m_bTankValve = false;
    bool m_bFillValve = false;
    double m_dFieldSetPoint = 123.0;
    double m_dFieldRate = 456.0;
    bool m_bPumpRunning = false;
    int m_iPumpSpeedSetting = 0;
    int m_iChamberCountdown = 0;
    TSimDisplay m_Display;

private:
    int m_iStepIntervalMs = 1000;
    QTimer m_SimTimer;
    std::function<void(const TSimDisplay&)> m_Observer;
};
