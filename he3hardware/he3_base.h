#pragma once
// The helium-3 hardware as the console and the gas monitor see it. Exactly one
// back-end object exists per process; callers never test its concrete class.
// Every operation has a harmless default here (readings -1, flags False,
// statuses tsUnknown, commands do nothing) and a back-end overrides what its
// hardware supports. What needs nothing but this class's own fields and
// operations is done here once (the active set point, the temperature, the
// flags a back-end keeps without asking its hardware): on an object that no
// back-end filled in it gives the same harmless answers. Back-ends never
// raise from their constructors: failures go into the error fields, and
// readings fail soft through the helpers below.
//
// One class with every operation serves both programs; the gas monitor simply
// never calls ReadHeaterResistance and ReadChamberPressure, which only the
// console's hardware check needs.
//
// The back-ends, and who answers what: a call is answered by the first class
// that declares the operation on the way up from the back-end's own class.
//
//   THe3_Base                  the defaults; what needs only its own fields (the
//   |                          active set point, the temperature, the set-point
//   |                          phase, the redirect answers, the fail-soft rules)
//   +- THe3_KyroHost           the KYRO host controller on the bus: system
//   |  |                       temperature, field, chamber, stored parameters,
//   |  |                       time base, GPIB_ pass-through, redirect window,
//   |  |                       thermometer settings (he3_kyro_host.h)
//   |  +- THe3_GPIB            the insert through the host's expansion card and
//   |  |                       bridge, the pump on its serial line (he3_gpib.h)
//   |  +- TCANModuleBackEnd<THe3_KyroHost>
//   |     |                    the helium-3 CAN module (can_module_back_end.h)
//   |     +- THe3_CAN          first generation: its PDOs with the field PDO,
//   |                          the set point's and the PID's host side (he3_can.h)
//   +- TNivoraHostSide<THe3_Base>
//   |  |                       the Nivora host application: set points, field,
//   |  |                       chamber, stable time, the hand-over of the
//   |  |                       temperature control (nivora_host_side.h)
//   |  +- TCANModuleBackEnd<TNivoraHostSide<THe3_Base>>
//   |     |                    the helium-3 CAN module, as above
//   |     +- THe3_CAN2         second generation: its PDOs, the statuses and time
//   |                          it keeps for the host, redirected set points, the
//   |                          second thermometer module (he3_can2.h)
//   +- THe3_Sim                the stand-alone simulator: insert and host (he3_sim.h)
//      +- TNivoraHostSide<THe3_Sim>
//         |                    the Nivora host application, as above
//         +- THe3_NivoraSim    the simulated insert on a real host: its statuses
//                              and redirected set points (he3_nivora_sim.h)

#include "he3hardware/fail_soft_readings.h"
#include "he3hardware/pump_state.h"
#include "hostlink/kyro_types.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One PID parameter set.
using TPIDParms = std::array<double, 6>;

// Value ConfigurationFile of the option's machine registry key: the option
// configuration file the back-ends read their settings from (empty when missing).
QString He3ConfigurationFileName();

class THe3_Base {
    // The CAN module reports into its back-end's fail-soft state by these rules.
    friend class TCANHe3Module;

public:
    THe3_Base() = default;
    virtual ~THe3_Base() = default;
    THe3_Base(const THe3_Base&) = delete;
    THe3_Base& operator=(const THe3_Base&) = delete;

