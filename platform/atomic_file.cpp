#include "platform/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstring>
#include <fcntl.h>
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
    for (int attempt = 0; m_fd < 0; ++attempt) {
        const QByteArray candidate =
            m_target + '.' + QByteArray::number(QRandomGenerator::global()->generate() % 0x1000000, 36);
        m_fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (m_fd >= 0) {
            m_temporary = candidate;
        } else if (errno != EEXIST || attempt == 100) {
            return Fail(errno);
        }
    }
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
    const QByteArray path = QFile::encodeName(fileName);
    if (const int error = Injected(FileStep::Open))
        return WriteResult::Failure(ErrorText(error));
    // A file this call creates goes again when its record cannot be written.
    bool created = false;
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0)
        return WriteResult::Failure(ErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return WriteResult::Failure(ErrorText(error));
    }
    const off_t start = st.st_size;
    int error = WriteAll(fd, bytes.constData(), bytes.size());
    if (!error)
        error = Injected(FileStep::Close);
    if (error) {
        // What part of the record got through is cut off again.
        while (::ftruncate(fd, start) != 0 && errno == EINTR) {
        }
        ::close(fd);
        if (created)
            ::unlink(path.constData());
        return WriteResult::Failure(ErrorText(error));
    }
    if (::close(fd) != 0) {
        error = errno;
        if (created) {
            ::unlink(path.constData());
        } else if (const int again = ::open(path.constData(), O_WRONLY | O_CLOEXEC); again >= 0) {
            while (::ftruncate(again, start) != 0 && errno == EINTR) {
            }
            ::close(again);
        }
        return WriteResult::Failure(ErrorText(error));
    }
    return WriteResult::Done();
}

ScopedFileFault::ScopedFileFault(FileStep step, int error) : m_previous(InjectedFault()) {
    InjectedFault() = std::make_pair(step, error);
}

ScopedFileFault::~ScopedFileFault() { InjectedFault() = m_previous; }

} // namespace platform
