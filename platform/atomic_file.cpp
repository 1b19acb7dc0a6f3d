#include "platform/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Bytes gathered before they go to the disk: callers write line by line.
constexpr qsizetype kBufferSize = 64 * 1024;

std::optional<std::pair<FileStep, int>>& InjectedFault() {
    static std::optional<std::pair<FileStep, int>> fault;
    return fault;
}

// The error number a test makes this step fail with; 0 when none.
int Injected(FileStep step) {
    const auto& fault = InjectedFault();
    return fault && fault->first == step ? fault->second : 0;
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Writes all the bytes; answers 0 or the error number of the failed write.
int WriteAll(int fd, const char* data, qsizetype size) {
    // A disk that fills up takes part of a write before it refuses more.
    const int injected = Injected(FileStep::Write);
    if (injected)
        size /= 2;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return injected;
}

// The folder part of a path, "." for a bare name.
QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// A temporary file is named after the file it replaces: "<name>.tmp~" and
// eight random letters or digits.
constexpr char kTemporaryMark[] = ".tmp~";
constexpr int kTemporaryRandomLength = 8;

QByteArray TemporarySuffix() {
    constexpr quint64 kNames = 2821109907456; // 36 to the 8th
    QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64() % kNames, 36);
    return kTemporaryMark + random.rightJustified(kTemporaryRandomLength, '0');
}

bool IsTemporaryOf(const QByteArray& name, const QByteArray& prefix) {
    if (name.size() != prefix.size() + kTemporaryRandomLength || !name.startsWith(prefix))
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// A writer holds its temporary file for as long as it takes to write the
// new content, seconds, and keeps it locked all that time; one that nobody
// holds and that has not been written to for this long was left by a writer
// that died part-way (a kill, a power cut).
constexpr time_t kStaleAfterSeconds = 10 * 60;

// Removes the temporary files such writers left beside the target. Only names
// this writer makes for this target are looked at; a file another process
// holds locked, or wrote to lately, is left alone.
void RemoveStaleTemporaries(const QByteArray& target) {
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray prefix = target.mid(slash + 1) + kTemporaryMark;
    DIR* folder = ::opendir(FolderOf(target).constData());
    if (!folder)
        return;
    // The system stamps a file's times on the real clock, so its age is told
    // on that clock, not on the process clock tests replace.
    const time_t staleBefore = ::time(nullptr) - kStaleAfterSeconds;
    const int folderFd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (!IsTemporaryOf(QByteArray(entry->d_name), prefix))
            continue;
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        // Removed under its lock, and only while the name still is that file.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_mtime < staleBefore &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(folder);
}

} // namespace

AtomicFile::AtomicFile(const QString& fileName) : AtomicFile(fileName, Options{}) {}

AtomicFile::AtomicFile(const QString& fileName, const Options& options) : m_fileName(fileName), m_options(options) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(int error) {
    m_error = ErrorText(error);
    m_failed = true;
    Discard();
    return false;
}

void AtomicFile::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
    m_buffer.clear();
}

