#pragma once
// The option configuration file: every tuning value of the console's control
// logic, read at start-up (and again whenever the state machine restarts its
// hardware check) into the process's configuration globals.

#include "he3hardware/he3_base.h"
#include "he3hardware/tpf.h"

#include <QString>
#include <array>
#include <functional>

// The registry key (local machine) that names the configuration file.
inline constexpr const char* kHe3ConfigurationKey = "SOFTWARE\\Veltrane\\He3\\Configuration";

// The configuration globals, named like their keys; the initial values are
// the defaults a missing key takes. Which key of which section fills a field
// is said once, in the reader's table (he3_configuration.cpp).
struct THe3Configuration {
    // Version Information
    QString ConfigFileID;
    QString MinProgVersion;
    // Transition temperatures
    double HiToLowHighVacuumTemp = 30;
    double HiToLowTransPoint = 19;
    double OffTurboPumpTransPoint = 290;
    double OnTurboPumpTransPoint = 280;
    double OffTurboPumpHiTransPoint = 290;
    double OnTurboPumpHiTransPoint = 280;
    double OffTurboPumpMedTransPoint = 25;
    double OnTurboPumpMedTransPoint = 30;
    double OffHe3HtrCtrlTransPoint = 4.0;
    double LowToHiTransPoint = 21;
    double OnHe3HtrCtrlTransPoint = 3.8;
    double OffCircTransPoint = 2.5;
    double OnCircTransPoint = 2.1;
    double OffPotTransPoint = 0.5;
    double OnPotTransPoint = 0.4;
    // Stability
    quint32 TimeWithinRailsForStabilityLowTemp = 60;
    quint32 TimeWithinRailsForStabilityHighTemp = 120;
    quint32 TimeLagForWithinRails = 5;
    double LeastSignifSetPointChange = 0.01;
    double PercentualStability = 0.005;
    // System
    double SysTempWhenHe3Cooling = 1.9;
    double TempRateHe3ToSysHtr = 0.05;
    double KYROTempForHe3Cooling = -1;
    double He3ToSysHtrStepInterval = 1.0;
    // Start Circulating ("Minimum Pressure Drop", "Condensing Time")
    float MinimumPressureDrop = -500;
    quint32 CondensingTime = 0;
    // He3 pressure
    double PotNearEmptyHe3Pressure = 425;
    double PotGettingEmptyPressure = 300;
    double PotNearFullHe3Pressure = 150;
    double He3LeakedOutPressure = 30;
    double He3NeedsCleaningPressure = 25;
    double BurnPotDeltaP = 1.0;
    quint32 BurnPotTimeOut = 3600;
    quint32 BurnPotDeltaT = 60;
    // One Shot
    quint32 EvacLineTimeOut = 300;
    quint32 GotoOneShotTimeOut = 600;
    float TestHeaterLevel = 1.0f; // section Special
    double MinCircHe3HtrCurrent = 0.002;
    quint32 GotoOneShotAnywayTimeOut = 3600;
    quint32 GotoCircAnywayTimeOut = 900;
    // He3Htr Current Avg
    double DecayRatio = 1.2;
    double NormFactor = 6.0;
    quint32 InfinityIs = 20;
    // He3 Turbo Pump Speeds; the step table uses positions 1 .. 25 and 1 .. 24.
    qint32 PumpSpeedWhileFillingPot = 9;
    double PumpSpeedMargin = 0.5;
    quint32 StepSpeedTimeOut = 300;
    std::array<qint32, 26> PumpSpeedSteps{0, 75, 65, 45, 35, 9};
    std::array<double, 25> LimitTemps{0, 0.8, 1.3, 1.6, 2.1};
    qint32 NumPumpSpeedSteps = 5;
    qint32 FirstPumpSpeedStep = 81;
    qint32 LastPumpSpeedStep = 15;
    qint32 ContinousRangeStartsAt = 100;
    qint32 CurrentLimit = 600;
    double He3HtrCurrentSpeedUp = 50;
    double He3HtrCurrentSpeedDown = 150;
    // PID Parameters. The active sets follow the hardware type; the sets of
    // this section are kept apart so that a later change of the type can
    // still go back to them.
    TPIDParms OneShotPIDParam{1, 5, 5, 0, 0, 0};
    TPIDParms CirculatingPIDParam{1, 5, 5, 0, 0, 0};
    TPIDParms NoCoolingPIDParam{1, 5, 5, 0, 0, 0};
    TPIDParms HostOneShotPIDParam{1, 5, 5, 0, 0, 0};
    TPIDParms HostCirculatingPIDParam{1, 5, 5, 0, 0, 0};
    TPIDParms HostNoCoolingPIDParam{1, 5, 5, 0, 0, 0};
    QString ExpansionCardPIDSetUpString;
    qint32 HighTempSlowRespType = 0;
    QString SlowPIDSetUpString;
    qint32 HighTempFastRespType = 0;
    QString FastPIDSetUpString;
    qint32 LowTempRespType = 0;
    QString LTPIDSetUpString;
    TPF_ARRAY SlowPIDTPFs;
    TPF_ARRAY FastPIDTPFs;
    TPF_ARRAY LTPIDTPFs;
    // Special
    bool ByPassHighVacuum = false;
    quint32 UserTempMonitorTimeOut = 300;
    double SpeedUpTurboPumpTransPoint = 350;
    quint32 SpeedUpPumpTimeOut = 60;
    quint32 WaitToStopPumpTimeOut = 4;
    quint32 DelayBeforeOpenValves = 500;
    // CAN PID Parameters, Nivora PID Parameters
    TPIDParms CANOneShotPIDParam{1000, 0.001, 0, 0.1, 500000, -500000};
    TPIDParms CANCirculatingPIDParam{1000, 0.001, 0, 0.1, 500000, -500000};
    TPIDParms CANNoCoolingPIDParam{1000, 0.001, 0, 0.1, 500000, -500000};
    TPIDParms NivoraOneShotPIDParam{10000, 0.0001, 0.00005, 0.1, 500000, -500000};
    TPIDParms NivoraCirculatingPIDParam{10000, 0.0001, 0.00005, 0.1, 500000, -500000};
    TPIDParms NivoraNoCoolingPIDParam{9500, 0.001, 0.0001, 0.1, 500000, -500000};
    // System
    bool DebugMode = false;
    double PressureLimit = 15;
    double HeaterResistanceLo = 135;
    double HeaterResistanceHi = 160;

