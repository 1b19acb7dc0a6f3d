#pragma once
// Fills the diagnostics log's record from the state engine and the hardware
// object, and answers a field as the logging dialog shows it.
//
// The log reads the engine through one source: the process's engine
// (theStateEngine, its state and event, theHe3Hardware) unless a test
// registers a source of its own. No engine, no source.

#include "console/state.h"

#include <QString>
#include <functional>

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

// The source in force; nullptr while no engine exists.
ILogFieldSource* LogFieldSource();
// Replaces the process's engine as the source (tests); nullptr or
// ResetLogFieldSource go back to it. The caller keeps ownership.
void SetLogFieldSource(ILogFieldSource* source);
void ResetLogFieldSource();

// Lets other window messages run while the fields are read (tests replace it).
std::function<void()>& LogFieldsMessagePump();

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
// with the hardware object's GetTimeStamp (a start without one fails), carry
// the debug fields with the configuration's Debug switch, and the header has
// the version text (empty: no BYAPP line).
void InstallLogHooks(std::function<QString()> versionText);
