/*
 * Keeps a fixed-size list of monitors that it polls but does not own, and timers that raise events
 * by elapsed monotonic time. TCMonitorList::test runs one poll cycle over the enabled entries. It
 * calls a monitor's test only when that entry's tick count has reached its interval, queues the
 * events found and returns them one per call, closing with TCNoEvent. Entries are found by the
 * monitor's dynamic class. The single list of the process lives in a function-local slot and is
 * made on demand.
 */
#include "console/monitor.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process_wide.h"

#include <cmath>
#include <memory>
#include <typeinfo>

TCEvent TCMonitor::initialtest() { return TCNoEvent; }
void TCMonitor::finaltest(TCState*&) {}

// ---- TCMonitorList -------------------------------------------------------------

TCMonitorList::TCMonitorList() { myEventList.fill(TCNoEvent); }

// Compares dynamic classes with typeid, not addresses, so any monitor of a registered class finds
// the first entry of that class. Enable, Disable, SetInterval and Remove all act on that entry.
// Null finds nothing and gives -1.
int TCMonitorList::Find(const TCMonitor* aMonitor) const {
    if (!aMonitor)
        return -1;
    for (int i = 0; i < myListCount; ++i) {
        const TCMonitor& listed = *myEntries[i].Monitor;
        if (typeid(listed) == typeid(*aMonitor))
            return i;
    }
    return -1;
}

void TCMonitorList::Add(TCMonitor* aMonitor) {
    if (!aMonitor)
        throw EListError(QStringLiteral("Monitor list: no monitor to add"));
    if (myListCount >= kPlaces)
        throw EListError(QStringLiteral("Monitor list is full (%1 places)").arg(kPlaces));
    myEntries[myListCount] = TEntry{aMonitor};
    ++myListCount;
}

void TCMonitorList::Remove(TCMonitor* aMonitor) {
    const int at = Find(aMonitor);
    if (at < 0)
        return;
    // Moves the later entries down one place, and the freed last place is reset to an empty entry.
    // A monitor whose class is not listed leaves the list as it is.
    for (int i = at; i < myListCount - 1; ++i)
        myEntries[i] = myEntries[i + 1];
    --myListCount;
    myEntries[myListCount] = TEntry{};
}

// Enable, Disable and SetInterval do nothing when no entry of the class is registered.
void TCMonitorList::Enable(TCMonitor* aMonitor) {
    const int at = Find(aMonitor);
    if (at >= 0)
        myEntries[at].Enabled = true;
}

void TCMonitorList::Disable(TCMonitor* aMonitor) {
    const int at = Find(aMonitor);
    if (at >= 0)
        myEntries[at].Enabled = false;
}

void TCMonitorList::SetInterval(TCMonitor* aMonitor, std::uint32_t interval) {
    const int at = Find(aMonitor);
    if (at >= 0)
        myEntries[at].Interval = interval;
}

void TCMonitorList::ClearEvents() { EventListHead = EventListEnd; }

TCEvent TCMonitorList::test() {
    // A new poll cycle starts only once the last cycle's queue is used up. This includes the first
    // call, where both indexes are 0.
    if (EventListHead >= EventListEnd) {
        EventListHead = 0;
        EventListEnd = 1;
        myEventList[0] = TCNoEvent;
        // Each event overwrites the closing TCNoEvent and writes a new one after it. With at most
        // 30 entries, 30 events plus the closing one fill the 31 slots.
        for (int i = 0; i < myListCount; ++i) {
            TEntry& entry = myEntries[i];
            if (!entry.Enabled)
                continue;
            // An entry with interval n is skipped n cycles and tested on the next one. From a tick
            // count of 0, interval 0 tests every cycle and interval 2 tests on cycles 3, 6, 9 and
            // so on.
            if (entry.TickCount < entry.Interval) {
                ++entry.TickCount;
                continue;
            }
            entry.TickCount = 0;
            const TCEvent e = entry.Monitor->test();
            if (e != TCNoEvent) {
                myEventList[EventListEnd - 1] = e;
                myEventList[EventListEnd] = TCNoEvent;
                ++EventListEnd;
            }
        }
    }
    // If a cycle finds events A and B, the queue holds A, B, TCNoEvent, and three calls return
    // them in turn; the fourth call starts a new cycle. A cycle without events returns one
    // TCNoEvent.
    return myEventList[EventListHead++];
}

