#pragma once
// The host-controller side shared by the back-ends whose host is the KYRO
// controller on the bus (the host-bus back-end and the first-generation CAN
// back-end): the command set m_Host, the map channel that carries the
// helium-3 temperature, host system parameters saved before their first
// write and restored at the end, the host's time base, the redirected
// temperature set points with their hidden window, the thermometer settings
// of the option configuration file, and the upload of the thermometer tables.
//
// A back-end derives from THe3_KyroHost and overrides what its own hardware
// does (the helium-3 module's side); everything the host controller answers
// is done here once. Numbers in host commands always carry '.': a comma would
// split the controller's argument lists.

#include "he3hardware/he3_base.h"
#include "he3hardware/pid_table_sets.h"
#include "he3hardware/thermometer_section.h"
#include "he3hardware/tpf.h"
#include "hostlink/kyro.h"
#include "hostlink/linearization_table.h"

#include <QString>
#include <functional>
#include <memory>

namespace platform {
class MessageWindow;
}

// Message number of a redirected (or aborted) temperature set point, posted
// by the host communication library to the registered window.
constexpr quint32 WM_HE3_REDIRECT = 0x0505;

// Caption of the host-bus back-end's redirect window.
extern const char kHe3KyroRedirectCaption[];

// The hidden window the host library posts WM_HE3_REDIRECT to. The message's
// lParam, masked with AbortTempRedirMask, goes to pHe3KYRORedirMethod; an
// exception from the method stops here and is handed to pErrorMethod.
class THe3KYRO_RedirectWindow {
public:
    explicit THe3KYRO_RedirectWindow(const QString& caption = QString::fromLatin1(kHe3KyroRedirectCaption));
    ~THe3KYRO_RedirectWindow();
    THe3KYRO_RedirectWindow(const THe3KYRO_RedirectWindow&) = delete;
    THe3KYRO_RedirectWindow& operator=(const THe3KYRO_RedirectWindow&) = delete;

    // The text the host library addresses the window by.
    QString HandleText() const;
    QString Caption() const;
    // Whether the host library can reach the window: its messages come over
    // the session bus, so without one the handle addresses nothing.
    bool Reachable() const;

    void WMRedirect(qint64 lParam);

    std::function<void(qint32)> pHe3KYRORedirMethod;
    std::function<void(const QString&)> pErrorMethod;
    qint32 AbortTempRedirMask = 1;

private:
    std::unique_ptr<platform::MessageWindow> m_window;
};

class THe3_KyroHost : public THe3_Base {
public:
    // Creates the host link. A controller that does not answer (or answers
    // with a wrong identity) leaves m_bCriticalError with "No response from
    // the KYRO-4100"; a missing host library "kyrocomm.dll could not be
    // loaded". Never raises; a derived constructor goes on only while
    // HostCreated().
    THe3_KyroHost();
    ~THe3_KyroHost() override;

    bool HostCreated() const { return m_Host != nullptr; }
    // The host link; raises EKYROCommError when it was never created.
    TKYRO& Host();

    // Writes the saved system parameters back, most recently saved first, and
    // empties the list. A parameter that cannot be written is logged and the
    // next one is tried. A derived destructor calls it first (so that its own
    // log comments are used); the destructor here repeats it for the rest.
    void RestoreSavedTPFs();
    const TPF_ARRAY& SavedTPFs() const { return m_SavedTPF; }

    // ---- Host-side operations of the contract --------------------------------
    double GetTemperatureRate() override;
    void SetTemperatureRate(double dValue) override;
    // "DO TEMP?" with its rate replaced; an answer of fewer than two fields
    // raises the list index error and sends nothing.
    void WriteSystemTemperatureRate(double dRate) override;
    double GetFieldRate() override;
    void SetFieldRate(double dValue) override;
    double GetFieldSetPoint() override;
    void SetFieldSetPoint(double dValue) override;
    double GetField() override;
    TTempStatusCode GetTemperatureStatus() override;
    void SetTemperatureStatus(TTempStatusCode tStatus) override;
    double GetBaseTemperature() override;
    bool GetSystemUsingHe3Thermometer() override;
    void SetSystemUsingHe3Thermometer(bool bUsing) override;
    double GetDirectTemperatureSetPoint() override;
    void SetDirectTemperatureSetPoint(double dValue) override;
    bool GetRedirectionsEnabled() override;
    void SetRedirectionsEnabled(bool bEnabled) override;
    bool GetHe3PIDEnabled() override;
    void SetHe3TempTol(float sValue) override;
    bool GetHe3TankValveOpen() override;
    void SetHe3TankValveOpen(bool bOpen) override;
    bool GetHe3FillValveOpen() override;
    void SetHe3FillValveOpen(bool bOpen) override;

