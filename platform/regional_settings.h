#pragma once
// Regional settings of the user (decimal separator, short date, long time).
// One object for the process, taken from the locale and pinned in tests.

#include <QChar>
#include <QLocale>
#include <QString>

namespace platform {

struct RegionalSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    // Qt date/time format patterns without any time zone part.
    QString ShortDateFormat = QStringLiteral("M/d/yyyy");
    QString LongTimeFormat = QStringLiteral("h:mm:ss AP");

    static RegionalSettings FromLocale(const QLocale& locale);
};

// The process's settings, kept as every process-wide object is
// (platform/process_wide.h); a value, so the accessor answers a copy.
RegionalSettings Regional();
void SetRegional(const RegionalSettings& settings);
// Back to RegionalSettings{} (the settings the tests pin).
void ResetRegional();
// Settings of the process locale (done once at start-up by every program).
void InitRegionalFromLocale();

// Puts settings in place for the life of the guard and restores the ones before.
class ScopedRegional {
public:
    explicit ScopedRegional(const RegionalSettings& settings) : m_saved(Regional()) { SetRegional(settings); }
    ~ScopedRegional() { SetRegional(m_saved); }
    ScopedRegional(const ScopedRegional&) = delete;
    ScopedRegional& operator=(const ScopedRegional&) = delete;

private:
    RegionalSettings m_saved;
};

} // namespace platform
