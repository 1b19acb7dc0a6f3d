/*
 * Checks the fail-soft helpers that carry a reading through short runs of failures. They cover a
 * cached temperature with a failure budget, a sticky error flag that shares one message string,
 * debouncers for module status and probe state, and a range check that substitutes the last good
 * resistance. Each test feeds a scripted sequence and compares the value or acceptance returned at
 * every step.
 */
#include "he3hardware/fail_soft_readings.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// After one good read, exactly kFailuresTolerated failures answer false, and the next one is the
// first to report the run as failed.
TEST(FailSoftReadings, TemperatureBridgesFiveFailuresThenTurnsSticky) {
    TSoftTemperature t;
    t.Succeeded(1.5);
    for (int i = 1; i <= TSoftTemperature::kFailuresTolerated; ++i)
        EXPECT_FALSE(t.Failed()) << "failure " << i;
    EXPECT_TRUE(t.Failed());
    EXPECT_TRUE(t.Failed()); // stays sticky while the run goes on
    EXPECT_FLOAT_EQ(t.Last, 1.5f);
    t.Succeeded(2.0); // one good read ends the run
    EXPECT_EQ(t.Failures, 0);
    EXPECT_FALSE(t.Failed());
    EXPECT_FLOAT_EQ(t.Last, 2.0f);
}

TEST(FailSoftReadings, StickyMessageOnlyClearedWithItsOwnFlag) {
    bool he3 = false, system = false;
    QString message;
    SetStickyError(he3, message, QStringLiteral("He3 thermometer failed"));
    ClearStickyError(system, message); // a good read of another reading
    EXPECT_TRUE(he3);
    EXPECT_EQ(message, QStringLiteral("He3 thermometer failed"));
    ClearStickyError(he3, message);
    EXPECT_FALSE(he3);
    EXPECT_TRUE(message.isEmpty());
}

// Failure and stand-by readings share one count, so index 6 is accepted as the sixth reading of an
// unbroken doubtful run. Once accepted, the next doubtful reading is believed at once. A nullopt
// answer means the reading was held back, so Last keeps the previous accepted status.
TEST(FailSoftReadings, StatusFailureAndStandbyNeedSixReadingsOthersCountAtOnce) {
    struct Step {
        TTempStatusCode read;
        std::optional<TTempStatusCode> accepted;
    };
    const std::vector<Step> steps = {
        {tsStable, tsStable},         {tsGenFailure, std::nullopt}, {tsGenFailure, std::nullopt},
        {tsStandby, std::nullopt},    {tsGenFailure, std::nullopt}, {tsStandby, std::nullopt},
        {tsGenFailure, tsGenFailure}, // sixth doubtful reading in a row
        {tsStandby, tsStandby},       // from then on each is believed
        {tsTracking, tsTracking},     // a good status restarts the count
        {tsGenFailure, std::nullopt},
    };
    TStatusDebounce d;
    TTempStatusCode last = tsUnknown;
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(d.Take(steps[i].read), steps[i].accepted) << "step " << i;
        if (steps[i].accepted)
            last = *steps[i].accepted;
        EXPECT_EQ(d.Last, last) << "step " << i;
    }
}

// The accepted state starts false. A differing reading raises a count that agreeing and failed
// readings neither raise nor reset, so true is believed only at the fourth true, and later false
// only at the fourth false.
TEST(FailSoftReadings, ProbeChangeBelievedOnItsFourthReading) {
    struct Step {
        std::optional<bool> read;
        bool accepted;
    };
    const std::vector<Step> steps = {
        {true, false}, {false, false}, {true, false}, {std::nullopt, false}, // agreeing and failed reads keep the count
        {true, false}, {true, true},                                         // fourth differing reading
        {false, true}, {false, true},  {false, true}, {false, false},
    };
    TProbeDebounce p;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(p.Take(steps[i].read), steps[i].accepted) << "step " << i;
}

// With limits 100 and 5000, 9e9 is out of range and is answered with the last in-range value,
// 1200, until kSubstitutions are used up.
TEST(FailSoftReadings, ResistanceOutOfRangeBridgedNineTimesUnlessFresh) {
    TResistanceRange r;
    EXPECT_DOUBLE_EQ(r.Check(1200.0, 100.0, 5000.0, false), 1200.0);
    for (int i = 1; i <= TResistanceRange::kSubstitutions; ++i)
        EXPECT_DOUBLE_EQ(r.Check(9e9, 100.0, 5000.0, false), 1200.0) << "bad reading " << i;
    EXPECT_DOUBLE_EQ(r.Check(9e9, 100.0, 5000.0, false), 9e9); // the tenth passes raw
    // An in-range value passes and becomes the new last good value; the final non-fresh
    // out-of-range reading is answered with 800 again.
    EXPECT_DOUBLE_EQ(r.Check(800.0, 100.0, 5000.0, false), 800.0);
    EXPECT_DOUBLE_EQ(r.Check(50.0, 100.0, 5000.0, true), 50.0); // fresh: never substituted
    EXPECT_DOUBLE_EQ(r.Check(50.0, 100.0, 5000.0, false), 800.0);
}
