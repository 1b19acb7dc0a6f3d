/*
 * Thin wrappers through which state levels reach the process's hardware object, request box,
 * configuration, monitor list, error logger and clock. Hardware and User raise EListError when
 * their object is absent. The monitor list calls that act on an existing list do nothing when
 * there is none, while Register and Poll create the list first.
 */
#include "console/states/state_support.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"
#include "platform/clock.h"

namespace states {

THe3_Base& Hardware() {
    if (THe3_Base* hw = theHe3Hardware())
        return *hw;
    throw EListError(QStringLiteral("No hardware object"));
}

TUser& User() {
    if (TUser* user = theUser())
        return *user;
    throw EListError(QStringLiteral("No request box"));
}

THe3Configuration& Config() { return He3Config(); }

void Register(TCMonitor* monitor, std::uint32_t interval) {
    TCMonitorList& list = EnsureTheMonitorList();
    list.Add(monitor);
    // With zero, SetInterval is not called, so the monitor keeps whatever interval Add gave it.
    if (interval != 0)
        list.SetInterval(monitor, interval);
}

void Enable(TCMonitor* monitor) {
    if (TCMonitorList* list = theMonitorList())
        list->Enable(monitor);
}

void Disable(TCMonitor* monitor) {
    if (TCMonitorList* list = theMonitorList())
        list->Disable(monitor);
}

void ClearEvents() {
    if (TCMonitorList* list = theMonitorList())
        list->ClearEvents();
}

void Poll(TCEvent& theEvent) { theEvent = EnsureTheMonitorList().test(); }

void Unregister(TCMonitor* monitor) {
    if (TCMonitorList* list = theMonitorList())
        list->Remove(monitor);
}

void Final(TCMonitor* monitor, TCState* leaving) {
    if (monitor)
        monitor->finaltest(leaving);
}

void ShowError(TCEvent event, const QString& text) {
    theErrorLogger().SetError(EventHelpContext(event), ERROR_MESSAGE, text, 15, false);
}

void WaitMs(int ms) { platform::Clock().SleepMs(ms); }

// There are 86400000 ms in a day, so 43200000 ms reads as 0.5.
double NowDays() { return platform::Clock().MonotonicMs() / 86400000.0; }

} // namespace states
