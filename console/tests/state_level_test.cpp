// The levels' monitor tables: what a level runs on entry comes from its
// table, and every table holds every monitor field of its level.

#include "console/states/state_level.h"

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
#include <memory>
#include <string>
#include <typeinfo>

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
