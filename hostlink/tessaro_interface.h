#pragma once
// The console's link to the host control application Tessaro: finding its
// process, creating its automation object, and the client class TTessaro
// that calls that object's methods by name.
//
// The gas monitor links the same library and uses the two routines of
// namespace hostlink::gasmonitor instead: its connection unit has only the
// Nivora connection, its release leaves the program's automation server
// alone, and it has no TTessaro (its back-ends call HostAutomation directly).

#include "platform/automation.h"

#include <QString>
#include <functional>
#include <memory>

namespace hostlink {

// Tessaro's automation object, or empty. Every TTessaro call goes to it.
platform::AutomationObject& HostAutomation();
// Zeroed by every successful TTessaro call; the engine cycle counts it up.
qint32& HostErrorCount();

bool ProcessExists(const QString& ExeName);
bool ConnectKyroHost();
// Raises what the object's creation raised, after emptying HostAutomation.
bool ConnectNivoraHost();
void ReleaseHost();
// How ReleaseHost drops the program's own automation-server object (set by
// the console's automation unit; nothing when unset).
void SetAutomationServerRelease(std::function<void()> release);

class TTessaro {
public:
    qint32 m_iError = 0; // status of the last successful host call

    int RegisterRedirect(int optionId, int component, int cob_id_ctrl, int cob_id_disp);
    int RegisterRedirectEx(int optionId, int component, int cob_id_ctrl, int cob_id_disp, int PIDmode);
    int UnregisterRedirect(int optionId, int component);
    int SetOptionTempLimits(int OptionActive, float MinT, float MaxT, float MinRate, float MaxRate);
    int DisplayGraph(int optHandle, const QString& szDatafilePath);
    int SetTemperature(double temp, double rate, int mode);
    int GetTemperatureSetpoints(double& temp, double& rate, int& mode);
    int GetTemperature(double& temp, int& state);
    int BaseSys_SetTemperature(double temp, double rate, int mode);
    int GetChamberTemp(double& temp, int& state);
    int SetField(double field, double rate, int approach, int mode);
    int GetFieldSetpoints(double& field, double& rate, int& approach, int& mode);
    int GetField(double& field, int& state);
    int SetChamber(int state);
    int GetChamber(int& state);
    int GetPressure(double& pressure, int& units);
    int GetDiagTemp(int therm_no, double& temp);
    int BaseSys_GetTemperatureSetpoint(double& temp, double& rate, int& mode);
    int GetTempLimits(double& dMinTemp, double& dMaxTemp, double& dMinRate, double& dMaxRate);
    int RegisterTempSetpointRedir(int optionId);
    double GetTimeStamp() { return 0.0; }

private:
    // Calls the host method; by-reference arguments come back in args.
    int Call(const char* name, QVariantList& args);
};

// The one client object (created on first use; FreeTessaro ends it and
// empties HostAutomation, as the unit's finalisation did).
// Kept as every process-wide object is (platform/process_wide.h), as are
// HostAutomation and HostErrorCount.
TTessaro* theTessaro();
void SetTheTessaro(std::unique_ptr<TTessaro> tessaro);
void ResetTheTessaro();
void FreeTessaro();

namespace gasmonitor {
bool ConnectNivoraHost(); // also raises what the creation raised
void ReleaseHost();
} // namespace gasmonitor

} // namespace hostlink
