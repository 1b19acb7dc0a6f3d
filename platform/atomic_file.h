#pragma once
// Writing files so that a failure never costs what was on disk.
//
// AtomicFile replaces a whole file: the new content goes into a temporary file
// in the same folder, which is written, flushed to disk, closed and renamed
// over the file. Every step is checked; on any failure the temporary file is
// removed and the old file stays byte for byte as it was. (QSaveFile is not
// enough: in Qt 6.4 its commit() answers true after a failed flush.)
//
// AppendRecord adds one record (a line, a block of lines) to the end of a file
// whole or not at all: a write that fails part-way is cut back off, so the
// next record does not end up glued to a torn one.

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
