#pragma once
// A state level said once. Every state class below the root derives from
//
//     states::TLevel<TCParentState, ID, TCXStateMonitors>
//
// which gives it what every level has: its class descriptor, the state built
// from nothing and built from its predecessor, the destructor and
// FinalizeUpTo. TCXStateMonitors holds the level's monitor fields and the
// level's table, declared in the state's header and defined in its .cpp:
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
// order of their exit actions. Built from nothing, or from a state of another
// level, a level creates its monitors and registers them; built from a state
// of its own level, it takes that state's monitors over; left for a state of
// another level, it runs their exit actions; destroyed, it frees the ones it
// still owns.

#include "console/states/state_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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
};

namespace detail {
template <class F>
struct TMonitorField;
template <class M, class Monitor>
struct TMonitorField<std::unique_ptr<Monitor> M::*> {
    using Level = M;
    using Type = Monitor;
};
} // namespace detail

// The monitor field `field` (&TCXState::AMonitor), made with its plain
// constructor; interval is the number of poll cycles it skips between tests.
template <auto field>
constexpr TLevelMonitor<typename detail::TMonitorField<decltype(field)>::Level> Field(std::uint32_t interval = 0) {
    using M = typename detail::TMonitorField<decltype(field)>::Level;
    using Monitor = typename detail::TMonitorField<decltype(field)>::Type;
    return {[](M& level) -> TCMonitor* { return (level.*field).get(); },
            [](M& level) { level.*field = std::make_unique<Monitor>(); },
            [](M& level, M& old) { level.*field = std::move(old.*field); }, [](M& level) { Release(level.*field); },
            interval};
}

// The monitors of a level whose monitor fields are the struct M.
template <class M>
class TLevelMonitors {
public:
    // The most monitors one level has.
    static constexpr std::size_t kMost = 4;

    // A level without monitors.
    constexpr TLevelMonitors() = default;
    // Exit actions in the order the level registers its monitors.
    template <std::size_t N>
    constexpr TLevelMonitors(const TLevelMonitor<M> (&registered)[N]) : TLevelMonitors(registered, registered) {}
    // Exit actions in an order of their own.
    template <std::size_t N>
    constexpr TLevelMonitors(const TLevelMonitor<M> (&registered)[N], const TLevelMonitor<M> (&exits)[N]) : m_count(N) {
        static_assert(N <= kMost, "a level has at most kMost monitors");
        for (std::size_t i = 0; i < N; ++i) {
            m_registered[i] = registered[i];
            m_exits[i] = exits[i];
        }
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
    // Runs the exit actions for the state being left.
    void Final(M& level, TCState* leaving) const {
        for (std::size_t i = 0; i < m_count; ++i)
            states::Final(m_exits[i].Get(level), leaving);
    }

private:
    std::array<TLevelMonitor<M>, kMost> m_registered{};
    std::array<TLevelMonitor<M>, kMost> m_exits{};
    std::size_t m_count = 0;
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