    // ---- Virtual operations, in the order the console's hardware table lists them ----
    virtual float GetHe3Temperature();
    virtual void SetRedirectionsEnabled(bool bEnabled);
    virtual bool GetRedirectionsEnabled();
    virtual void SetHe3TempSetPoint(double dValue);
    virtual void SetHe3TempTol(float sValue); // the default leaves the field alone
    virtual void SetHe3SupplyValveOpen(bool bOpen);
    virtual void SetHe3ByPassValveOpen(bool bOpen);
    virtual bool GetHe3SupplyValveOpen();
    virtual bool GetHe3ByPassValveOpen();
    virtual void SetHe3TankValveOpen(bool bOpen);
    virtual void SetHe3FillValveOpen(bool bOpen);
    virtual bool GetHe3TankValveOpen();
    virtual bool GetHe3FillValveOpen();
    virtual float GetHe3Pressure();
    virtual bool GetHe3PIDEnabled();
    virtual void SetHe3PIDEnabled(bool bEnabled);
    virtual float GetActiveTempSetPoint();
    virtual void SetActiveTempSetPoint(float sValue);
    virtual double GetHe3TempSetPoint();
    virtual void SetSystemUsingHe3Thermometer(bool bUsing);
    virtual bool GetSystemUsingHe3Thermometer();
    virtual bool GetHe3ProbeInserted();
    virtual void SetHe3ThermometerExcitation(float sValue);
    virtual float GetHe3ThermometerExcitation();
    virtual float GetHe3HeaterCurrent();
    virtual void SetHe3HeaterCurrent(float sValue);

protected:
    virtual void ReadRedirectionMasks();

public:
    virtual double GetDirectTemperatureSetPoint();
    virtual void SetDirectTemperatureSetPoint(double dValue);
    virtual double GetTemperatureRate();
    virtual void SetTemperatureRate(double dValue);
    virtual void SetFieldRate(double dValue);
    virtual double GetFieldRate();
    virtual double GetFieldSetPoint();
    virtual void SetFieldSetPoint(double dValue);
    virtual double GetTemperature();
    virtual double GetField();
    virtual TTempStatusCode GetTemperatureStatus();
    virtual void SetTemperatureStatus(TTempStatusCode tStatus);
    virtual double GetBaseTemperature();

protected:
    // Thermometer set-up steps of the back-ends that own a thermometer bridge.
    virtual void ReadDefaultThermometerSettings(const QString& FileName);
    virtual void SetupThermometerSection(const QString& FileName, const QString& Section);
    virtual void ReadThermometerSettings(const QString& FileName, const QString& Section);
    virtual void LoadThermometerTables(const QString& FileName, const QString& Section);
    virtual bool ReadMappedBridgeChannel();
    virtual void ReloadThermometerTables(const QString& FileName, const QString& Section);
    virtual bool DisableBridgeChannel(int iChannel);
    virtual bool TestBridgeFlags2And3();
    virtual bool TestBridgeFlags0And1();

public:
    virtual TPumpState GetPumpState();
    virtual void SetPumpCurrent(int iValue);
    virtual void SetPumpSpeed(int iValue);
    virtual int GetPumpSpeed();
    virtual int GetPumpCurrent();
    virtual int GetPumpSpeedSetting();
    virtual int GetPumpCurrentSetting();
    virtual int GetPumpPower();
    virtual int GetPumpTemperature();
    virtual int GetPumpVoltage();

    // Set-up steps; a back-end's constructor does the rest of its making.
    virtual void InitializeHardware();
    virtual void FindHardwareSettings();
    virtual bool TestKYRO();
    virtual bool TestChamber();
    virtual bool CheckForSwapedCables();
    virtual void ReadAuxiliaryTables(const QString& FileName);
    virtual void SetupHe3Thermometer(const QString& FileName);
    virtual void RegRedirects();
    virtual void UnRegRedirects();
    virtual void HandleRedirects(int wp);
    virtual void EnableFieldPDO(bool bEnable);
    virtual void WriteDisplayHe3Temperature(bool bEnable);
    virtual void StrobeHeartbeat();
    virtual double SystemTemperature();
    virtual double NeckTemperature();
    virtual int TimeTempHe3Stable();
    virtual void SetHe3PIDParameters(const TPIDParms& PIDParms);
    virtual void SendHTPIDSettings(int ResponseType, double SetPoint);
    virtual TTempStatusCode SystemTemperatureStatus();
    virtual void SendThermometerSetup();
    virtual QString TemperatureStatusStr(TTempStatusCode Stat);
    virtual void WriteHe3ResponseType(int iType);
    virtual float ReadMainTemperatureSetpoint();
    virtual void WriteMainTemperatureSetpoint(float sValue);
    virtual void WriteSystemTemperatureRate(double dRate);
    virtual int MagnetStatus();
    virtual int ChamberStatus();
    virtual void ChamberCommand(TChamberCommand command);
    virtual void ResetMonitorCounter(float sSetpoint);
    virtual void PollForInvalidChannels();
    virtual double He3ThermometerResistance(bool bFresh);
    virtual bool TryUsingOtherBridgeChannel();
    virtual bool He3HardwareTest();
    virtual bool EnhancedBridgeBoardDetected();
    virtual bool UsingPrimaryBridge();
    virtual bool CanTrySecondaryBridge();
    virtual bool GetResetAbortTempStatus();
    virtual bool ReadHeaterStatus();
    virtual double ReadHeaterResistance();
    virtual double GPIB_GetDatOneFloat(TGetDatSource FieldToGet, bool bFresh);
    virtual QString GPIB_GetTime();
    virtual void GPIB_HoldOffAdvisory(int iPeriod);
    virtual void GPIB_ReleaseAdvisory(int iAdvisoryNumber);
    virtual int GPIB_ReadAdvisory();
    virtual void GPIB_MapData(int iMapChannel, int iRealChannel);
    virtual QString GPIB_Command(const QString& sCommand);
    virtual double GPIB_ReadTPF(int iClass, int iSection, int iKey);
    virtual void GPIB_WriteTPF(int iClass, int iSection, int iKey, double dValue);
    virtual void GPIB_Beep(double dDuration, int iFrequency);
    virtual void GPIB_Shutdown();
    virtual double GetTimeStamp();
    virtual void StartPump();
    virtual void StopPump();
    virtual QString ReadPumpStatusString();
    virtual double LastTempRedirection();
    virtual double TimeOfLastTempRedirection();
    virtual TTempStatusCode ReadCANHe3Status();
    virtual int InitTCM();
    virtual void EnableHe3Temp(bool bON);
    virtual bool GetResetHaveNewSetPoint();
    // Shared by every back-end; none overrides it.
    virtual void SetSetpointPhase(int iSetpointPhase);
    virtual double ReadChamberPressure();

