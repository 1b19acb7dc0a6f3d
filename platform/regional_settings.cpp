#include "platform/regional_settings.h"

#include "platform/process_wide.h"

#include <QRegularExpression>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
RegionalSettings g_settings;
// A value, not an object, so it needs no slot; its reset is enrolled all the same.
[[maybe_unused]] const int g_enrolment = detail::EnrollProcessWide([] { ResetRegional(); });

// Qt's locale formats may carry a time zone ("t"); the system's texts never do.
QString WithoutZone(QString format) {
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return format.trimmed();
}

} // namespace

RegionalSettings RegionalSettings::FromLocale(const QLocale& locale) {
    RegionalSettings s;
    const QString dec = locale.decimalPoint();
    s.DecimalSeparator = dec.isEmpty() ? QLatin1Char('.') : dec.at(0);
    s.ShortDateFormat = WithoutZone(locale.dateFormat(QLocale::ShortFormat));
    s.LongTimeFormat = WithoutZone(locale.timeFormat(QLocale::LongFormat));
    return s;
}

RegionalSettings Regional() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

void SetRegional(const RegionalSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
}

void ResetRegional() { SetRegional(RegionalSettings{}); }

void InitRegionalFromLocale() { SetRegional(RegionalSettings::FromLocale(QLocale::system())); }

} // namespace platform
