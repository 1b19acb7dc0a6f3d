#pragma once
// A state level said once. Every state class below the root derives from
//
//     states::TLevel<TCParentState, ID, TCXStateMonitors>
//
// which gives it what every level has: its parent level as Super, its class
// descriptor, the state built from nothing and built from its predecessor,
// the destructor, FinalizeUpTo and the level's entry tests. TCXStateMonitors
// holds the level's monitor fields (and nothing else) and the level's table,
// declared in the state's header and defined in its .cpp:
//
//     struct TCXStateMonitors {
//         std::unique_ptr<TCAMonitor> AMonitor;
//         std::unique_ptr<TCBMonitor> BMonitor;
//         static const states::TLevelMonitors<TCXStateMonitors> kLevel;
//     };
//     class TCXState : public states::TLevel<TCParentState, 123, TCXStateMonitors> {
//     public:
//         using TLevel::TLevel;
//         std::unique_ptr<TCState> EvolveState(TCEvent& theEvent) override;
//     };
//
//     const TLevelMonitors<TCXStateMonitors> TCXStateMonitors::kLevel{
//         {Field<&TCXState::AMonitor>(5), Field<&TCXState::BMonitor>()}};
//
// The table lists the monitors in the order the level registers them (with
// the poll cycles each skips between two tests) and, where it differs, in the
// order of their exit actions and in the order of their entry tests:
//
//     {{Field<&TCXState::AMonitor>(5), Field<&TCXState::BMonitor>()},
//      {Field<&TCXState::BMonitor>(), Field<&TCXState::AMonitor>()},   // exits
//      {Entry<&TCXState::BMonitor>(), Entry<&TCXState::AMonitor>()}}   // entry
//
// Without a list of entry tests every monitor's entry test runs, in the order
// of registration, and its answer counts. Built from nothing, or from a state
// of another level, a level creates its monitors and registers them; built
// from a state of its own level, it takes that state's monitors over; entered
// (its TCInitializeEvent), it runs their entry tests (EntryTests); left for a
// state of another level, it runs their exit actions; destroyed, it frees the
// ones it still owns.

#include "console/states/state_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace states {

// One monitor field of the struct M of a level's monitors and the interval it
// is registered with.
template <class M>
struct TLevelMonitor {
    TCMonitor* (*Get)(M& level);
    void (*Make)(M& level);
    void (*Take)(M& level, M& old);
    void (*Free)(M& level);
    std::uint32_t Interval;
    // The monitor's class has an entry test of its own (not TCMonitor's,
    // which answers TCNoEvent and does nothing).
    bool OwnEntryTest;
};

// Whether the level takes a monitor's entry test answer up.
enum class TEntryAnswer : bool { Counts, NotUsed };

// One entry test of a level: the monitor field and what its answer does.
template <class M>
struct TLevelEntry {
    TCMonitor* (*Get)(M& level);
    TEntryAnswer Answer;
};

namespace detail {
template <class F>
struct TMonitorField;
template <class M, class Monitor>
struct TMonitorField<std::unique_ptr<Monitor> M::*> {
    using Level = M;
    using Type = Monitor;
};

// The monitor of the field; one function per field, so that a field's rows
// in the lists of a table are told apart and matched by it.
template <auto field>
TCMonitor* Get(typename TMonitorField<decltype(field)>::Level& level) {
    return (level.*field).get();
}
} // namespace detail

// The monitor field `field` (&TCXState::AMonitor), made with its plain
// constructor; interval is the number of poll cycles it skips between tests.
template <auto field>
constexpr TLevelMonitor<typename detail::TMonitorField<decltype(field)>::Level> Field(std::uint32_t interval = 0) {
    using M = typename detail::TMonitorField<decltype(field)>::Level;
    using Monitor = typename detail::TMonitorField<decltype(field)>::Type;
    return {&detail::Get<field>,
            [](M& level) { level.*field = std::make_unique<Monitor>(); },
            [](M& level, M& old) { level.*field = std::move(old.*field); },
            [](M& level) { Release(level.*field); },
            interval,
            !std::is_same_v<decltype(&Monitor::initialtest), TCEvent (TCMonitor::*)()>};
}