    QString ConfigurationFilePath;
    // The file exists but other users could change it: it was not read.
    bool ConfigurationFileRefused = false;
    QString ConfigurationFileRefusal; // why, as "the file ... is writable by other users"
    // -1 until set: 0 stand-alone simulator, 1 host bus, 2 first-generation
    // CAN, 3 second-generation CAN, 4 host-coupled simulator.
    qint32 He3HardwareType = -1;
};

// The process's configuration globals, kept as every process-wide object is
// (platform/process_wide.h).
THe3Configuration& He3Config();
// Back to the values at program start.
void ResetHe3Configuration();

// What a read has to tell the operator. The reader shows no box itself (the
// console's logic has no windows): it hands each notice to the program's
// sink, which shows it.
struct THe3ConfigurationNotice {
    enum TKind {
        InstallationMissing, // no registry key: the program cannot go on
        InvalidSetUpString,  // a host parameter list did not convert; the console goes on
        FileMissing,         // at start-up: every key takes its default
        FileRefused,         // at start-up: other users could change the file
    };
    TKind Kind;
    QString Text;
};
using THe3ConfigurationNotices = std::function<void(const THe3ConfigurationNotice&)>;
// Where the notices of every read go; without a sink (nullptr) they go to
// standard error only. ResetHe3Configuration clears it.
void SetHe3ConfigurationNotices(THe3ConfigurationNotices notices);

// Reads the file named in the registry; answers whether it existed and was
// read. A file other users could change is not read (only logged). A value
// that is no number raises EConvertError.
bool LoadHe3Configuration();
// The unit's start-up: the reader, and one notice when the file is missing
// or refused.
void InitHe3Configuration();

// [System] KYROTempForHe3Cooling as the host's set point: -1, the key's
// default, stands for the host's base temperature. The file is read again at
// every hardware check, so every reader asks here rather than once.
double KYROTempForHe3Cooling(THe3_Base& hardware);

// Sets the hardware type (the automation object does so after start-up) and
// makes the active PID sets follow it.
void SetHe3HardwareType(qint32 type);

// Turns a set-up string ("label class section key value; ...") into its
// list; false when a field of a five-field group does not convert.
bool ParseTPFList(const QString& setUpString, TPF_ARRAY& list);

// The text of a key of the configuration file ("" when absent, and when the
// file is refused as other users could change it).
QString ReadConfigValue(const QString& section, const QString& key);
// Writes a key of the configuration file, leaving a comment with the
// replaced value. A key or value that would add lines or sections to the
// file, or a refused file, raises EIniFileException.
void WriteConfigValue(const QString& section, const QString& key, const QString& value);

// The once-per-version upgrade of older files; programVersion is the
// program's file version "a.b.c.d". A refused file is left as it is.
void FixConfigFile(const QString& programVersion);