bool AtomicFile::Open() {
    if (m_failed || m_fd >= 0)
        return !m_failed;
    QString target = m_fileName;
    const QFileInfo info(m_fileName);
    if (m_options.FollowLink && info.isSymLink()) {
        // The link stays what it is; the file it names is replaced.
        target = info.canonicalFilePath();
        if (target.isEmpty())
            target = info.symLinkTarget();
    }
    m_target = QFile::encodeName(target);

    mode_t mode = 0666; // less the umask, as for any new file
    bool exactMode = false;
    struct stat st {};
    if (m_options.Mode) {
        mode = *m_options.Mode;
        exactMode = true;
    } else if (::stat(m_target.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        exactMode = true;
    }

    // In the file's own folder, so the rename stays on one file system.
    if (const int error = Injected(FileStep::Open))
        return Fail(error);
    RemoveStaleTemporaries(m_target);
    for (int attempt = 0; m_fd < 0; ++attempt) {
        const QByteArray candidate = m_target + TemporarySuffix();
        m_fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (m_fd >= 0) {
            m_temporary = candidate;
        } else if (errno != EEXIST || attempt == 100) {
            return Fail(errno);
        }
    }
    // Held until the file is closed: a temporary file nobody holds locked
    // belongs to a writer that died.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    if (exactMode && ::fchmod(m_fd, mode) != 0)
        return Fail(errno);
    return true;
}

bool AtomicFile::WriteBuffer() {
    if (m_buffer.isEmpty())
        return true;
    const int error = WriteAll(m_fd, m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return error == 0 || Fail(error);
}

bool AtomicFile::Write(const QByteArray& bytes) {
    if (m_failed || m_fd < 0)
        return m_failed ? false : Fail(EBADF);
    m_buffer += bytes;
    return m_buffer.size() < kBufferSize || WriteBuffer();
}

bool AtomicFile::Commit() {
    if (m_failed || m_fd < 0)
        return m_failed ? false : Fail(EBADF);
    if (!WriteBuffer())
        return false;
    // The content must be on the disk before the name points at it, or a
    // crash could leave the file empty after all.
    if (const int error = Injected(FileStep::Sync))
        return Fail(error);
    if (::fsync(m_fd) != 0)
        return Fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (const int error = Injected(FileStep::Close)) {
        ::close(fd);
        return Fail(error);
    }
    if (::close(fd) != 0)
        return Fail(errno);
    if (const int error = Injected(FileStep::Rename))
        return Fail(error);
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        return Fail(errno);
    m_temporary.clear();
    // The new name itself reaches the disk with the folder; the file is
    // already replaced, so a failure here has nothing left to undo.
    const int folder = ::open(FolderOf(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

WriteResult ReplaceFile(const QString& fileName, const QByteArray& bytes, const AtomicFile::Options& options) {
    AtomicFile file(fileName, options);
    if (!file.Open() || !file.Write(bytes) || !file.Commit())
        return WriteResult::Failure(file.ErrorString());
    return WriteResult::Done();
}

WriteResult AppendRecord(const QString& fileName, const QByteArray& bytes) {
    RecordAppender file(fileName);
    if (const WriteResult appended = file.Append(bytes); appended.Failed())
        return appended;
    return file.Close();
}

RecordAppender::RecordAppender(const QString& fileName) : m_path(QFile::encodeName(fileName)) {}

RecordAppender::~RecordAppender() { (void)Close(); }

WriteResult RecordAppender::Open() {
    if (m_fd >= 0)
        return WriteResult::Done();
    if (const int error = Injected(FileStep::Open))
        return WriteResult::Failure(ErrorText(error));
    m_created = false;
    m_lastStart = m_lastEnd = -1;
    // Another writer may make the file between the two tries.
    for (int attempt = 0;; ++attempt) {
        m_fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_fd >= 0)
            return WriteResult::Done();
        if (errno == ENOENT) {
            m_fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_created = true;
                return WriteResult::Done();
            }
        }
        if (errno != EEXIST || attempt == 100)
            return WriteResult::Failure(ErrorText(errno));
    }
}

int RecordAppender::Lock() {
    while (::flock(m_fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

void RecordAppender::Unlock() { ::flock(m_fd, LOCK_UN); }

WriteResult RecordAppender::Append(const QByteArray& bytes) {
    for (int attempt = 0;; ++attempt) {
        if (const WriteResult opened = Open(); opened.Failed())
            return opened;
        if (const int error = Lock())
            return WriteResult::Failure(ErrorText(error));
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            const int error = errno;
            Unlock();
            return WriteResult::Failure(ErrorText(error));
        }
        if (st.st_nlink == 0 && attempt < 100) {
            // Removed or replaced since it was opened (a log started anew, an
            // empty one another writer took back): the record goes to the
            // file that has the name now.
            ::close(m_fd);
            m_fd = -1;
            continue;
        }
        m_device = st.st_dev;
        m_inode = st.st_ino;
        // Under the lock the end of the file stays where it is: what goes in
        // from here on is this record.
        const off_t start = st.st_size;
        if (const int error = WriteAll(m_fd, bytes.constData(), bytes.size())) {
            CutBack(start);
            return WriteResult::Failure(ErrorText(error));
        }
        m_lastStart = start;
        m_lastEnd = start + off_t(bytes.size());
        Unlock();
        return WriteResult::Done();
    }
}

void RecordAppender::CutBack(off_t length) {
    while (::ftruncate(m_fd, length) != 0 && errno == EINTR) {
    }
    if (length > 0 || !m_created) {
        Unlock();
        return;
    }
    // An empty file this appender made goes again, if it still has the name;
    // a writer waiting for it finds it removed and makes it anew.
    struct stat named {};
    if (::stat(m_path.constData(), &named) == 0 && named.st_dev == m_device && named.st_ino == m_inode)
        ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
}

WriteResult RecordAppender::Close() {
    if (m_fd < 0)
        return WriteResult::Done();
    const int fd = m_fd;
    m_fd = -1;
    int error = Injected(FileStep::Close);
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error)
        return WriteResult::Done();
    if (m_lastEnd >= 0) {
        m_fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && Lock() == 0) {
            if (::fstat(m_fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode && st.st_size == m_lastEnd)
                CutBack(m_lastStart);
            else
                Unlock();
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    m_lastStart = m_lastEnd = -1;
    return WriteResult::Failure(ErrorText(error));
}

ScopedFileFault::ScopedFileFault(FileStep step, int error) : m_previous(InjectedFault()) {
    InjectedFault() = std::make_pair(step, error);
}

ScopedFileFault::~ScopedFileFault() { InjectedFault() = m_previous; }

} // namespace platform
