/*
 * Checks the process-wide slot template and the resets built on it. A slot made with a factory
 * builds its object on first Ref, and builds it again after Reset. A slot given an object by Set
 * owns it and frees it when replaced, while Lend only points at the caller's object. A fallback
 * reference stands whenever nothing is in place. The reset helpers free every live slot's object
 * newest first, put the clock and regional settings back, and skip slots already destroyed.
 * Tracked appends its name to a shared log when destroyed, so each test sees what was freed and in
 * which order.
 */
#include "platform/clock.h"
#include "platform/process_wide.h"
#include "platform/regional_settings.h"
#include "platform/testing/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using platform::ProcessWide;

namespace {

// Records its own end so a test can see who freed what, and in which order.
struct Tracked {
    // The log pointer is not owned and must outlive the object, which is why each test declares
    // its vector before any slot or Tracked that writes to it.
    Tracked(std::string n, std::vector<std::string>* log) : name(std::move(n)), ends(log) {}
    ~Tracked() { ends->push_back(name); }
    std::string name;
    std::vector<std::string>* ends;
};

} // namespace

TEST(ProcessWide, DefaultIsMadeOnFirstUseAndAgainAfterReset) {
    std::vector<std::string> ends;
    int made = 0;
    // The factory counts its calls in made, so the name tells how many times a default was built:
    // default1 at the first Ref, default2 after the Reset.
    ProcessWide<Tracked> slot([&] { return std::make_unique<Tracked>("default" + std::to_string(++made), &ends); });
    // Peek must not call the factory, so before any Ref the slot is still empty.
    EXPECT_EQ(slot.Peek(), nullptr);
    EXPECT_EQ(slot.Ref().name, "default1");
    EXPECT_EQ(&slot.Ref(), slot.Get()); // made once, not per call
    // Reset destroys the owned default, which logs default1, and empties the slot so the next Ref
    // calls the factory again.
    slot.Reset();
    EXPECT_EQ(ends, std::vector<std::string>{"default1"});
    EXPECT_EQ(slot.Ref().name, "default2");
}

TEST(ProcessWide, SetOwnsLendBorrowsAndNoDefaultMeansEmpty) {
    std::vector<std::string> ends;
    // With neither a factory nor a fallback, Get stays null until something is set or lent.
    ProcessWide<Tracked> slot;
    EXPECT_EQ(slot.Get(), nullptr);
    slot.Set(std::make_unique<Tracked>("first", &ends));
    slot.Set(std::make_unique<Tracked>("second", &ends));
    EXPECT_EQ(ends, std::vector<std::string>{"first"}); // replacing frees the one before
    {
        // borrowed lives in this block, so its destructor runs at the closing brace, after the
        // slot has stopped pointing at it, and it is logged exactly once.
        Tracked borrowed("borrowed", &ends);
        slot.Lend(&borrowed); // frees the owned one; the borrowed one stays the caller's
        EXPECT_EQ(slot.Get(), &borrowed);
        // Lending null empties the slot without freeing anything, because the lent object was
        // never owned.
        slot.Lend(nullptr);
        EXPECT_EQ(slot.Get(), nullptr);
        EXPECT_EQ(ends, (std::vector<std::string>{"first", "second"}));
    }
    EXPECT_EQ(ends, (std::vector<std::string>{"first", "second", "borrowed"}));
}

TEST(ProcessWide, FallbackStandsWheneverNothingIsInPlace) {
    std::vector<std::string> ends;
    Tracked fallback("fallback", &ends);
    // The fallback is held by reference and never owned: Reset frees the set object but leaves the
    // fallback in place, so only set reaches the log.
    ProcessWide<Tracked> slot(fallback);
    EXPECT_EQ(slot.Get(), &fallback);
    slot.Set(std::make_unique<Tracked>("set", &ends));
    EXPECT_EQ(slot.Ref().name, "set");
    slot.Reset();
    EXPECT_EQ(slot.Get(), &fallback);
    EXPECT_EQ(ends, std::vector<std::string>{"set"});
}

TEST(ProcessWide, ResetAllPutsBackEveryObjectNewestFirst) {
    std::vector<std::string> ends;
    // Construction order fixes reset order: older registers first, so the reset must end newer
    // before older.
    ProcessWide<Tracked> older([&] { return std::make_unique<Tracked>("older", &ends); });
    ProcessWide<Tracked> newer([&] { return std::make_unique<Tracked>("newer", &ends); });
    // Ref builds each default now, so both slots hold something to free.
    older.Ref();
    newer.Ref();

    // The clock and regional settings are process-wide too; changing both checks that the same
    // reset also restores their defaults.
    platform::SetClock(std::make_unique<platform::ManualClock>());
    platform::RegionalSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    platform::SetRegional(comma);

    testing_support::ResetProcessWide();

    EXPECT_EQ(ends, (std::vector<std::string>{"newer", "older"}));
    EXPECT_EQ(dynamic_cast<platform::ManualClock*>(&platform::Clock()), nullptr);
    EXPECT_EQ(platform::Regional().DecimalSeparator, QLatin1Char('.'));
}

TEST(ProcessWide, AWithdrawnSlotIsNotReset) {
    std::vector<std::string> ends;
    {
        ProcessWide<Tracked> gone([&] { return std::make_unique<Tracked>("gone", &ends); });
        gone.Ref();
    }
    // Clearing drops the gone entry logged when the block closed, so any later entry could only
    // come from the reset reaching the destroyed slot.
    ends.clear();
    platform::ResetProcessWideObjects(); // must not touch the destroyed slot
    EXPECT_TRUE(ends.empty());
}

TEST(ScopedRegional, RestoresTheSettingsBefore) {
    // The test compares against the settings in force beforehand rather than a fixed default, so
    // it holds whatever an earlier test left.
    const platform::RegionalSettings before = platform::Regional();
    {
        platform::RegionalSettings comma;
        comma.DecimalSeparator = QLatin1Char(',');
        platform::ScopedRegional guard(comma);
        EXPECT_EQ(platform::Regional().DecimalSeparator, QLatin1Char(','));
    }
    EXPECT_EQ(platform::Regional().DecimalSeparator, before.DecimalSeparator);
}
