#pragma once
// Writing files so that a failure never costs what was on disk.
//
// AtomicFile replaces a whole file: the new content goes into a temporary file
// in the same folder, which is written, flushed to disk, closed and renamed
// over the file. Every step is checked; on any failure the temporary file is
// removed and the old file stays byte for byte as it was. (QSaveFile is not
// enough: in Qt 6.4 its commit() answers true after a failed flush.) A writer
// killed part-way cannot remove its temporary file; the next replace of the
// same file removes such leftovers (its own name pattern, held by no one, not
// written to for ten minutes), never anything else.
//
// AppendRecord adds one record (a line, a block of lines) to the end of a file
// whole or not at all: a write that fails part-way is cut back off, so the
// next record does not end up glued to a torn one. RecordAppender does the same
// for a log that keeps its file open over many records.
//
// A cut-back assumes one writer per file while the record goes in: what the
// file holds past the record's start is taken to be the record's own. Several
// threads and processes may still share a log (a library loaded by several
// programs, wizard runs side by side): every append holds an exclusive lock
// (flock) on the file from the record's start to its end, so the writers of
// this file take turns and a cut-back never takes another writer's record. A
// program that writes the file without that lock is not covered.

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace platform {

// What a replace or an append came to: done, or failed for a reason.
class [[nodiscard]] WriteResult {
public:
    static WriteResult Done() { return WriteResult(); }
    static WriteResult Failure(QString reason) { return WriteResult(std::move(reason)); }

    bool Failed() const { return m_failed; }
    // Why it failed ("No space left on device"); empty when done.
    const QString& Reason() const { return m_reason; }

private:
    WriteResult() = default;
    explicit WriteResult(QString reason) : m_failed(true), m_reason(std::move(reason)) {}

    bool m_failed = false;
    QString m_reason;
};

class AtomicFile {
public:
    struct Options {
        // Exact mode of the new file. Unset: the mode of the file replaced, or
        // 0666 less the umask for a new file.
        std::optional<mode_t> Mode;
        // A symbolic link is kept and its target replaced; false replaces the
        // link itself.
        bool FollowLink = true;
    };

    explicit AtomicFile(const QString& fileName);
    AtomicFile(const QString& fileName, const Options& options);
    ~AtomicFile(); // a file not committed is discarded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Each answers false once a step failed (ErrorString says why); the old
    // file is then untouched and every later call answers false as well.
    [[nodiscard]] bool Open();
    [[nodiscard]] bool Write(const QByteArray& bytes);
    [[nodiscard]] bool Commit();
    void Discard();

    const QString& FileName() const { return m_fileName; }
    // The reason of the failed step ("No space left on device").
    const QString& ErrorString() const { return m_error; }

private:
    bool Fail(int error);
    bool WriteBuffer();

    QString m_fileName;
    Options m_options;
    QByteArray m_target;    // the path renamed over (a link resolved)
    QByteArray m_temporary; // empty while none exists
    QByteArray m_buffer;
    int m_fd = -1;
    bool m_failed = false;
    QString m_error;
};

// Replaces the file's content in one call; when it failed, the old file is as
// it was.
WriteResult ReplaceFile(const QString& fileName, const QByteArray& bytes, const AtomicFile::Options& options = {});

// Appends the bytes to the end of the file (created when missing) whole or not
// at all; a file created for a record that could not be written is removed
// again.
WriteResult AppendRecord(const QString& fileName, const QByteArray& bytes);

// Appends records to one file as AppendRecord does, keeping it open from the
// first record to Close: for a log that gets many records in a row.
class RecordAppender {
public:
    explicit RecordAppender(const QString& fileName);
    ~RecordAppender(); // closes, a failure ignored
    RecordAppender(const RecordAppender&) = delete;
    RecordAppender& operator=(const RecordAppender&) = delete;

    // Opens the file for appending, creating it when missing; done at once
    // when it is open.
    WriteResult Open();
    bool IsOpen() const { return m_fd >= 0; }
    // Whether the last Open created the file.
    bool Created() const { return m_created; }

    // Adds one record, opening the file first when it is closed. A file that
    // was removed or replaced since it was opened is opened again, so the
    // record lands in the file that has the name now. A file this appender
    // created and left empty by a failed record is removed and closed: the
    // next record starts it anew.
    WriteResult Append(const QByteArray& bytes);

    // A close can fail too (a disk that reports a lost write late); the last
    // record is then taken back off, as long as nothing came after it.
    WriteResult Close();

private:
    // Locks the open file; answers 0 or the error number.
    int Lock();
    void Unlock();
    // Cuts the file back to the length it had before a record, removing it
    // when this appender created it and it is now empty. The file is locked.
    void CutBack(off_t length);

    QByteArray m_path;
    int m_fd = -1;
    bool m_created = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_lastStart = -1; // the last record written, for a failed close
    off_t m_lastEnd = -1;
};

// The steps of a replace or an append, for tests that make one of them fail.
enum class FileStep { Open, Write, Sync, Close, Rename };

// Tests only: for the life of the object, the given step of every replace and
// append of this process fails with the error number, as a full disk or a
// refusing folder would make it fail. A failing write first writes half of its
// bytes, as a disk that fills up part-way does.
class ScopedFileFault {
public:
    explicit ScopedFileFault(FileStep step, int error = ENOSPC);
    ~ScopedFileFault();
    ScopedFileFault(const ScopedFileFault&) = delete;
    ScopedFileFault& operator=(const ScopedFileFault&) = delete;

private:
    std::optional<std::pair<FileStep, int>> m_previous;
};

} // namespace platform
