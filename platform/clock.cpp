/*
 * Keeps the process-wide clock in a ProcessWide slot that starts on a system clock built on
 * QElapsedTimer. Clock() reads through the slot, and SetClock, LendClock and ResetClock change
 * what it holds. ManualClock is a mutex-guarded clock whose wall and monotonic times move only
 * when told. AcceleratedClock scales real elapsed nanoseconds by a pace from an instant that is
 * set at most once.
 */
#include "platform/clock.h"

#include "platform/process_wide.h"

#include <QElapsedTimer>
#include <chrono>
#include <thread>

namespace platform {
namespace {

class SystemClock : public IClock {
public:
    SystemClock() { m_timer.start(); }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    qint64 MonotonicMs() const override { return m_timer.elapsed(); }
    // nsecsElapsed gives sub-millisecond resolution, where the base MonotonicUs would only
    // multiply whole milliseconds.
    qint64 MonotonicUs() const override { return m_timer.nsecsElapsed() / 1000; }
    void SleepMs(qint64 ms) override {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    QElapsedTimer m_timer; // monotonic: a daylight-saving jump does not move it
};

// Neither is ever destroyed: threads still running at process end (the pump
// library's polling) may ask for the time while exit handlers run.
SystemClock& TheSystemClock() {
    static auto* clock = new SystemClock;
    return *clock;
}

ProcessWide<IClock>& ClockSlot() {
    // The slot is built on the system clock, the one ResetClock returns to.
    static auto* slot = new ProcessWide<IClock>(static_cast<IClock&>(TheSystemClock()));
    return *slot;
}

} // namespace

IClock& Clock() { return ClockSlot().Ref(); }
void SetClock(std::unique_ptr<IClock> clock) { ClockSlot().Set(std::move(clock)); }
void ResetClock() { ClockSlot().Reset(); }
void LendClock(IClock* clock) { ClockSlot().Lend(clock); }

ManualClock::ManualClock(const QDateTime& start) : m_now(start) {}

QDateTime ManualClock::Now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

qint64 ManualClock::MonotonicMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monotonic;
}

void ManualClock::SleepMs(qint64 ms) { Advance(ms); }

void ManualClock::Advance(qint64 ms) {
    // A zero or negative advance is ignored, so the monotonic count never goes back.
    if (ms <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monotonic += ms;
    // Both times move together here, while SetNow moves only the wall time.
    m_now = m_now.addMSecs(ms);
}

void ManualClock::SetNow(const QDateTime& now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now = now;
}

namespace {
qint64 RealNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

AcceleratedClock::AcceleratedClock(double pace, Start start) : AcceleratedClock(pace, start, RealNs) {}

// A pace of zero or below falls back to 1. A Fast clock runs fast from its own start instant; an
// AtRealPace clock waits for Accelerate.
AcceleratedClock::AcceleratedClock(double pace, Start start, std::function<qint64()> realNs)
    : m_realNs(std::move(realNs)), m_pace(pace > 0 ? pace : 1.0), m_start(QDateTime::currentDateTime()),
      m_startNs(m_realNs()), m_fastFromNs(start == Start::Fast ? m_startNs : kAtRealPace) {}

// The wall time is derived from the start instant plus the scaled elapsed time, so changes to the
// system clock after construction do not show.
QDateTime AcceleratedClock::Now() const { return m_start.addMSecs(MonotonicMs()); }

qint64 AcceleratedClock::MonotonicMs() const { return MonotonicUs() / 1000; }

qint64 AcceleratedClock::MonotonicUs() const {
    const qint64 now = m_realNs();
    const qint64 fastFrom = m_fastFromNs.load(std::memory_order_acquire);
    // A reading taken just before another thread accelerated the clock is
    // still one at the real pace.
    if (fastFrom == kAtRealPace || now < fastFrom)
        return (now - m_startNs) / 1000;
    // For example, with a pace of 50, accelerated 2 s after start, 3 s of real time later:
    // 2,000,000 µs + 3,000,000,000 ns × 50 / 1000 = 152,000,000 µs, which is 152 s.
    return static_cast<qint64>(static_cast<double>(fastFrom - m_startNs) / 1000.0 +
                               static_cast<double>(now - fastFrom) * m_pace / 1000.0);
}

void AcceleratedClock::SleepMs(qint64 ms) {
    if (ms <= 0)
        return;
    const double pace = Accelerated() ? m_pace : 1.0;
    // For example, 1000 ms at a pace of 50 sleeps 20,000 µs.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<qint64>(1000.0 * ms / pace)));
}

void AcceleratedClock::Accelerate() {
    qint64 atRealPace = kAtRealPace;
    // The exchange succeeds only while the value is still kAtRealPace, so repeated or racing calls
    // keep the first instant and the clock never jumps.
    m_fastFromNs.compare_exchange_strong(atRealPace, m_realNs(), std::memory_order_acq_rel);
}

bool AcceleratedClock::Accelerated() const { return m_fastFromNs.load(std::memory_order_acquire) != kAtRealPace; }

} // namespace platform
