#pragma once
// Monitors turn hardware readings and timers into events. All live monitors
// are registered in one polled list, theMonitorList, which a state asks for
// the next event while it handles TCTestEvent.

#include "console/state.h"

#include <array>
#include <cstdint>
#include <memory>

// A monitor; test is always overridden.
class TCMonitor {
public:
    TCMonitor() = default;
    virtual ~TCMonitor() = default;
    TCMonitor(const TCMonitor&) = delete;
    TCMonitor& operator=(const TCMonitor&) = delete;

    // Polls the condition: an event, or TCNoEvent.
    virtual TCEvent test() = 0;
    // Entry check, run when the owning state level is entered.
    virtual TCEvent initialtest();
    // Exit action, run when the owning level is left; theState holds the state being left.
    virtual void finaltest(TCState*& theState);
};

// The list polls registered monitors; it does not own them. Entries are
// matched by monitor class, as the states register and remove them in order:
// of two monitors of one class the older entry is found first.
class TCMonitorList : public TCMonitor {
public:
    static constexpr int kPlaces = 30;

    TCMonitorList();

    // Appends an entry (interval 0, enabled). Raises EListError when all places are taken.
    void Add(TCMonitor* aMonitor);
    // Removes the first entry of the same class; later entries move down
    // with their interval, tick count and enabled flag. Queued events stay.
    void Remove(TCMonitor* aMonitor);
    void Enable(TCMonitor* aMonitor);
    void Disable(TCMonitor* aMonitor);
    // Cycles to skip between two tests of the entry; its tick count stays.
    void SetInterval(TCMonitor* aMonitor, std::uint32_t interval);
    // Drops the events still queued: the next test starts a new poll cycle.
    void ClearEvents();
    // The events of one poll cycle, one per call, in list order, then TCNoEvent once.
    TCEvent test() override;

    int Count() const { return myListCount; }
    TCMonitor* Entry(int i) const { return myEntries.at(i).Monitor; }
    std::uint32_t Interval(int i) const { return myEntries.at(i).Interval; }
    std::uint32_t TickCount(int i) const { return myEntries.at(i).TickCount; }
    bool Enabled(int i) const { return myEntries.at(i).Enabled; }

private:
    // One registered monitor with its polling state; an entry moves as a whole.
    struct TEntry {
        TCMonitor* Monitor = nullptr;
        std::uint32_t TickCount = 0;
        std::uint32_t Interval = 0;
        bool Enabled = true;
    };

    int Find(const TCMonitor* aMonitor) const;

    int myListCount = 0;
    std::uint32_t EventListHead = 0;
    std::uint32_t EventListEnd = 0;
    std::array<TEntry, kPlaces> myEntries{};
    // One event per entry plus the closing TCNoEvent.
    std::array<TCEvent, kPlaces + 1> myEventList{};
};

enum TTimerType { ttAutoReset, ttOneTime, ttPulseTrain };

// Seconds to days, the constant the timers were tuned with (not 1/86400).
inline constexpr double kSecondsToDays = 1.157407407407e-05;

// A monitor that answers its event by time: auto-reset (once per interval),
// one-time (from the end of the interval on, until reset) or a pulse train
// (during the "on" part of every period). Time is the monotonic count of the
// process clock, so a change of the wall clock neither fires nor stalls it.
class TCTimerMonitor : public TCMonitor {
public:
    // Auto-reset timer of interval seconds.
    TCTimerMonitor(std::uint32_t interval, TCEvent WakeUpEvent);
    static std::unique_ptr<TCTimerMonitor> CreateOneT(std::uint32_t TimeOut, TCEvent WakeUpEvent);
    static std::unique_ptr<TCTimerMonitor> CreatePulseTrain(double TimeOff, double TimeOn, double offset,
                                                            TCEvent OnEvent);

    TCEvent test() override;
    virtual void reset();

    int GetIntervalSeconds() const;
    // 0 is ignored; any other value sets the interval and restarts the timer.
    void SetIntervalSeconds(std::uint32_t seconds);

    TTimerType GetTimerType() const { return TimerType; }

protected:
    // For the named creations and derived monitors.
    TCTimerMonitor(TTimerType type, double intervalSeconds, TCEvent WakeUpEvent);
    static double NowDays();

    TTimerType TimerType = ttAutoReset;
    double itsInterval = 0.0; // days
    double itsInitTime = 0.0; // days of the monotonic count
    double itsOffRatio = 0.0;
    double itsOffset = 0.0; // days
    TCEvent itsWakeUpEvent = TCNoEvent;
};

// The one monitor list of the process; null until the first root state made
// it. Kept as every process-wide object is (platform/process_wide.h).
TCMonitorList* theMonitorList();
void SetTheMonitorList(std::unique_ptr<TCMonitorList> list);
// Frees the list (tests).
void ResetTheMonitorList();
// Makes the list when it does not exist yet; it lives for the rest of the process.
TCMonitorList& EnsureTheMonitorList();
