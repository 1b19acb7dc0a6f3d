#pragma once
// The extensions a wizard script can link by name, in the order names are
// matched, and the factories that create them. The names are fixed here;
// the program that has the extensions registers their factories at start-up
// (a name without a factory fails to link with a creation error).

#include <QString>
#include <functional>
#include <iterator>
#include <memory>

class TBasicScriptEngine;
class TNullScriptExtension;

struct TScriptExtensionClass {
    const char* ClassName;
    const char* LinkName; // the class name without its "T" and its "Extension"
};

// The extension classes in the order names are matched. A new extension is
// one more row here, its factory registered by the program that has it.
inline constexpr TScriptExtensionClass ScriptExtensionClasses[] = {
    {"TKYROExtension", "KYRO"},
    {"TCalibrationExtension", "Calibration"},
    {"TCalTableDBExtension", "CalTableDB"},
    {"TDataFileScriptExtension", "DataFileScript"},
    {"TCfgFileScriptExtension", "CfgFileScript"},
    {"TCapThermometerExtension", "CapThermometer"},
    {"TWizardFormExtension", "WizardForm"},
    {"THe3ScriptExtension", "He3Script"},
};
inline constexpr int kScriptExtensionClassCount = int(std::size(ScriptExtensionClasses));

// How many extensions one engine links at most (repeats count).
inline constexpr int kMaxScriptExtensions = 8;

// Creates an extension for the engine; raises to refuse.
using TScriptExtensionFactory = std::function<std::shared_ptr<TNullScriptExtension>(TBasicScriptEngine* engine)>;

// The factories form one process-wide table, filled by the program at
// start-up and emptied by ResetScriptExtensionFactories (in tests:
// testing_support::ResetProcessWide()).
//
// Registers the factory of a link name (letter case ignored); an empty
// factory removes it. Answers false for a name not in ScriptExtensionClasses.
[[nodiscard]] bool RegisterScriptExtensionFactory(const QString& linkName, TScriptExtensionFactory factory);
// The same for a program's start-up: a name not in ScriptExtensionClasses
// raises, so a program never starts without an extension its wizards link.
void RegisterScriptExtension(const QString& linkName, TScriptExtensionFactory factory);
// Removes every factory.
void ResetScriptExtensionFactories();
// The factory registered for class number `index` of ScriptExtensionClasses (empty if none).
TScriptExtensionFactory ScriptExtensionFactory(int index);

// The extension list of "ZVScripting.ini" in the current folder: section
// "Command Line Arguments", key "Extensions"; empty when the file, the
// section or the key is missing or the file cannot be read.
QString ReadScriptExtensionList();
