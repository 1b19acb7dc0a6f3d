// The levels' monitor tables: what a level runs on entry comes from its
// table, and every table holds every monitor field of its level.

#include "console/states/state_level.h"

#include "console/monitor.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_sim.h"
#include "platform/testing/test_support.h"

#include "console/states/circulating_state.h"
#include "console/states/control_system_htr_fast_state.h"
#include "console/states/control_system_htr_slow_state.h"
#include "console/states/controlling_state.h"
#include "console/states/evac_pot_state.h"
#include "console/states/he3_htr_ctrl_state.h"
#include "console/states/he3_to_sys_htr_ctrl_state.h"
#include "console/states/hi_to_lo_achieve_hi_vac_state.h"
#include "console/states/hi_to_lo_goto_temp_for_high_vac_state.h"
#include "console/states/initialize_hardware_state.h"
#include "console/states/low_temp_entry_state.h"
#include "console/states/no_he3_cooling_state.h"
#include "console/states/one_shot_state.h"
#include "console/states/probe_out_state.h"
#include "console/states/root_state.h"
#include "console/states/spin_down_pump_state.h"
#include "console/states/standby_state.h"
#include "console/states/start_circulating_state.h"
#include "console/states/stop_circulating_state.h"
#include "console/states/sys_htr_ctrl_state.h"
#include "console/states/sys_to_he3_htr_ctrl_state.h"
#include "console/states/top_level_entry_state.h"
#include "console/states/top_level_hi_state.h"
#include "console/states/top_level_hi_to_lo_state.h"
#include "console/states/top_level_lo_state.h"
#include "console/states/wait_for_low_temp_state.h"
#include "console/states/waiting_for_hardware_state.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using namespace states;

// Monitors whose entry tests write their letter and answer what the test set.
std::string g_entered;
template <char Letter>
class TProbe : public TCMonitor {
public:
    TCEvent test() override { return TCNoEvent; }
    TCEvent initialtest() override {
        g_entered += Letter;
        return answer;
    }
    static inline TCEvent answer = TCNoEvent;
};
// A monitor without an entry test of its own.
class TPlain : public TCMonitor {
public:
    TCEvent test() override { return TCNoEvent; }
};

struct TProbeLevel {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TProbe<'b'>> B;
    std::unique_ptr<TProbe<'c'>> C;
    std::unique_ptr<TPlain> D;
};