    void FindHardwareSettings() override;
    bool TestKYRO() override;
    bool TestChamber() override;
    void SetupHe3Thermometer(const QString& FileName) override;
    void ReadAuxiliaryTables(const QString& FileName) override; // the PID sets
    // Makes the redirect window once and registers it with the host library
    // unless it is registered already: one registration, one message per redirect.
    void RegRedirects() override;
    void UnRegRedirects() override;
    void HandleRedirects(int wp) override;
    void WriteDisplayHe3Temperature(bool bEnable) override;
    double SystemTemperature() override;
    double NeckTemperature() override;
    int TimeTempHe3Stable() override;
    TTempStatusCode SystemTemperatureStatus() override; // the host's status
    QString TemperatureStatusStr(TTempStatusCode Stat) override;
    void SendThermometerSetup() override;
    void SendHTPIDSettings(int ResponseType, double SetPoint) override;
    void WriteHe3ResponseType(int iType) override;
    float ReadMainTemperatureSetpoint() override;
    void WriteMainTemperatureSetpoint(float sValue) override;
    int MagnetStatus() override;
    int ChamberStatus() override;
    void ChamberCommand(TChamberCommand command) override;
    void ResetMonitorCounter(float sSetpoint) override;
    double ReadChamberPressure() override;
    double GPIB_GetDatOneFloat(TGetDatSource FieldToGet, bool bFresh) override;
    QString GPIB_GetTime() override;
    void GPIB_HoldOffAdvisory(int iPeriod) override;
    void GPIB_ReleaseAdvisory(int iAdvisoryNumber) override;
    int GPIB_ReadAdvisory() override;
    void GPIB_MapData(int iMapChannel, int iRealChannel) override;
    QString GPIB_Command(const QString& sCommand) override;
    double GPIB_ReadTPF(int iClass, int iSection, int iKey) override;
    void GPIB_WriteTPF(int iClass, int iSection, int iKey, double dValue) override;
    void GPIB_Beep(double dDuration, int iFrequency) override;
    void GPIB_Shutdown() override;
    double GetTimeStamp() override;

    // ---- Read-only views for the console and the tests -------------------------
    int MapChannel() const { return m_iMapChannel; }
    int BridgeChannel() const { return m_iBridgeChannel; }
    int UserBridgeChannel() const { return m_iUserBridgeChannel; }
    int SecondaryBridgeChannel() const { return m_iSecondaryBridgeChannel; }
    int CanTry2ndBridgeThreshold() const { return m_iCanTry2ndBridgeThreshold; }
    double MinimumResistance() const { return m_Thermometer.MinimumResistance; }
    double MaximumResistance() const { return m_Thermometer.MaximumResistance; }
    double BaseTemperatureSetting() const { return m_Thermometer.BaseTemperature; }
    const QString& InitialSetUp() const { return m_Thermometer.InitialSetUp; }
    qint32 TempRedirMask() const { return m_iTempRedirMask; }
    qint32 AbortTempRedirMask() const { return m_iAbortTempRedirMask; }
    qint32 RedirectRegistration() const { return m_iRedirectRegistration; }
    THe3KYRO_RedirectWindow* RedirectWindow() const { return m_RedirectWindow.get(); }
    const TLinearizationTable& ExcitationTable() const { return m_Thermometer.Excitation; }
    // The PID table of a response type and kind (0 gain, 1 integral, 2
    // derivative); nullptr when that set is absent or the index is out of range.
    const TLinearizationTable* PIDTable(int iResponseType, int iKind) const;

    // Section of the option configuration file with the thermometer settings.
    static const char kThermometerSection[];

protected:
    void ReadRedirectionMasks() override;
    void ReadDefaultThermometerSettings(const QString& FileName) override;
    void SetupThermometerSection(const QString& FileName, const QString& Section) override;
    void ReadThermometerSettings(const QString& FileName, const QString& Section) override;
    // The calibration table (and the field-correction table) into the host.
    void LoadThermometerTables(const QString& FileName, const QString& Section) override;
    void ReloadThermometerTables(const QString& FileName, const QString& Section) override;

    // Caption of the redirect window RegRedirects creates.
    virtual QString RedirectWindowCaption() const;

    // One command through the host link's retries; answers the raw answer.
    QString HostQuery(const QString& sCommand);
    void HostSend(const QString& sCommand);
    // The two monitor commands that centre the host's stability band on s.
    void SendMonitorCommands(double s);

    // Real numbers in host commands: general format, 15 digits, '.'.
    static QString Real(double dValue);
    // A host value that is to be kept in single precision; EOverflow when it
    // does not fit (a garbled answer must not become an infinity).
    static double Single(double dValue);

    std::unique_ptr<TKYRO> m_Host;
    TPF_ARRAY m_SavedTPF;
    bool m_bTankValveOpen = true;
    bool m_bFillValveOpen = false;
    quint8 m_iBridgeChannel = 3;
    quint8 m_iUserBridgeChannel = 3;
    quint8 m_iSecondaryBridgeChannel = 4;
    qint32 m_iCanTry2ndBridgeThreshold = 0;
    quint8 m_iMapChannel = 25;
    TPIDTableSets m_PIDTables;
    qint32 m_iRedirectRegistration = 0;
    // Helium-3 set point as last read or written; the tolerance write centres on it.
    float m_sHe3SetPoint = 0.0f;
    std::unique_ptr<THe3KYRO_RedirectWindow> m_RedirectWindow;
    // Its thermometer section of the option configuration file.
    TThermometerSection m_Thermometer;
    double m_dHostTimeOffset = 0.0;
    double m_dLastTimeSync = 0.0;
    double m_dTimeSyncInterval = 500.0;
    qint32 m_iTempRedirMask = 1;
    qint32 m_iAbortTempRedirMask = 1;
};
