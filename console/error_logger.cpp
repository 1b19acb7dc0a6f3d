/*
 * Collects operator messages as dated entries with a severity, shows each new one in the
 * non-blocking message window, and can block until the operator closes it. SetError drops a
 * message that repeats the one still counting down or that came again while its failure lasts; for
 * such a repeat it only extends the window's countdown. Lasting keeps the time each text last
 * came. Entries are read back by index, one carriage-return line at a time. The logger lives in a
 * process-wide slot that is created on first use and can be replaced or reset.
 */
#include "console/error_logger.h"

#include "platform/process_wide.h"

#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/errors.h"

#include <QCoreApplication>

// Maps events that have their own help context to it; every other event gets 0.
int EventHelpContext(TCEvent event) {
    switch (event) {
    case TCKYROFailureEvent: return 114;
    case TCPumpFailureEvent: return 103;
    case TCStopCircTimeOutEvent: return 100;
    case TCHighVacuumFailureEvent: return 113;
    case TCHighVacuumLostEvent: return 101;
    case TCProbeOutEvent: return 105;
    case TCHe3ThermometerFailureEvent: return 106;
    case TCHeaterOpenEvent: return 108;
    case TCHe3CleanningNeededEvent: return 115;
    default: return 0;
    }
}

TErrorLogger::TErrorLogger(TNonBlockingMessageLogic& window) : m_window(window) {}

void TErrorLogger::SetError(int HC, TSeverity Severity, const QString& errorString, quint32 Delay, bool bWait) {
    QString message = errorString;
    // A literal backslash-r in the text becomes a real carriage return, the line break of an
    // entry.
    message.replace(QStringLiteral("\\r"), QStringLiteral("\r"));

    // Lasting runs first in every call, so even a waiting message refreshes its time. A waiting
    // message is never held back as lasting.
    const bool lasting = Lasting(message) && !bWait;
    // A message is a repeat while the same one is still counting down, or
    // while the failure it reports lasts.
    if (m_window.LifeCount == 0)
        LastError.clear();
    if (message == LastError || lasting) {
        // It stays on screen as long as it keeps coming.
        if (message == LastError && m_window.Visible() && Delay > m_window.LifeCount && !bDontShow)
            m_window.LifeCount = Delay;
        return;
    }

    const platform::TDateTime now = platform::Now();
    // The severity capacity doubles once the entries reach it: a capacity of 8 becomes 16 when the
    // 9th entry is added.
    if (Count() >= mySeverityCapacity)
        mySeverityCapacity *= 2;
    myEntries.push_back({message, platform::FormatShortDate(now), platform::FormatLongTime(now), Severity});
    LastError = message;

    if (RefreshErrorLog)
        RefreshErrorLog(Count());

    // With Delay 0 or bDontShow set, the message is logged and counted but never shown.
    if (Delay == 0 || bDontShow)
        return;

    m_window.Show(HC, Severity, message, Delay);
    if (MainWindowTop) {
        if (const auto top = MainWindowTop())
            m_window.PlaceTop(*top + 10);
    }

    if (bWait) {
        // Blocks by running the event loop, sleeping 100 ms and polling the window until it is
        // hidden.
        while (m_window.Visible()) {
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
            platform::Clock().SleepMs(100);
            m_window.Poll();
        }
        m_window.LifeCount = 0;
    }
}

bool TErrorLogger::Lasting(const QString& message) {
    const qint64 now = platform::Clock().MonotonicMs();
    const auto came = m_lastCameMs.constFind(message);
    // A text is lasting when it came less than kFailureClearedMs ago.
    const bool lasting = came != m_lastCameMs.cend() && now - *came < kFailureClearedMs;
    // Texts of cleared failures are forgotten, so texts with changing numbers do not pile up.
    if (m_lastCameMs.size() >= 64)
        m_lastCameMs.removeIf([now](const auto& it) { return now - it.value() >= kFailureClearedMs; });
    m_lastCameMs.insert(message, now);
    return lasting;
}

void TErrorLogger::CheckIndex(int ndx) const {
    if (ndx < 0 || ndx >= Count())
        platform::RaiseListIndexError(ndx);
}

QString TErrorLogger::GetErrorLog(int ndx, int line) const {
    CheckIndex(ndx);
    const QStringList lines = myEntries[ndx].Text.split(QLatin1Char('\r'));
    if (line <= 0 || line > lines.size())
        return QString();
    return lines.at(line - 1);
}

int TErrorLogger::GetErrorLineCount(int ndx) const {
    CheckIndex(ndx);
    return 1 + static_cast<int>(myEntries[ndx].Text.count(QLatin1Char('\r')));
}

// Indices from the entry count up to the capacity read as info, and those at or past the capacity
// as NUM_SEVERITY_TYPES. With 5 entries and a capacity of 8, index 6 gives info and index 8 gives
// NUM_SEVERITY_TYPES.
TSeverity TErrorLogger::GetSeverity(int ndx) const {
    if (ndx < 0 || ndx >= mySeverityCapacity)
        return NUM_SEVERITY_TYPES;
    return ndx < Count() ? myEntries[ndx].Severity : INFO_MESSAGE;
}

QString TErrorLogger::GetDate(int ndx) const {
    CheckIndex(ndx);
    return myEntries[ndx].Date;
}

QString TErrorLogger::GetTime(int ndx) const {
    CheckIndex(ndx);
    return myEntries[ndx].Time;
}

namespace {
platform::ProcessWide<TErrorLogger>& ErrorLoggerSlot() {
    // Holds a default logger, created the first time Ref is called.
    static platform::ProcessWide<TErrorLogger> slot([] { return std::make_unique<TErrorLogger>(); });
    return slot;
}
} // namespace

TErrorLogger& theErrorLogger() { return ErrorLoggerSlot().Ref(); }
void SetTheErrorLogger(std::unique_ptr<TErrorLogger> logger) { ErrorLoggerSlot().Set(std::move(logger)); }
void ResetTheErrorLogger() { ErrorLoggerSlot().Reset(); }
