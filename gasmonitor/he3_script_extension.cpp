/*
 * Adds the He3 instructions to the script engine and runs them on the hardware object. kNames
 * gives the word for each instruction, with its position as the instruction number. ExecuteOwn
 * carries out one instruction, taking its parameters from the engine. QueryEvent answers the two
 * He3 events a script can wait on and passes every other event to the base extension.
 * ReadHe3Config and WriteHe3Config read and write the configuration file named by
 * gasvale::ReadConfigurationFile; a write that replaces an existing value first adds a dated
 * comment with the old value.
 */
#include "gasmonitor/he3_script_extension.h"

#include "gasmonitor/gasvale_hardware.h"
#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"

#include <iterator>

namespace {

// The index of a name is its instruction number, so the enumerators handled in ExecuteOwn must
// keep this order. The static_assert checks only the count.
const char* const kNames[] = {
    "GetHe3Pressure",
    "StartTurboPump",
    "StopTurboPump",
    "OpenSupplyValve",
    "OpenByPassValve",
    "CloseSupplyValve",
    "CloseByPassValve",
    "SetTankValveOpen",
    "SetTankValveClose",
    "SetFillValveOpen",
    "SetFillValveClose",
    "SetHe3HtrCurrent",
    "SetPumpSpeed",
    "GetProbeIn",
    "GetHe3Temperature",
    "GetPumpSpeed",
    "GetPumpCurrent",
    "GetPumpSetSpeed",
    "GetPumpSetCurrent",
    "GetPumpStatus",
    "GetPumpTemperature",
    "GetPumpPower",
    "ReadFromHe3Config",
    "WriteToHe3Config",
    "StartQuelvo",
    "ShutDownQuelvo",
    "CloseQuelvo",
    "StartHe3Log",
    "StopHe3Log",
    "GetQuelvoDat",
    "GetNeckTemperature",
    "SetSystemUsingHe3Thermometer",
    "WriteMainTemperatureSetpoint",
    "GetSystemTemperature",
    "InitTCM",
};
static_assert(std::size(kNames) == THe3ScriptExtension::NumOwn, "one word per instruction");

// A truth value goes back to the script as 1 or 0.
TScriptValue Flag(bool b) { return TScriptValue(b ? 1 : 0); }

// A script's truth value: a number other than 0, or the text True.
bool AsFlag(const TScriptValue& v) {
    // Only "true" or "false" in any case, after trimming, decides here; any other text, such as
    // "1", falls through to the numeric test.
    if (v.IsText()) {
        const QString t = v.AsText().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return v.AsFloat() != 0.0;
}

} // namespace

const TInstructionWords THe3ScriptExtension::kWords(kNames);

TScriptValue THe3ScriptExtension::ExecuteOwn(int Instruction, int) {
    TBasicScriptEngine* e = GetEngine();
    // The result starts as CurrentAnswer(), and the actions that answer nothing return it
    // unchanged.
    TScriptValue result = CurrentAnswer();
    THe3_Base& hw = Hardware();
    switch (Instruction) {
    case GetHe3Pressure: result = TScriptValue(double(hw.GetHe3Pressure())); break;
    case StartTurboPump: hw.StartPump(); break;
    case StopTurboPump: hw.StopPump(); break;
    case OpenSupplyValve: hw.SetHe3SupplyValveOpen(true); break;
    case OpenByPassValve: hw.SetHe3ByPassValveOpen(true); break;
    case CloseSupplyValve: hw.SetHe3SupplyValveOpen(false); break;
    case CloseByPassValve: hw.SetHe3ByPassValveOpen(false); break;
    case SetTankValveOpen: hw.SetHe3TankValveOpen(true); break;
    case SetTankValveClose: hw.SetHe3TankValveOpen(false); break;
    case SetFillValveOpen: hw.SetHe3FillValveOpen(true); break;
    case SetFillValveClose: hw.SetHe3FillValveOpen(false); break;
    // He3 PID control is switched off before the heater current is written, in that order.
    case SetHe3HtrCurrent: {
        const double current = e->GetParameter(0).AsFloat();
        hw.SetHe3PIDEnabled(false);
        hw.SetHe3HeaterCurrent(float(current));
        break;
    }
    case SetPumpSpeed: hw.SetPumpSpeed(e->GetParameter(0).AsInt32()); break;
    case GetProbeIn: result = Flag(hw.GetHe3ProbeInserted()); break;
    case GetHe3Temperature: result = TScriptValue(double(hw.GetHe3Temperature())); break;
    case GetPumpSpeed: result = TScriptValue(hw.GetPumpSpeed()); break;
    case GetPumpCurrent: result = TScriptValue(hw.GetPumpCurrent()); break;
    case GetPumpSetSpeed: result = TScriptValue(hw.GetPumpSpeedSetting()); break;
    case GetPumpSetCurrent: result = TScriptValue(hw.GetPumpCurrentSetting()); break;
    case GetPumpStatus: result = TScriptValue(int(hw.GetPumpState())); break;
    case GetPumpTemperature: result = TScriptValue(hw.GetPumpTemperature()); break;
    // Power is voltage times current divided by 1000; for example, a voltage of 24 and a current
    // of 1500 answer 36.
    case GetPumpPower: {
        const double voltage = hw.GetPumpVoltage();
        result = TScriptValue(voltage * hw.GetPumpCurrent() / 1000.0);
        break;
    }
    case ReadFromHe3Config:
        result = TScriptValue(ReadHe3Config(e->GetParameter(0).AsText(), e->GetParameter(1).AsText()));
        break;
    case WriteToHe3Config:
        WriteHe3Config(e->GetParameter(0).AsText(), e->GetParameter(1).AsText(), e->GetParameter(2).AsText());
        break;
    // These six instructions do nothing and return the current answer, so scripts that use them
    // still run.
    case StartQuelvo:
    case ShutDownQuelvo:
    case CloseQuelvo:
    case StartHe3Log:
    case StopHe3Log:
    case GetQuelvoDat: break; // accepted for older wizards; the gas monitor leaves the console alone
    case GetNeckTemperature: result = TScriptValue(hw.NeckTemperature()); break;
    case SetSystemUsingHe3Thermometer: hw.SetSystemUsingHe3Thermometer(AsFlag(e->GetParameter(0))); break;
    case WriteMainTemperatureSetpoint: hw.WriteMainTemperatureSetpoint(float(e->GetParameter(0).AsFloat())); break;
    case GetSystemTemperature: result = TScriptValue(hw.SystemTemperature()); break;
    case InitTCM: result = TScriptValue(hw.InitTCM()); break;
    default: break;
    }
    return result;
}

// Each event answers its own number while it holds and 0 otherwise.
TScriptValue THe3ScriptExtension::QueryEvent(int theEvent) {
    switch (theEvent) {
    case kHe3ProbeInsertedEvent: return TScriptValue(Hardware().GetHe3ProbeInserted() ? kHe3ProbeInsertedEvent : 0);
    case kHe3NearSetPointEvent: {
        // The set point is read at every poll: the script may change it while it waits.
        THe3_Base& hw = Hardware();
        const double setPoint = hw.GetDirectTemperatureSetPoint();
        const double t = hw.GetHe3Temperature();
        // The test is strict, within ±5%: a set point of 0.3 holds only for 0.285 < t < 0.315. A
        // set point of 0 or below never holds, because the lower bound is then not below the upper
        // one.
        return TScriptValue(0.95 * setPoint < t && t < 1.05 * setPoint ? kHe3NearSetPointEvent : 0);
    }
    default: return TKYROExtension::QueryEvent(theEvent);
    }
}

// A key that is missing reads as the text "0".
QString THe3ScriptExtension::ReadHe3Config(const QString& section, const QString& key) {
    return platform::TIniFile(gasvale::ReadConfigurationFile()).ReadString(section, key, QStringLiteral("0"));
}

void THe3ScriptExtension::WriteHe3Config(const QString& section, const QString& key, const QString& value) {
    // The key and value are checked before the configuration path is looked up or the file is
    // touched.
    platform::CheckConfigText(key, value);
    const QString path = gasvale::ReadConfigurationFile();
    if (path.isEmpty())
        throw EIniFileException(QStringLiteral("No configuration file is set up"));
    platform::TIniFile file(path);
    // The comment is written only when the key already holds a non-empty value. It goes in before
    // the new value is written, as "key updated on date at time. Previous Value=old".
    const QString old = file.ReadString(section, key, QString());
    if (!old.isEmpty()) {
        const platform::TDateTime now = platform::Now();
        file.AddComment(section, QStringLiteral("%1 updated on %2 at %3. Previous Value=%4")
                                     .arg(key, platform::FormatShortDate(now), platform::FormatLongTime(now), old));
    }
    file.WriteString(section, key, value);
}
