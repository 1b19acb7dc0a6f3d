#pragma once
// Fills the diagnostics log's record from the state engine and the hardware
// object, and answers a field as the logging dialog shows it.
//
// The log reads the engine through one source that the engine registers when
// it is created and withdraws when it goes: no source, no engine.

#include "console/state.h"

#include <QString>
#include <functional>
#include <memory>

class THe3_Base;

// What the log fields read of the running engine.
class ILogFieldSource {
public:
    virtual ~ILogFieldSource() = default;
    // The current state (nullptr while there is none).
    virtual TCState* LogState() const = 0;
    // The event of the current pass.
    virtual TCEvent LogEvent() const = 0;
    // The hardware object (nullptr while there is none).
    virtual THe3_Base* LogHardware() const = 0;
};

// The source in force; nullptr while no engine exists. The engine lends
// itself when it is created and withdraws (nullptr) when it goes; tests lend
// a source of their own. The caller keeps ownership.
ILogFieldSource* LogFieldSource();
void SetLogFieldSource(ILogFieldSource* source);
void ResetLogFieldSource();

// Lets other window messages run while the fields are read (tests replace it).
std::function<void()>& LogFieldsMessagePump();
void ResetLogFieldsMessagePump();

// Fills the record's fields that are logged or shown (field 14, the comment,
// always; carriage returns become ":"). Only while the engine exists; stops
// when the engine goes while window messages run.
void FillLogFields(const QString& comment);

// The dialog's text of a field: the state's ID for field 0, "Close", "Open"
// or "---" for the valves, the hardware's status text for field 11, the
// stored value otherwise.
QString LogFieldText(int field);

// Connects the diagnostics log to the console (the main window does so when
// it is created, before the log settings are loaded): records are stamped
// with the hardware object's GetTimeStamp (a new log started before the
// hardware exists gets its start record with the first record), carry
// the debug fields with the configuration's Debug switch, and the header has
// the version text (empty: no BYAPP line).
void InstallLogHooks(std::function<QString()> versionText);
