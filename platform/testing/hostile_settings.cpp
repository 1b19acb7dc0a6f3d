/*
 * Puts a test run's settings in place and back, and gives tests fixed inputs. The constructor
 * records the regional settings, the C library's number and time locales and the TZ, LC_ALL and
 * LANG variables before it changes anything. It registers itself in g_active so that
 * ResetProcessWide can call Reapply after wiping the regional settings. The destructor restores
 * only for Hostile, the only kind that changed anything.
 */
#include "platform/testing/hostile_settings.h"

#include <clocale>
#include <ctime>

namespace testing_support {
namespace {

// The guard in place; a destructor clears it only while it still points at that guard.
const ScopedSettings* g_active = nullptr;

constexpr char kHostileLocale[] = "de_DE.UTF-8";
constexpr char kHostileZone[] = "Europe/Berlin";

std::string CurrentLocale(int category) {
    // A null query only reads the locale; an unknown one is kept as "C", so the destructor always
    // has a name to set back.
    const char* name = std::setlocale(category, nullptr);
    return name ? std::string(name) : std::string("C");
}

// Parses the ISO text as UTC and shows it in the current TZ: Berlin wall time in the hostile run,
// the same UTC text in the pinned one.
QDateTime LocalAt(const char* utc) {
    return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toLocalTime();
}

} // namespace

platform::RegionalSettings HostileRegional() {
    platform::RegionalSettings s;
    s.DecimalSeparator = QLatin1Char(',');
    s.ShortDateFormat = QStringLiteral("dd.MM.yy");
    s.LongTimeFormat = QStringLiteral("h:mm:ss AP");
    return s;
}

// Whether the variable was set is kept apart from its value, so an unset variable is unset again
// rather than left set and empty.
ScopedSettings::Saved ScopedSettings::SaveEnv(const char* name) {
    return {qgetenv(name), qEnvironmentVariableIsSet(name)};
}

void ScopedSettings::RestoreEnv(const char* name, const Saved& saved) {
    if (saved.set)
        qputenv(name, saved.value);
    else
        qunsetenv(name);
}

ScopedSettings::ScopedSettings(Settings settings)
    : m_kind(settings), m_regional(platform::Regional()), m_numericLocale(CurrentLocale(LC_NUMERIC)),
      m_timeLocale(CurrentLocale(LC_TIME)), m_tz(SaveEnv("TZ")), m_lcAll(SaveEnv("LC_ALL")), m_lang(SaveEnv("LANG")) {
    g_active = this;
    // Pinned records the state but keeps what the test main set.
    if (m_kind == Settings::Pinned)
        return;
    platform::SetRegional(HostileRegional());
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (!std::setlocale(LC_NUMERIC, kHostileLocale) || !std::setlocale(LC_TIME, kHostileLocale))
        ADD_FAILURE() << "the locale " << kHostileLocale << " is not installed; scripts/install-deps.sh makes it";
    // Child processes started by the test take the lab's settings too.
    qputenv("LC_ALL", kHostileLocale);
    qputenv("LANG", kHostileLocale);
    qputenv("TZ", kHostileZone);
    // Makes the C library read the new TZ now, so local-time conversions use Berlin at once.
    tzset();
}

ScopedSettings::~ScopedSettings() {
    if (m_kind == Settings::Hostile) {
        RestoreEnv("TZ", m_tz);
        RestoreEnv("LC_ALL", m_lcAll);
        RestoreEnv("LANG", m_lang);
        tzset();
        std::setlocale(LC_NUMERIC, m_numericLocale.c_str());
        std::setlocale(LC_TIME, m_timeLocale.c_str());
        // m_locale was default-made before the German default was set, so it holds the previous
        // default.
        QLocale::setDefault(m_locale);
        platform::SetRegional(m_regional);
    }
    if (g_active == this)
        g_active = nullptr;
}

void ScopedSettings::Reapply() const {
    if (m_kind == Settings::Hostile)
        platform::SetRegional(HostileRegional());
}

const ScopedSettings* ScopedSettings::Active() { return g_active; }

QDateTime MinuteBeforeClocksGoForward() { return LocalAt("2026-03-29T00:59:00Z"); }

QDateTime MinuteBeforeClocksGoBack() { return LocalAt("2026-10-25T00:59:00Z"); }

QByteArray HighBytes() {
    QByteArray bytes;
    // An int counter: a char would wrap past 0xFF and never end the loop.
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes.append(char(b));
    return bytes;
}

std::string SettingsName(const ::testing::TestParamInfo<Settings>& info) {
    return info.param == Settings::Hostile ? "Hostile" : "Pinned";
}

void PrintTo(Settings settings, std::ostream* out) { *out << (settings == Settings::Hostile ? "Hostile" : "Pinned"); }

} // namespace testing_support
