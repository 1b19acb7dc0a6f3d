#pragma once
// What the monitors do to the hardware and the operator, said once: the
// process's hardware object, operator messages, valves, the pump, the waits
// that block the engine's thread, log comments and the helium-3 PID set-up.

#include "console/state.h"
#include "he3hardware/he3_base.h"

#include <QString>
#include <exception>
#include <functional>

struct THe3Configuration;
class TUser;

namespace monitors {

// The process's hardware object and request box; a monitor runs only while
// the engine has made them, so their absence raises.
THe3_Base& Hardware();
TUser& User();
THe3Configuration& Config();

// Leaves the operator message of an event in the request box.
void Message(TCEvent event, const QString& text);
// A text followed by a backslash-r pair (a line break when shown) and the pump's status text.
QString WithPumpStatus(const QString& text);

// The pump failed: PumpFailure, or a controller that answers badly or not at all.
bool PumpFailed(TPumpState state);
// The pump turns: neither stopped nor failed.
bool PumpRuns(TPumpState state);
// Starts the pump when it is stopped.
void StartPumpIfStopped();

// Each writes the valve only when it is not already so.
void OpenSupplyValve();
void CloseSupplyValve();
void OpenByPassValve();
void CloseByPassValve();
void SetHe3PIDEnabled(bool enabled);
void SetSystemUsingHe3Thermometer(bool used);

// Blocks the engine's thread on the process clock.
void WaitMs(quint32 ms);
// The wait between stopping the pump and opening the valves.
void WaitBeforeOpenValves();

// A comment in the diagnostics log with one log line for the event.
void Comment(const QString& text, TCEvent event = TCUserMessageEvent);

// A failure as a log comment "<class>; <message>".
void CommentFailure(const std::exception& e);
// One step of taking the insert out of control, run on its own: a failure
// (a host that is gone, a module that does not answer) is logged
// (CommentFailure) and the steps after it still run. Answers whether the
// step went through.
bool OnItsOwn(const std::function<void()>& step);

// The expansion card's set-up command (sent also when empty, its answer
// unused), then the PID parameters, then a log comment naming the set.
void PIDSetUp(const TPIDParms& parameters, const QString& comment);

// Whether a state is of the level with this ID or of one below it.
bool StateIsOf(const TCState* state, int levelID);

} // namespace monitors
