#include "hostlink/trace_log.h"

#include "platform/clock.h"
#include "platform/process_wide.h"
#include "platform/regional_settings.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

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

int TLog::OpenLogFile() {
    const QByteArray path = QFile::encodeName(TraceLogFileName());
    int fd;
    if (!m_bFileCreated) {
        // A new run starts the file afresh.
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd > 0)
            m_bFileCreated = true;
    } else {
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    }
    return fd;
}

void TLog::Write(const QString& sComment) {
    const double seconds = (platform::Now() - m_dYearStart) * 86400.0;
    QString line = QString::asprintf("%.2f", seconds);
    line.replace(QLatin1Char('.'), platform::Regional().DecimalSeparator);
    if (!sComment.isEmpty())
        line += QStringLiteral(", ") + sComment;
    line.truncate(98);
    line += QStringLiteral("\r\n");

    m_iFile = OpenLogFile();
    if (m_iFile <= 0) {
        m_iFile = 0;
        return;
    }
    const QByteArray bytes = line.toUtf8(); // a log for people
    if (::lseek(m_iFile, 0, SEEK_END) >= 0) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_iFile, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
    }
    ::close(m_iFile);
    m_iFile = 0;
}

void TLog::StartTimer() { m_iStartMs = platform::Clock().MonotonicMs(); }

int TLog::ReadTimer() const { return int(platform::Clock().MonotonicMs() - m_iStartMs); }
