#pragma once
// Trace log: time-stamped text lines (seconds since the start of the year and
// a comment) for tracing, and a millisecond stopwatch. Nothing of the system
// writes to it in normal use, so its file is never created then.

#include "platform/delphi_datetime.h"

#include <QString>
#include <memory>

class TLog {
public:
    TLog();
    virtual ~TLog() = default;

    // Appends "<seconds since 1 January>[, <comment>]" cut to 98 characters
    // plus CR LF, in the Windows code page; the first entry of a run starts
    // the file anew. A file that cannot be written loses the entry silently.
    void Write(const QString& sComment);

    void StartTimer();
    // Milliseconds since StartTimer on the monotonic count: a stopwatch that
    // neither midnight nor a daylight-saving change moves.
    int ReadTimer() const;

    bool FileCreated() const { return m_bFileCreated; }
    platform::TDateTime YearStart() const { return m_dYearStart; }

private:
    bool m_bFileCreated = false;
    platform::TDateTime m_dYearStart = 0;
    qint64 m_iStartMs = 0;
};

// The file the trace log writes to (settable; the default sits in the user's
// home folder, whose ZvNivora/Quelvo subfolder need not exist).
QString& TraceLogFileName();
void ResetTraceLogFileName();

// The process's trace log, created on first use; kept as every process-wide
// object is (platform/process_wide.h).
TLog& theTraceLog();
void SetTheTraceLog(std::unique_ptr<TLog> log);
// Drops the process's trace log (tests); the next use creates a new one.
void ResetTheTraceLog();