    // A log comment of the back-end (an operator-visible change): a comment
    // record in the diagnostics log, stamped with this back-end's GetTimeStamp.
    // Does nothing where no log settings were loaded (the gas monitor). A
    // record that cannot be written raises EInOutError.
    virtual void WriteLogComment(const QString& sText);

    // ---- Property accessors that do not go through a virtual operation ----
    float GetUserSetPoint() const { return dRequestedTemperature; }
    float GetHe3TempTol() const { return myHe3TempTol; }
    // Field is read by GetField and written as the field set point.
    void SetField(double dValue) { SetFieldSetPoint(dValue); }
    // The setting properties are written by the same operation as the reading.
    void SetPumpSpeedSetting(int iValue) { SetPumpSpeed(iValue); }
    void SetPumpCurrentSetting(int iValue) { SetPumpCurrent(iValue); }

    int GetSetpointPhase() const { return m_iSetpointPhase; }

    // The three temperature readings that share the last-good model.
    enum TTempReading { trHe3Temp, trSystemTemp, trNeckTemp };

protected:
    // The start values of the back-ends on real hardware (host bus and CAN):
    // a 0.5 % tolerance, room temperature and a mid-range resistance as the
    // last good readings, the probe in, a redirect ramp of 20 with approach 1,
    // and the answers on the last redirected set point.
    void SetHardwareStartValues();
    // The start of every back-end's HandleRedirects: nothing while the
    // console's engine is off for debugging; a non-zero wp is an aborted
    // redirection (logged, and answered once by GetResetAbortTempStatus).
    // Answers whether a redirected set point is to be taken.
    bool AcceptRedirect(int wp);

    // The host's temperature status texts (hostlink/kyro_types.h) as the
    // back-ends name them, with "Failure" for tsGenFailure; a code without a
    // name shows as its number, or as "---" where the back-end shows dashes.
    static QString NamedTemperatureStatus(TTempStatusCode Stat, bool bDashesForUnnamed);

    // ---- Fail-soft rules shared by the back-ends ---------------------------
    // The rules themselves are in he3hardware/fail_soft_readings.h; these apply
    // them to this object's caches, error flags and message.

    // A temperature read that succeeded: becomes the last good value and the
    // cache, the failure count restarts, and a set flag is cleared together
    // with the message. Answers the value.
    double TempReadSucceeded(TTempReading which, double dValue);
    // A temperature read that failed: counts the failure and, from the sixth in
    // a row, sets the reading's sticky flag and the message. Answers the last
    // good value; the cache is left alone.
    double TempReadFailed(TTempReading which, const QString& sMessage);

    // Sets a sticky error flag with its operator message.
    void SetStickyError(bool& bFlag, const QString& sMessage);
    // Clears a sticky flag; the message is emptied only when the flag was set,
    // so a message of another reading survives a good read of this one.
    void ClearStickyError(bool& bFlag);

    // A status the host controller reports: 13 or 15 sets the flag and message
    // at once (answers false: the caller must not cache it); any other status
    // clears them (answers true).
    bool CheckHostTempStatus(int iStatus, bool& bFlag, const QString& sMessage);

    // The helium-3 module's status: 15 (failure) and 10 (stand-by) are taken
    // only from the sixth consecutive such reading on, the last accepted status
    // standing in meanwhile; an accepted 15 sets m_bHe3TempStatusError with the
    // message, any other accepted status clears it. Answers the accepted status.
    TTempStatusCode DebounceHe3Status(TTempStatusCode tStatus, const QString& sFailureMessage);

    // Probe state: a reading that differs from the accepted state is taken on
    // its fourth occurrence (agreeing readings do not reset the count); a failed
    // reading (nullopt) counts as the accepted state. Caches and answers it.
    bool DebounceProbe(std::optional<bool> bReading);

    // Thermometer resistance outside [dMin, dMax]: for up to 9 consecutive bad
    // readings the last good value stands in, unless a fresh value was asked
    // for; then the raw value passes. A value in range becomes the last good one.
    double CheckResistanceRange(double dValue, double dMin, double dMax, bool bFresh);

    TSoftTemperature& SoftTemperature(TTempReading which);
    bool& TempErrorFlag(TTempReading which);

