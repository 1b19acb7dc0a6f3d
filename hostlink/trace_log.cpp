#include "hostlink/trace_log.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/process_wide.h"
#include "platform/windows1252.h"

#include <QDir>

namespace {

platform::ProcessWide<TLog>& TraceLogSlot() {
    static platform::ProcessWide<TLog> slot([] { return std::make_unique<TLog>(); });
    return slot;
}

platform::ProcessWide<QString>& FileNameSlot() {
    // C:\ZvNivora\Quelvo\TestLog.txt, mapped into the home folder.
    static platform::ProcessWide<QString> slot(
        [] { return std::make_unique<QString>(QDir::homePath() + QStringLiteral("/ZvNivora/Quelvo/TestLog.txt")); });
    return slot;
}

} // namespace

QString& TraceLogFileName() { return FileNameSlot().Ref(); }
void ResetTraceLogFileName() { FileNameSlot().Reset(); }

TLog& theTraceLog() { return TraceLogSlot().Ref(); }
void SetTheTraceLog(std::unique_ptr<TLog> log) { TraceLogSlot().Set(std::move(log)); }
void ResetTheTraceLog() { TraceLogSlot().Reset(); }

TLog::TLog() {
    const QDate today = platform::FromDelphiDateTime(platform::Date()).date();
    m_dYearStart = platform::EncodeDate(today.year(), 1, 1);
}

void TLog::Write(const QString& sComment) {
    const double seconds = (platform::Now() - m_dYearStart) * 86400.0;
    // A point whatever the settings: the comment follows after a comma, and
    // a reader splits the line there.
    QString line = QString::asprintf("%.2f", seconds);
    if (!sComment.isEmpty())
        line += QStringLiteral(", ") + sComment;
    line.truncate(98);
    line += QStringLiteral("\r\n");

    // In the Windows code page, as every log another program reads.
    const QByteArray bytes = platform::ToWindows1252(line);
    if (m_bFileCreated) {
        (void)platform::AppendRecord(TraceLogFileName(), bytes);
    } else if (!platform::ReplaceFile(TraceLogFileName(), bytes).Failed()) {
        // A new run starts the file afresh; the last run's stays until the
        // new one is on the disk.
        m_bFileCreated = true;
    }
}

void TLog::StartTimer() { m_iStartMs = platform::Clock().MonotonicMs(); }

int TLog::ReadTimer() const { return int(platform::Clock().MonotonicMs() - m_iStartMs); }
