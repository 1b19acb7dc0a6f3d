#pragma once
// Script extension "He3Script": gives wizards the helium-3 insert itself
// (pressure, temperatures, valves, heater, turbo pump, probe detection),
// single keys of the option configuration file, and two events a wizard can
// wait for: probe inserted and helium-3 temperature near its set point. The
// host instructions of "KYRO" follow its own.

#include "gasmonitor/kyro_extension.h"

inline constexpr int kHe3ProbeInsertedEvent = 106;
inline constexpr int kHe3NearSetPointEvent = 111;

class THe3ScriptExtension : public TExtensionLevel<THe3ScriptExtension, TKYROExtension> {
public:
    enum {
        GetHe3Pressure,
        StartTurboPump,
        StopTurboPump,
        OpenSupplyValve,
        OpenByPassValve,
        CloseSupplyValve,
        CloseByPassValve,
        SetTankValveOpen,
        SetTankValveClose,
        SetFillValveOpen,
        SetFillValveClose,
        SetHe3HtrCurrent,
        SetPumpSpeed,
        GetProbeIn,
        GetHe3Temperature,
        GetPumpSpeed,
        GetPumpCurrent,
        GetPumpSetSpeed,
        GetPumpSetCurrent,
        GetPumpStatus,
        GetPumpTemperature,
        GetPumpPower,
        ReadFromHe3Config,
        WriteToHe3Config,
        StartQuelvo,
        ShutDownQuelvo,
        CloseQuelvo,
        StartHe3Log,
        StopHe3Log,
        GetQuelvoDat,
        GetNeckTemperature,
        SetSystemUsingHe3Thermometer,
        WriteMainTemperatureSetpoint,
        GetSystemTemperature,
        InitTCM,
        NumOwn
    };

    using TExtensionLevel::TExtensionLevel;

    static const TInstructionWords kWords;
    TScriptValue QueryEvent(int theEvent) override;

    // A key of the option configuration file the registry names; "0" when missing.
    static QString ReadHe3Config(const QString& section, const QString& key);
    // Writes a key of that file. A value it replaces is kept in a comment line
    // "; <key> updated on <date> at <time>. Previous Value=<old>" before the
    // new value is written. A key or value holding a line break or starting
    // with "[" is refused (EIniFileException), and so is a missing file name.
    static void WriteHe3Config(const QString& section, const QString& key, const QString& value);

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
};
