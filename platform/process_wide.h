#pragma once
// Process-wide objects: one pattern for every one of them.
//
// The unit that owns a process-wide object keeps it in a function-local
// ProcessWide<T> and offers three functions, named after the object:
//
//   T& theThing();                               the accessor (or T* where the
//                                                object may be absent)
//   void SetTheThing(std::unique_ptr<T> thing);  puts another object in place
//                                                and owns it from then on
//                                                (tests; the owner's own set-up)
//   void ResetTheThing();                        back to a fresh process: the
//                                                default object is made again
//                                                on next use, or none is there
//
// An interface that tests stand in for with an object of their own (the
// clock, the modal UI) also offers a scoped guard that lends one for a block
// (ScopedClock, ScopedModalUi); the guard is built on Lend below.
//
// Every ProcessWide enrolls its reset when it is first used, so
// ResetProcessWideObjects() (in tests: testing_support::ResetProcessWide())
// puts every such object of the process back in one call, newest first.
//
// Example, in thing.cpp:
//
//   namespace {
//   platform::ProcessWide<TThing>& ThingSlot() {
//       static platform::ProcessWide<TThing> slot([] { return std::make_unique<TThing>(); });
//       return slot;
//   }
//   }
//   TThing& theThing() { return ThingSlot().Ref(); }
//   void SetTheThing(std::unique_ptr<TThing> thing) { ThingSlot().Set(std::move(thing)); }
//   void ResetTheThing() { ThingSlot().Reset(); }
//
// A process-wide value or an object with routines of its own for making and
// ending it (the regional settings, the simulator window, the host library
// simulator) enrolls its reset with detail::EnrollProcessWide instead.
// Not process-wide objects in this sense: registries of live things (the
// windows on the bus) and the message window's logic, which windows hold by
// reference for as long as the process runs.
//
// Reading the object is thread-safe. Set, Lend and Reset are not meant to run
// while another thread uses the object: tests call them between cases.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// Resets every enrolled process-wide object, the last enrolled first.
void ResetProcessWideObjects();

namespace detail {
int EnrollProcessWide(std::function<void()> reset);
void WithdrawProcessWide(int id);
} // namespace detail

template <typename T>
class ProcessWide {
public:
    using Factory = std::function<std::unique_ptr<T>()>;

    // makeDefault: the object made on first use (and again after Reset);
    // without it the slot is empty until Set.
    explicit ProcessWide(Factory makeDefault = nullptr) : m_make(std::move(makeDefault)) {
        m_enrolment = detail::EnrollProcessWide([this] { Reset(); });
    }
    // fallback: a lasting object used whenever none was set or lent (never freed here).
    explicit ProcessWide(T& fallback) : m_fallback(&fallback) {
        m_enrolment = detail::EnrollProcessWide([this] { Reset(); });
    }
    ~ProcessWide() { detail::WithdrawProcessWide(m_enrolment); }
    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;

    // The object; made on first use when there is a default, else nullptr while empty.
    T* Get() {
        if (T* p = m_current.load(std::memory_order_acquire))
            return p;
        if (m_fallback)
            return m_fallback;
        if (!m_make)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        T* p = m_current.load(std::memory_order_relaxed);
        if (!p) {
            m_owned = m_make();
            p = m_owned.get();
            m_current.store(p, std::memory_order_release);
        }
        return p;
    }
    // The object where there always is one (a default or a fallback).
    T& Ref() { return *Get(); }
    // The object without making one.
    T* Peek() const {
        T* p = m_current.load(std::memory_order_acquire);
        return p ? p : m_fallback;
    }

    // Puts object in place and owns it; nullptr empties the slot.
    void Set(std::unique_ptr<T> object) {
        std::unique_ptr<T> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old = std::move(m_owned);
            m_owned = std::move(object);
            m_current.store(m_owned.get(), std::memory_order_release);
        }
        // The old object dies outside the lock: its destructor may use other slots.
    }
    // Puts an object in place that the caller keeps owning (scoped guards);
    // nullptr goes back to the default.
    void Lend(T* object) {
        std::unique_ptr<T> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old = std::move(m_owned);
            m_current.store(object, std::memory_order_release);
        }
    }
    void Reset() { Set(nullptr); }

private:
    Factory m_make;
    T* m_fallback = nullptr;
    std::mutex m_mutex;
    std::unique_ptr<T> m_owned;
    std::atomic<T*> m_current{nullptr};
    int m_enrolment = 0;
};

} // namespace platform
