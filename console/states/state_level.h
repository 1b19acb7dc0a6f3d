#pragma once
// The life of one level's monitors, said once for every state class below
// the root: a level owns its monitors in fields; built from nothing, or from
// a state of another level, it creates them and registers them; built from a
// state of its own level, it takes that state's monitors over; left for a
// state of another level, it runs their exit actions; destroyed, it frees the
// ones it still owns.
//
// A state class describes its level once, in its .cpp:
//
//     constexpr auto kLevel = LevelMonitors<TCXState>({Field<&TCXState::AMonitor>(5), Field<&TCXState::BMonitor>()});
//
// and its constructors, destructor and FinalizeUpTo call kLevel.Create, Copy,
// Release and Finalize.

#include "console/states/state_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace states {

// One monitor field of the state class S and the interval it is registered with.
template <class S>
struct TLevelMonitor {
    TCMonitor* (*Get)(S& state);
    void (*Make)(S& state);
    void (*Take)(S& state, S& old);
    void (*Free)(S& state);
    std::uint32_t Interval;
};

namespace detail {
template <class F>
struct TMonitorField;
template <class S, class M>
struct TMonitorField<std::unique_ptr<M> S::*> {
    using State = S;
    using Monitor = M;
};
} // namespace detail

// The monitor field `field` (&TCXState::XMonitor), made with its plain
// constructor; interval is the number of poll cycles it skips between tests.
template <auto field>
constexpr TLevelMonitor<typename detail::TMonitorField<decltype(field)>::State> Field(std::uint32_t interval = 0) {
    using S = typename detail::TMonitorField<decltype(field)>::State;
    using M = typename detail::TMonitorField<decltype(field)>::Monitor;
    return {[](S& state) -> TCMonitor* { return (state.*field).get(); },
            [](S& state) { state.*field = std::make_unique<M>(); },
            [](S& state, S& old) { state.*field = std::move(old.*field); }, [](S& state) { Release(state.*field); },
            interval};
}

// The monitors of the level of the state class S.
template <class S, std::size_t N>
class TLevelMonitors {
public:
    constexpr TLevelMonitors(const std::array<TLevelMonitor<S>, N>& registered,
                             const std::array<TLevelMonitor<S>, N>& exits)
        : m_registered(registered), m_exits(exits) {}

    // Builds the level from nothing: creates every monitor, then registers
    // them in order.
    void Create(S& state) const {
        for (const TLevelMonitor<S>& m : m_registered)
            m.Make(state);
        for (const TLevelMonitor<S>& m : m_registered)
            Register(m.Get(state), m.Interval);
    }

    // The level's part of building the successor of old (after the parent
    // levels' part): a state of this level hands its monitors over and is
    // left without them; any other state leaves new ones to be created, which
    // are so registered after the monitors they replace.
    void Copy(S& state, TCState& old) const {
        if (!old.IsA(S::Class())) {
            Create(state);
            return;
        }
        auto& same = static_cast<S&>(old);
        for (const TLevelMonitor<S>& m : m_registered)
            m.Take(state, same);
    }

    // Removes the monitors the level still owns from the list and frees them.
    void Release(S& state) const {
        for (const TLevelMonitor<S>& m : m_exits)
            m.Free(state);
    }

    // The level's part of FinalizeUpTo. A state finalized already, or left
    // for a state that shares this level, is marked finalized and the answer
    // is false. Otherwise the level's exit actions run and the answer is
    // true: the parent level's FinalizeUpTo comes next.
    bool Finalize(S& state, const TCStateClass& NewClass) const {
        if (state.finalized || NewClass.IsA(S::Class())) {
            state.finalized = true;
            return false;
        }
        for (const TLevelMonitor<S>& m : m_exits)
            Final(m.Get(state), &state);
        return true;
    }

private:
    std::array<TLevelMonitor<S>, N> m_registered;
    std::array<TLevelMonitor<S>, N> m_exits;
};

// A level whose exit actions run in the order it registers its monitors.
template <class S, std::size_t N>
constexpr TLevelMonitors<S, N> LevelMonitors(const TLevelMonitor<S> (&registered)[N]) {
    return {std::to_array(registered), std::to_array(registered)};
}

// A level whose exit actions run in an order of their own.
template <class S, std::size_t N>
constexpr TLevelMonitors<S, N> LevelMonitors(const TLevelMonitor<S> (&registered)[N],
                                             const TLevelMonitor<S> (&exits)[N]) {
    return {std::to_array(registered), std::to_array(exits)};
}

} // namespace states