TEST(StateLevels, EntryTestsRunInTheTablesOrderUpToTheFirstAnswerThatCounts) {
    TProbeLevel level;
    level.A = std::make_unique<TProbe<'a'>>();
    level.B = std::make_unique<TProbe<'b'>>();
    level.C = std::make_unique<TProbe<'c'>>();
    level.D = std::make_unique<TPlain>();
    const TLevelMonitors<TProbeLevel> inRegistrationOrder{
        {Field<&TProbeLevel::A>(), Field<&TProbeLevel::B>(), Field<&TProbeLevel::C>(), Field<&TProbeLevel::D>()}};
    const TLevelMonitors<TProbeLevel> ofTheirOwn{
        {Field<&TProbeLevel::A>(), Field<&TProbeLevel::B>(), Field<&TProbeLevel::C>(), Field<&TProbeLevel::D>()},
        {Entry<&TProbeLevel::C>(TEntryAnswer::NotUsed), Entry<&TProbeLevel::B>(), Entry<&TProbeLevel::A>()}};

    struct Case {
        const TLevelMonitors<TProbeLevel>& table;
        TCEvent a, b, c;
        const char* entered;
        TCEvent answer;
    } cases[] = {
        {inRegistrationOrder, TCNoEvent, TCNoEvent, TCNoEvent, "abc", TCNoEvent},
        {inRegistrationOrder, TCNoEvent, TCProbeOutEvent, TCDoneEvent, "ab", TCProbeOutEvent},
        {ofTheirOwn, TCNoEvent, TCNoEvent, TCNoEvent, "cba", TCNoEvent},
        // An answer that does not count neither stops the others nor reaches the level.
        {ofTheirOwn, TCNoEvent, TCNoEvent, TCDoneEvent, "cba", TCNoEvent},
        {ofTheirOwn, TCAbortEvent, TCProbeOutEvent, TCDoneEvent, "cb", TCProbeOutEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        TProbe<'a'>::answer = c.a;
        TProbe<'b'>::answer = c.b;
        TProbe<'c'>::answer = c.c;
        g_entered.clear();
        EXPECT_EQ(c.table.Enter(level), c.answer);
        EXPECT_EQ(g_entered, c.entered);
    }
}

// The table holds a row for every monitor field of the level (the struct
// holds nothing else) in each of its lists, and each monitor with an entry
// test of its own runs it when the level is entered.
template <class M>
bool Whole() {
    return sizeof(M) == M::kLevel.Count() * sizeof(std::unique_ptr<TCMonitor>) && M::kLevel.EachMonitorOnce() &&
           M::kLevel.EntersEveryOwnEntryTest();
}

struct TFieldWithoutRow {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TProbe<'b'>> B;
    static const TLevelMonitors<TFieldWithoutRow> kLevel;
};
const TLevelMonitors<TFieldWithoutRow> TFieldWithoutRow::kLevel{{Field<&TFieldWithoutRow::A>()}};

// A row copied for the new monitor and left naming the old one.
struct TRowTwice {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TPlain> B;
    static const TLevelMonitors<TRowTwice> kLevel;
};
const TLevelMonitors<TRowTwice> TRowTwice::kLevel{{Field<&TRowTwice::A>(), Field<&TRowTwice::A>()}};

struct TExitTwice {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TProbe<'b'>> B;
    static const TLevelMonitors<TExitTwice> kLevel;
};
const TLevelMonitors<TExitTwice> TExitTwice::kLevel{{Field<&TExitTwice::A>(), Field<&TExitTwice::B>()},
                                                    {Field<&TExitTwice::A>(), Field<&TExitTwice::A>()},
                                                    {Entry<&TExitTwice::A>(), Entry<&TExitTwice::B>()}};

struct TEntryTwice {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TPlain> B;
    static const TLevelMonitors<TEntryTwice> kLevel;
};
const TLevelMonitors<TEntryTwice> TEntryTwice::kLevel{{Field<&TEntryTwice::A>(), Field<&TEntryTwice::B>()},
                                                      {Entry<&TEntryTwice::A>(), Entry<&TEntryTwice::A>()}};

struct TEntryTestLeftOut {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TProbe<'b'>> B;
    std::unique_ptr<TPlain> D;
    static const TLevelMonitors<TEntryTestLeftOut> kLevel;
};
const TLevelMonitors<TEntryTestLeftOut> TEntryTestLeftOut::kLevel{
    {Field<&TEntryTestLeftOut::A>(), Field<&TEntryTestLeftOut::B>(), Field<&TEntryTestLeftOut::D>()},
    {Entry<&TEntryTestLeftOut::A>()}};

struct TPlainLeftOut {
    std::unique_ptr<TProbe<'a'>> A;
    std::unique_ptr<TPlain> D;
    static const TLevelMonitors<TPlainLeftOut> kLevel;
};
const TLevelMonitors<TPlainLeftOut> TPlainLeftOut::kLevel{{Field<&TPlainLeftOut::A>(), Field<&TPlainLeftOut::D>()},
                                                          {Entry<&TPlainLeftOut::A>()}};

// What a real level's table does with its monitors, each named: the order
// it registers them in ("Pump/5": skipping 5 poll cycles), the order of
// their exit actions, and the order of their entry tests ("(unused)": the
// level goes on whatever it answers).
struct TOrders {
    std::string registered;
    std::string exits;
    std::string entries;
    bool operator==(const TOrders&) const = default;
};

void PrintTo(const TOrders& o, std::ostream* os) {
    *os << "registered {" << o.registered << "}, exits {" << o.exits << "}, entries {" << o.entries << "}";
}

std::vector<std::string> g_ran;
std::string g_answering;

// The level's monitor of its own class, whose entry test and exit action
// write its name; its entry test answers when it is the one answering.
template <class Monitor>
class TNamedMonitor : public Monitor {
public:
    explicit TNamedMonitor(std::string name) : m_name(std::move(name)) {}
    TCEvent initialtest() override {
        g_ran.push_back(m_name);
        return m_name == g_answering ? TCDoneEvent : TCNoEvent;
    }
    void finaltest(TCState*&) override { g_ran.push_back(m_name); }

private:
    std::string m_name;
};

// A monitor field of the level M, named; install puts a TNamedMonitor in it.
template <class M>
struct TNamedField {
    const char* name;
    TCMonitor* (*get)(M& level);
    void (*install)(M& level, const char* name);
};

template <auto field>
TNamedField<typename detail::TMonitorField<decltype(field)>::Level> Named(const char* name) {
    using M = typename detail::TMonitorField<decltype(field)>::Level;
    using Monitor = typename detail::TMonitorField<decltype(field)>::Type;
    return {name, &detail::Get<field>,
            [](M& level, const char* n) { level.*field = std::make_unique<TNamedMonitor<Monitor>>(n); }};
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

// The orders of the table of M: its real monitors registered, then named
// ones in their place for the exit actions and the entry tests.
template <class M>
TOrders OrdersOf(std::initializer_list<TNamedField<M>> fields) {
    TOrders orders;
    M level;
    ResetTheMonitorList();
    const TCMonitorList& list = EnsureTheMonitorList();
    M::kLevel.Create(level);
    std::vector<std::string> registered;
    for (int i = 0; i < list.Count(); ++i)
        for (const TNamedField<M>& f : fields)
            if (f.get(level) == list.Entry(i))
                registered.push_back(f.name + (list.Interval(i) ? "/" + std::to_string(list.Interval(i)) : ""));
    orders.registered = Joined(registered);
    M::kLevel.Release(level);

    for (const TNamedField<M>& f : fields)
        f.install(level, f.name);
    g_ran.clear();
    M::kLevel.Final(level, nullptr);
    orders.exits = Joined(g_ran);

    g_answering.clear();
    g_ran.clear();
    M::kLevel.Enter(level);
    std::vector<std::string> entries = g_ran;
    for (std::string& name : entries) {
        g_answering = name;
        if (M::kLevel.Enter(level) == TCNoEvent)
            name += "(unused)";
    }
    orders.entries = Joined(entries);
    g_answering.clear();
    ResetTheMonitorList();
    return orders;
}

// The orders of the levels with more than one monitor (and of the one that
// polls its single monitor less often) are the system's, not a matter of
// taste: the entry tests decide which answer reaches the level above (at the
// low range's entry an irrecoverable vacuum failure wins over a failed pump,
// ScenarioTest.AVacuumFailureAtTheLowRangesEntryGoesToStandByThoughThePumpFailedToo),
// the exit actions the order the insert is left in, the registration the
// order of a poll cycle's events.
TEST(StateLevels, RealLevelsKeepTheirMonitorsInTheSystemsOrders) {
    // The real monitors are made on a simulated insert with a request box.
    SetTheHe3Hardware(std::make_unique<THe3_Sim>());
    SetTheUser(std::make_unique<TUser>(theHe3Hardware()));
    const struct {
        const char* level;
        TOrders (*orders)();
        TOrders expected;
    } cases[] = {
        {"102 controlling",
         [] {
             return OrdersOf<TCControllingStateMonitors>(
                 {Named<&TCControllingStateMonitors::UserTempMonitor>("UserTemp"),
                  Named<&TCControllingStateMonitors::ChangeSetPointMonitor>("ChangeSetPoint"),
                  Named<&TCControllingStateMonitors::OverrideSetPointMonitor>("OverrideSetPoint"),
                  Named<&TCControllingStateMonitors::StabilityMonitor>("Stability")});
         },
         {"UserTemp Stability OverrideSetPoint ChangeSetPoint", "UserTemp ChangeSetPoint OverrideSetPoint Stability",
          "UserTemp(unused) ChangeSetPoint"}},
        {"300 high range",
         [] {
             return OrdersOf<TCTopLevel_HiStateMonitors>(
                 {Named<&TCTopLevel_HiStateMonitors::HiTempPumpMonitor>("HiTempPump"),
                  Named<&TCTopLevel_HiStateMonitors::TopLevel_HiMonitor>("TopLevel_Hi")});
         },
         {"TopLevel_Hi HiTempPump", "TopLevel_Hi HiTempPump", "HiTempPump TopLevel_Hi"}},
        {"302 high to low",
         [] {
             return OrdersOf<TCTopLevel_HiToLoStateMonitors>(
                 {Named<&TCTopLevel_HiToLoStateMonitors::HiTempPumpMonitor>("HiTempPump"),
                  Named<&TCTopLevel_HiToLoStateMonitors::TopLevel_HiToLoMonitor>("TopLevel_HiToLo")});
         },
         {"TopLevel_HiToLo HiTempPump", "TopLevel_HiToLo HiTempPump", "HiTempPump TopLevel_HiToLo"}},
        {"405 low-temperature entry",
         [] {
             return OrdersOf<TCLowTempEntryStateMonitors>(
                 {Named<&TCLowTempEntryStateMonitors::PumpMonitor>("Pump"),
                  Named<&TCLowTempEntryStateMonitors::HighVacuumMonitor>("HighVacuum")});
         },
         {"Pump/5 HighVacuum", "Pump HighVacuum", "HighVacuum Pump"}},
        {"500 He3 heater control",
         [] {
             return OrdersOf<TCHe3HtrCtrlStateMonitors>(
                 {Named<&TCHe3HtrCtrlStateMonitors::He3HtrCtrlMonitor>("He3HtrCtrl")});
         },
         {"He3HtrCtrl/4", "He3HtrCtrl", "He3HtrCtrl"}},
        {"600 circulating",
         [] {
             return OrdersOf<TCCirculatingStateMonitors>(
                 {Named<&TCCirculatingStateMonitors::PumpSpeedMonitor>("PumpSpeed"),
                  Named<&TCCirculatingStateMonitors::CirculatingMonitor>("Circulating"),
                  Named<&TCCirculatingStateMonitors::BlockTempMonitor>("BlockTemp")});
         },
         {"PumpSpeed Circulating BlockTemp", "PumpSpeed Circulating BlockTemp",
          "PumpSpeed(unused) BlockTemp(unused) Circulating"}},
        {"605 one-shot",
         [] {
             return OrdersOf<TCOneShotStateMonitors>({Named<&TCOneShotStateMonitors::PumpSpeedMonitor>("PumpSpeed"),
                                                      Named<&TCOneShotStateMonitors::EvacSupplyMonitor>("EvacSupply"),
                                                      Named<&TCOneShotStateMonitors::OneShotMonitor>("OneShot")});
         },
         {"PumpSpeed OneShot EvacSupply", "PumpSpeed EvacSupply OneShot", "PumpSpeed(unused) OneShot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(c.orders(), c.expected);
    }
    testing_support::ResetProcessWide();
}

template <class M>
void ExpectWholeOne() {
    EXPECT_TRUE(Whole<M>()) << typeid(M).name();
}
template <class... M>
void ExpectWhole() {
    (ExpectWholeOne<M>(), ...);
}

TEST(StateLevels, EveryMonitorFieldHasItsRow) {
    EXPECT_FALSE(Whole<TFieldWithoutRow>());
    EXPECT_FALSE(Whole<TRowTwice>());
    EXPECT_FALSE(Whole<TExitTwice>());
    EXPECT_FALSE(Whole<TEntryTwice>());
    EXPECT_FALSE(Whole<TEntryTestLeftOut>());
    EXPECT_TRUE(Whole<TPlainLeftOut>()) << "a monitor without an entry test of its own may stay out of the entry";

    ExpectWhole<TCRootStateMonitors, TCWaitingForHardwareStateMonitors, TCInitializeHardwareStateMonitors,
                TCControllingStateMonitors, TCStandByStateMonitors, TCProbeOutStateMonitors,
                TCSpinDownPumpStateMonitors, TCTopLevelEntryStateMonitors, TCTopLevel_HiStateMonitors,
                TCTopLevel_HiToLoStateMonitors, TCTopLevel_LoStateMonitors, TCControlSystemHtr_FastStateMonitors,
                TCControlSystemHtr_SlowStateMonitors, TCHiToLo_GotoTempForHighVacStateMonitors,
                TCHiToLo_AchieveHiVacStateMonitors, TCWaitForLowTempStateMonitors, TCLowTempEntryStateMonitors,
                TCHe3HtrCtrlStateMonitors, TCHe3ToSysHtrCtrlStateMonitors, TCSysToHe3HtrCtrlStateMonitors,
                TCSysHtrCtrlStateMonitors, TCCirculatingStateMonitors, TCNoHe3CoolingStateMonitors,
                TCStopCirculatingStateMonitors, TCStartCirculatingStateMonitors, TCEvacPotStateMonitors,
                TCOneShotStateMonitors>();
}

} // namespace