// ---- TCTimerMonitor -------------------------------------------------------------

double TCTimerMonitor::NowDays() { return static_cast<double>(platform::Clock().MonotonicMs()) / 86400000.0; }

TCTimerMonitor::TCTimerMonitor(TTimerType type, double intervalSeconds, TCEvent WakeUpEvent)
    : TimerType(type), itsInterval(intervalSeconds * kSecondsToDays), itsInitTime(NowDays()),
      itsWakeUpEvent(WakeUpEvent) {}

TCTimerMonitor::TCTimerMonitor(std::uint32_t interval, TCEvent WakeUpEvent)
    : TCTimerMonitor(ttAutoReset, interval, WakeUpEvent) {}

std::unique_ptr<TCTimerMonitor> TCTimerMonitor::CreateOneT(std::uint32_t TimeOut, TCEvent WakeUpEvent) {
    // Uses new because the constructor that takes the timer type is protected, and
    // std::make_unique cannot reach it.
    return std::unique_ptr<TCTimerMonitor>(new TCTimerMonitor(ttOneTime, TimeOut, WakeUpEvent));
}

std::unique_ptr<TCTimerMonitor> TCTimerMonitor::CreatePulseTrain(double TimeOff, double TimeOn, double offset,
                                                                 TCEvent OnEvent) {
    // The period is off plus on time, and itsOffRatio is the off share of it; the day factor
    // cancels out. For example, 3 s off and 1 s on give a 4 s period and a ratio of 0.75.
    std::unique_ptr<TCTimerMonitor> t(new TCTimerMonitor(ttPulseTrain, TimeOff + TimeOn, OnEvent));
    // A period of zero length would divide by zero in test: such a train never fires.
    t->itsOffRatio = t->itsInterval > 0.0 ? TimeOff * kSecondsToDays / t->itsInterval : 1.0;
    t->itsOffset = offset * kSecondsToDays;
    return t;
}

void TCTimerMonitor::reset() { itsInitTime = NowDays(); }

int TCTimerMonitor::GetIntervalSeconds() const { return static_cast<int>(std::lround(itsInterval / kSecondsToDays)); }

void TCTimerMonitor::SetIntervalSeconds(std::uint32_t seconds) {
    if (seconds == 0)
        return;
    itsInterval = seconds * kSecondsToDays;
    itsInitTime = NowDays();
}

TCEvent TCTimerMonitor::test() {
    const double elapsed = NowDays() - itsInitTime;
    switch (TimerType) {
    case ttAutoReset:
        // The event comes at the first test after the interval. Counting then restarts from that
        // test, not from the due time, and since reset is virtual a derived override runs here.
        if (elapsed > itsInterval) {
            reset();
            return itsWakeUpEvent;
        }
        return TCNoEvent;
    case ttOneTime: return elapsed > itsInterval ? itsWakeUpEvent : TCNoEvent;
    case ttPulseTrain: {
        if (itsInterval <= 0.0)
            return TCNoEvent;
        // With a 4 s period, ratio 0.75 and no offset, 3.5 s elapsed gives phase 0.875 and fires,
        // while 5 s gives 0.25 and does not. A negative elapsed-plus-offset gives a negative
        // phase, which never exceeds a non-negative ratio.
        const double cycles = (elapsed + itsOffset) / itsInterval;
        const double phase = cycles - std::trunc(cycles); // fractional part, sign kept
        return phase > itsOffRatio ? itsWakeUpEvent : TCNoEvent;
    }
    }
    return TCNoEvent;
}

// ---- theMonitorList ---------------------------------------------------------------

namespace {
platform::ProcessWide<TCMonitorList>& MonitorListSlot() {
    static platform::ProcessWide<TCMonitorList> slot; // no default: the first root state makes it
    return slot;
}
} // namespace

TCMonitorList* theMonitorList() { return MonitorListSlot().Get(); }
void SetTheMonitorList(std::unique_ptr<TCMonitorList> list) { MonitorListSlot().Set(std::move(list)); }
void ResetTheMonitorList() { MonitorListSlot().Reset(); }

TCMonitorList& EnsureTheMonitorList() {
    if (TCMonitorList* list = theMonitorList())
        return *list;
    SetTheMonitorList(std::make_unique<TCMonitorList>());
    return *theMonitorList();
}