    // ---- Fields ------------------------------------------------------------
    float dRequestedTemperature = 0.0f;
    float myHe3TempTol = 0.0f;
    bool HaveNewSetPoint = false;
    // An aborting redirection arrived and was not yet fetched.
    bool m_bAbortTempRedirect = false;
    // The back-ends on real hardware (SetHardwareStartValues) answer the last
    // redirected set point (dRequestedTemperature) and the time of day it
    // came; the others answer -1 for both.
    bool m_bAnswersRedirections = false;
    double m_dTimeOfLastRedirection = 0.0;
    int m_iSetpointPhase = 0;
    double m_dTimeLastChamberCheck = 0.0;
    int m_iChamberErrorCount = 0;
    double m_dUserTemperatureSetpoint = 0.0;
    double m_dSystemTemperatureSetpoint = 0.0;
    double m_dHe3TemperatureSetpoint = 0.0;
    double m_dSystemTemperature = 0.0;
    double m_dHe3Temperature = 0.0;
    double m_dNeckTemperature = 0.0;
    TTempStatusCode m_tTemperatureStatus = tsUnknown;
    TTempStatusCode m_tSystemTemperatureStatus = tsUnknown;
    double m_dHe3HeaterCurrent = 0.0;
    double m_dHe3Pressure = 0.0;
    double m_dHe3Excitation = 0.0;
    std::int32_t m_lTimeTempHe3Stable = 0;
    bool m_bHe3ProbeInserted = false;
    bool m_bSystemUsingHe3Thermometer = false;
    bool m_bHe3PIDEnabled = false;
    bool m_bSupplyValve = false;
    bool m_bBypassValve = false;
    bool m_bReadHeaterStatus = false;
    TPumpState m_tPumpState = PumpStopped;
    int m_iPumpSpeed = 0;
    int m_iPumpTemperature = 0;
    int m_iPumpCurrent = 0;
    int m_iChamberStatus = 0;

public:
    // True: getters read the hardware and refresh their cache; False: they
    // answer the cache. The console toggles it around each of its readings.
    bool m_bReadNow = true;
    int m_iDataPoint = 0;
    bool m_bDisplayHe3Temperature = false;

protected:
    // The fail-soft state of the readings (he3hardware/fail_soft_readings.h),
    // and the names the back-ends know its parts by.
    TFailSoftReadings m_FailSoft;
    float& m_sLastSystemTemp = m_FailSoft.SystemTemp.Last;
    float& m_sLastHe3Temp = m_FailSoft.He3Temp.Last;
    float& m_sLastNeckTemp = m_FailSoft.NeckTemp.Last;
    float& m_sLastHe3Resistance = m_FailSoft.He3Resistance.Last;
    float& m_sLastHe3Excitation = m_FailSoft.LastHe3Excitation;
    bool& m_bLastProbeIn = m_FailSoft.Probe.Last;
    TTempStatusCode& m_tLastSystemTempStatus = m_FailSoft.SystemStatus.Last;
    TTempStatusCode& m_tLastHe3TempStatus = m_FailSoft.He3Status.Last;
    int& m_iSystemTempRetries = m_FailSoft.SystemTemp.Failures;
    int& m_iHe3TempRetries = m_FailSoft.He3Temp.Failures;
    int& m_iNeckTempRetries = m_FailSoft.NeckTemp.Failures;
    int& m_iHe3ResistanceRetries = m_FailSoft.He3Resistance.Retries;
    int& m_iProbeInCount = m_FailSoft.Probe.Count;
    int& m_iSystemTempStatusRetries = m_FailSoft.SystemStatus.Retries;
    int& m_iHe3TempStatusRetries = m_FailSoft.He3Status.Retries;

public:
    float RequestedRampTime = 0.0f;
    int RequestedApproachCode = 0;
    int BridgeTries = 0;
    // Error fields: how a back-end reports failures without raising.
    int m_iError = 0;
    int m_iTrvError = 0;
    QString m_sErrorMessage;
    bool m_bCriticalError = false;
    bool m_bHe3TempError = false;
    bool m_bSystemTempError = false;
    bool m_bNeckTempError = false;
    bool m_bSystemTempStatusError = false;
    bool m_bHe3TempStatusError = false;
    bool m_bPumpError = false;
    bool m_bRetryOK = false;
    bool m_bFieldPDO = false;
    int m_iMinPumpSpeed = 0;
    int m_iMaxPumpSpeed = 0;
};

// Sample filter: answers the mean of the half of the samples that lie closest
// to the mean of all of them.
class TFilter {
public:
    explicit TFilter(int iSamples);
    double GetValue(double dNewValue);

private:
    int m_iSamples = 1;
    int m_iIndex = 1;             // next write position, 1-based
    std::vector<double> m_dValue; // the samples, [0] unused
    std::vector<int> m_iSort;     // their ranks, [0] unused
};