// The entry test of the monitor field `field`; answer NotUsed: it runs, but
// the level goes on as if it answered TCNoEvent.
template <auto field>
constexpr TLevelEntry<typename detail::TMonitorField<decltype(field)>::Level>
Entry(TEntryAnswer answer = TEntryAnswer::Counts) {
    return {&detail::Get<field>, answer};
}

// The monitors of a level whose monitor fields are the struct M.
template <class M>
class TLevelMonitors {
public:
    // The most monitors one level has.
    static constexpr std::size_t kMost = 4;

    // A level without monitors.
    constexpr TLevelMonitors() = default;
    // Exit actions and entry tests in the order the level registers its
    // monitors; every entry test's answer counts.
    template <std::size_t N>
    constexpr TLevelMonitors(const TLevelMonitor<M> (&registered)[N]) : TLevelMonitors(registered, registered) {
        for (std::size_t i = 0; i < N; ++i)
            m_entries[i] = {registered[i].Get, TEntryAnswer::Counts};
        m_entryCount = N;
    }
    // Exit actions in the order of registration, entry tests of their own.
    template <std::size_t N, std::size_t E>
    constexpr TLevelMonitors(const TLevelMonitor<M> (&registered)[N], const TLevelEntry<M> (&entries)[E])
        : TLevelMonitors(registered, registered, entries) {}
    // Exit actions and entry tests each in an order of their own.
    template <std::size_t N, std::size_t E>
    constexpr TLevelMonitors(const TLevelMonitor<M> (&registered)[N], const TLevelMonitor<M> (&exits)[N],
                             const TLevelEntry<M> (&entries)[E])
        : TLevelMonitors(registered, exits) {
        static_assert(E <= N, "an entry test is one of the level's monitors");
        for (std::size_t i = 0; i < E; ++i)
            m_entries[i] = entries[i];
        m_entryCount = E;
    }

    // Creates every monitor, then registers them in order.
    void Create(M& level) const {
        for (std::size_t i = 0; i < m_count; ++i)
            m_registered[i].Make(level);
        for (std::size_t i = 0; i < m_count; ++i)
            Register(m_registered[i].Get(level), m_registered[i].Interval);
    }
    // Takes the monitors of a state of the same level over; old is left without them.
    void Take(M& level, M& old) const {
        for (std::size_t i = 0; i < m_count; ++i)
            m_registered[i].Take(level, old);
    }
    // Removes the monitors the level still owns from the list and frees them.
    void Release(M& level) const {
        for (std::size_t i = 0; i < m_count; ++i)
            m_exits[i].Free(level);
    }
    // Runs the entry tests in order up to the first answer that counts and
    // is not TCNoEvent, and answers it (TCNoEvent: none).
    TCEvent Enter(M& level) const {
        for (std::size_t i = 0; i < m_entryCount; ++i)
            if (const TCEvent e = m_entries[i].Get(level)->initialtest();
                e != TCNoEvent && m_entries[i].Answer == TEntryAnswer::Counts)
                return e;
        return TCNoEvent;
    }
    // Runs the exit actions for the state being left.
    void Final(M& level, TCState* leaving) const {
        for (std::size_t i = 0; i < m_count; ++i)
            states::Final(m_exits[i].Get(level), leaving);
    }

