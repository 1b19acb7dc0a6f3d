#pragma once
// What every state level does with its monitors and transitions, said once.

#include "console/monitor.h"
#include "console/state.h"

#include <QString>
#include <cstdint>
#include <memory>

class THe3_Base;
class TUser;
struct THe3Configuration;

namespace states {

// The process's hardware object, request box and configuration; a state
// runs only while the engine has made them, so their absence raises.
THe3_Base& Hardware();
TUser& User();
THe3Configuration& Config();

// Registers a monitor of a level in the process's list; interval is the
// number of poll cycles it skips between two tests.
void Register(TCMonitor* monitor, std::uint32_t interval = 0);
void Enable(TCMonitor* monitor);
void Disable(TCMonitor* monitor);
void ClearEvents();
// theEvent := the monitor list's next event.
void Poll(TCEvent& theEvent);

// Removes a monitor a level still owns from the list and frees it.
void Unregister(TCMonitor* monitor);
template <class M>
void Release(std::unique_ptr<M>& monitor) {
    if (monitor) {
        Unregister(monitor.get());
        monitor.reset();
    }
}

// Runs a monitor's exit action for the state being left.
void Final(TCMonitor* monitor, TCState* leaving);

// A transition: the successor of `from` of class X, entered with TCInitializeEvent.
template <class X>
std::unique_ptr<TCState> GoTo(TCState& from, TCEvent& theEvent) {
    theEvent = TCInitializeEvent;
    return std::unique_ptr<TCState>(new X(from, X::Class()));
}

// Consumes the event and stays.
inline std::unique_ptr<TCState> Consume(TCEvent& theEvent) {
    theEvent = TCNoEvent;
    return nullptr;
}

// A message the operator sees now (texts that ride on events the engine never shows).
void ShowError(TCEvent event, const QString& text);

// Waits on the process clock (the pump restarts).
void WaitMs(int ms);

// Days of the process's monotonic clock.
double NowDays();

} // namespace states
