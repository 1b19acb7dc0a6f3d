#pragma once
// The one clock of the process. Core logic never reads the wall clock or
// sleeps directly, so tests can run time-dependent logic on a manual clock.

#include <QDateTime>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    // Local date and time, for time stamps.
    virtual QDateTime Now() const = 0;
    // Monotonic milliseconds, for every elapsed-time check.
    virtual qint64 MonotonicMs() const = 0;
    // The same count in microseconds, for time-outs shorter than a few
    // milliseconds (a clock that counts whole milliseconds answers those).
    virtual qint64 MonotonicUs() const { return MonotonicMs() * 1000; }
    virtual void SleepMs(qint64 ms) = 0;
};

// The process-wide clock (the system clock unless a test replaced it), kept
// as every process-wide object is (platform/process_wide.h).
IClock& Clock();
// Puts a clock in place and owns it; nullptr (or ResetClock) restores the system clock.
void SetClock(std::unique_ptr<IClock> clock);
void ResetClock();
// Puts a clock in place that the caller keeps owning (ScopedClock).
void LendClock(IClock* clock);

// Thread-safe manual clock: time moves only by Advance, SetNow and SleepMs.
class ManualClock : public IClock {
public:
    explicit ManualClock(const QDateTime& start = QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0)));
    QDateTime Now() const override;
    qint64 MonotonicMs() const override;
    // Sleeping on a manual clock advances it: waits that poll and sleep end at once.
    void SleepMs(qint64 ms) override;
    void Advance(qint64 ms);
    // Sets the wall clock only (a daylight-saving jump); the monotonic count stays.
    void SetNow(const QDateTime& now);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    qint64 m_monotonic = 0;
};

// The system clock sped up: time passes pace times as fast as it really does,
// and sleeps are that much shorter. Test builds of the programs run on it so
// that procedures which take an hour on the insert pass in a minute.
//
// A clock made to start at the real pace runs as the system clock does until
// Accelerate, and fast from then on, without a jump. A program's start-up is
// the machine's time, not the insert's: a console that reads a crash record
// dated a moment ago must find it as recent however long a loaded machine
// took to start the program, and 30 s of start-up at 50 times real time would
// be 25 minutes.
class AcceleratedClock : public IClock {
public:
    enum class Start { Fast, AtRealPace };
    explicit AcceleratedClock(double pace, Start start = Start::Fast);
    // The same on a source of real time other than the steady clock
    // (nanoseconds, monotonic), for tests.
    AcceleratedClock(double pace, Start start, std::function<qint64()> realNs);
    QDateTime Now() const override;
    qint64 MonotonicMs() const override;
    qint64 MonotonicUs() const override;
    void SleepMs(qint64 ms) override;
    double Pace() const { return m_pace; }
    // From now on time passes pace times as fast; a clock that runs fast
    // already goes on as it does. Safe beside threads that read the clock.
    void Accelerate();
    bool Accelerated() const;

private:
    static constexpr qint64 kAtRealPace = std::numeric_limits<qint64>::min();
    std::function<qint64()> m_realNs;
    double m_pace;
    QDateTime m_start;
    qint64 m_startNs;
    // The real instant from which the clock runs fast (kAtRealPace: not yet).
    std::atomic<qint64> m_fastFromNs;
};

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
public:
    explicit ScopedClock(IClock& clock) { LendClock(&clock); }
    ~ScopedClock() { LendClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// The shortest interval a timer of the system fires at; shorter ones are raised to it.
constexpr int kMinTimerIntervalMs = 16;
inline int EffectiveTimerInterval(int ms) { return ms < kMinTimerIntervalMs ? kMinTimerIntervalMs : ms; }

} // namespace platform