    // How many monitors the table has.
    std::size_t Count() const { return m_count; }
    // Each list names each monitor at most once and only monitors of the
    // first: a row copied and left unchanged is a monitor missing.
    bool EachMonitorOnce() const {
        const auto in = [](TCMonitor* (*get)(M&), const auto& rows, std::size_t count) {
            std::size_t times = 0;
            for (std::size_t i = 0; i < count; ++i)
                times += rows[i].Get == get;
            return times;
        };
        for (std::size_t i = 0; i < m_count; ++i)
            if (in(m_registered[i].Get, m_registered, m_count) != 1 || in(m_registered[i].Get, m_exits, m_count) != 1)
                return false;
        for (std::size_t i = 0; i < m_entryCount; ++i)
            if (in(m_entries[i].Get, m_registered, m_count) != 1 || in(m_entries[i].Get, m_entries, m_entryCount) != 1)
                return false;
        return true;
    }
    // Every monitor whose class has an entry test of its own runs it when
    // the level is entered.
    bool EntersEveryOwnEntryTest() const {
        for (std::size_t i = 0; i < m_count; ++i) {
            bool entered = false;
            for (std::size_t j = 0; j < m_entryCount; ++j)
                entered = entered || m_entries[j].Get == m_registered[i].Get;
            if (m_registered[i].OwnEntryTest && !entered)
                return false;
        }
        return true;
    }

private:
    // Exit actions in an order of their own; the entry tests are set by the caller.
    template <std::size_t N>
    constexpr TLevelMonitors(const TLevelMonitor<M> (&registered)[N], const TLevelMonitor<M> (&exits)[N]) : m_count(N) {
        static_assert(N <= kMost, "a level has at most kMost monitors");
        for (std::size_t i = 0; i < N; ++i) {
            m_registered[i] = registered[i];
            m_exits[i] = exits[i];
        }
    }

    std::array<TLevelMonitor<M>, kMost> m_registered{};
    std::array<TLevelMonitor<M>, kMost> m_exits{};
    std::array<TLevelEntry<M>, kMost> m_entries{};
    std::size_t m_count = 0;
    std::size_t m_entryCount = 0;
};

// The monitors of a level that has none.
struct TNoMonitors {
    static constexpr TLevelMonitors<TNoMonitors> kLevel{};
};

// The members every state class below the root has: Parent is the class of
// the parent level, ID the state's ID, Monitors the struct of the level's
// monitor fields with its table kLevel.
template <class Parent, int ID, class Monitors = TNoMonitors>
class TLevel : public Parent, public Monitors {
public:
    // The parent level, which gets the events the level does not handle.
    using Super = Parent;

    static const TCStateClass& Class() {
        static const TCStateClass c{ID, &Parent::Class()};
        return c;
    }

    // Builds the state from nothing, top-down.
    TLevel() { Monitors::kLevel.Create(*this); }
    // Builds the successor of theState, the parent levels first; target is
    // the class of the object being built. A state of this level hands its
    // monitors over; any other leaves new ones to be made, which are so
    // registered after the monitors they replace.
    TLevel(TCState& theState, const TCStateClass& target) : Parent(theState, target) {
        if (theState.IsA(Class()))
            Monitors::kLevel.Take(*this, static_cast<TLevel&>(theState));
        else
            Monitors::kLevel.Create(*this);
    }
    ~TLevel() override { Monitors::kLevel.Release(*this); }

    const TCStateClass& StateClass() const override { return Class(); }

    // The level's entry tests, as its table orders them: the first answer
    // that counts other than TCNoEvent (TCNoEvent: none).
    TCEvent EntryTests() { return Monitors::kLevel.Enter(*this); }
    // The same, true when there is an answer: theEvent holds it, for the
    // parent level to handle; otherwise theEvent is left alone.
    bool EntryTests(TCEvent& theEvent) {
        const TCEvent e = EntryTests();
        if (e == TCNoEvent)
            return false;
        theEvent = e;
        return true;
    }

    // A state finalized already, or left for a state that shares this level,
    // is marked finalized; otherwise the level's exit actions run, then the
    // parent level's.
    void FinalizeUpTo(const TCStateClass& NewClass) override {
        if (this->finalized || NewClass.IsA(Class())) {
            this->finalized = true;
            return;
        }
        Monitors::kLevel.Final(*this, this);
        Parent::FinalizeUpTo(NewClass);
    }
};

} // namespace states
