#pragma once
// Runs a test twice: under the pinned settings of the test main (C locale,
// '.' decimal, UTC) and under the settings of a lab that breaks careless
// code: a decimal comma with '.' grouping, the short date dd.MM.yy, a
// 12-hour long time, the time zone Europe/Berlin (daylight saving), and
// file bytes 0x80-0xFF. A reader or writer of a file, a wire, a registry
// value, a host command or the database must give the same bytes and values
// under both; the test asserts that once and runs under each.
//
// Adopting it: derive the fixture from HostileSettingsTest, write TEST_P for
// TEST_F and instantiate the fixture once:
//
//   class DataFileTest : public testing_support::HostileSettingsTest {
//       platform::ManualClock m_clock{testing_support::MinuteBeforeClocksGoForward()};
//       ...
//   };
//   TEST_P(DataFileTest, WritesThePointDecimal) {
//       ... EXPECT_EQ(bytes, "1.5,2.25\r\n");   // the same under both settings
//   }
//   QUELVO_UNDER_BOTH_SETTINGS(DataFileTest);
//
// The settings are in place from the fixture's constructor on, so members
// and SetUp already see them (a ManualClock member starts in Berlin time),
// and they are put back after the fixture is gone. Hostile() tells a test
// which run it is, for the rare value that must differ (a wall-clock text).
// A fixture that needs a parameter of its own holds a ScopedSettings instead
// and combines its parameter with both Settings values.
//
// testing_support::ResetProcessWide() keeps the settings of the run.

#include "platform/regional_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace testing_support {

enum class Settings { Pinned, Hostile };

// The regional settings of the hostile run: decimal comma, dd.MM.yy, h:mm:ss AP.
platform::RegionalSettings HostileRegional();

// Puts one kind of settings in place for its lifetime: the regional settings,
// Qt's default locale (German: ',' decimal, '.' grouping), the C library's
// number and time locale, the time zone (TZ, also for child processes) and the
// locale variables child processes inherit. Pinned changes nothing. Tests of one
// process run one after the other, so one guard at a time is enough.
class ScopedSettings {
public:
    explicit ScopedSettings(Settings settings);
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    Settings Kind() const { return m_kind; }
    // Puts the regional settings of this run back (after a reset of the process-wide objects).
    void Reapply() const;
    // The guard in place, if any.
    static const ScopedSettings* Active();

private:
    struct Saved {
        QByteArray value;
        bool set = false;
    };
    static Saved SaveEnv(const char* name);
    static void RestoreEnv(const char* name, const Saved& saved);

    Settings m_kind;
    platform::RegionalSettings m_regional;
    QLocale m_locale;
    std::string m_numericLocale;
    std::string m_timeLocale;
    Saved m_tz, m_lcAll, m_lang;
};

// Base of a fixture that runs under both settings (see the example above).
namespace detail {
struct SettingsHolder {
    explicit SettingsHolder(Settings settings) : m_settings(settings) {}
    ScopedSettings m_settings;
};
} // namespace detail

// A fixture of the folder's own run under both settings: the settings are in
// place before the fixture is made and put back after it is gone.
//
//   class DataFileScript : public testing_support::UnderBothSettings<ScriptFixture> { ... };
template <class Fixture>
class UnderBothSettings : public ::testing::WithParamInterface<Settings>,
                          private detail::SettingsHolder,
                          public Fixture {
protected:
    UnderBothSettings() : detail::SettingsHolder(GetParam()) {}
    bool Hostile() const { return m_settings.Kind() == Settings::Hostile; }
};

// Base of a fixture that runs under both settings (see the example above).
using HostileSettingsTest = UnderBothSettings<::testing::Test>;

// One minute before the clocks of Europe/Berlin go forward (29 March 2026,
// 02:00 CET to 03:00 CEST) or back (25 October 2026, 03:00 CEST to 02:00 CET),
// as local date-times: a ManualClock started there and advanced a minute or
// more crosses the change in the hostile run. In the pinned run (UTC) it is the
// same instant, where nothing changes, so elapsed times must agree.
QDateTime MinuteBeforeClocksGoForward();
QDateTime MinuteBeforeClocksGoBack();

// The bytes 0x80 to 0xFF in order: what a file written in the Windows code
// page holds beside ASCII ("µ" is 0xB5, "°" 0xB0, "€" 0x80).
QByteArray HighBytes();

// Names the two runs "Pinned" and "Hostile" in test names and in CTest's list.
std::string SettingsName(const ::testing::TestParamInfo<Settings>& info);
void PrintTo(Settings settings, std::ostream* out);

} // namespace testing_support

#define QUELVO_UNDER_BOTH_SETTINGS(Fixture)                                                                            \
    INSTANTIATE_TEST_SUITE_P(                                                                                          \
        BothSettings, Fixture,                                                                                         \
        ::testing::Values(::testing_support::Settings::Pinned, ::testing_support::Settings::Hostile),                  \
        ::testing_support::SettingsName)
