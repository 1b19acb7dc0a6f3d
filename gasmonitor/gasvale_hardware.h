#pragma once
// The gas monitor's one hardware object and the settings it is chosen by.
// The main window creates the object; the script extensions reach it here.

#include "he3hardware/he3_base.h"

#include <QString>
#include <functional>
#include <memory>

namespace gasvale {

// The process's hardware object; null until created and after the window closed.
THe3_Base* theHe3Hardware();
// Replaces (nullptr frees) the hardware object.
void SetTheHe3Hardware(std::unique_ptr<THe3_Base> hardware);
void ResetTheHe3Hardware();

// The main window's log, where script extensions write lines (nothing
// happens while no log is set).
void SetMainWindowLog(std::function<void(const QString&)> log);
void LogToMainWindow(const QString& text);

// The option folder of the configuration key; "$HOME/ZvKyro/Quelvo" when the
// key cannot be opened.
QString ReadOptionDir();
// The option configuration file named in the registry ("" when missing).
QString ReadConfigurationFile();
// The console's published state; -1 when missing or not an integer.
int ReadRunningState();
// The console owns the hardware while it controls the insert (a published
// state above stand-by, 106): no wizard may run then. Answers the operator's
// message when a wizard is refused, "" when it may run. With no console
// running, the state is a crashed console's and the message says what to do.
QString WizardRefusal();
// The console of this registry runs: the process its crash record names
// (ProcessId) runs, as a console program of this user. A record of an
// earlier release names none: then any console program of this user counts.
// A process id that is no number, or names another program, is no console.
bool ConsoleProcessRuns();
// [System] HardwareType: "SIM" 0, "GPIB" 1, "CAN" 2, "CAN2" 3, else 1.
int HardwareTypeOf(const QString& text);
int ReadHardwareType();
// [System] Debug is not 0.
bool ReadDebugFlag();

// The back-end of a hardware type on a host model (1 KYRO, 2 Nivora). The
// KYRO model has the stand-alone simulator (0), the host bus (1) and the
// first CAN generation (2), and nothing for type 3 (null); the Nivora model
// has the host-coupled simulator (0) and the second CAN generation (any other).
std::unique_ptr<THe3_Base> CreateHe3Hardware(int hardwareType, int tessaroType);

} // namespace gasvale
