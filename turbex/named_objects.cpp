#include "turbex/named_objects.h"

#include <map>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turbex {

namespace {

constexpr uint32_t kMutexMagic = 0x5849544Du; // "MTIX"

std::string EnvOr(const char* name, const std::string& def) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : def;
}

// Opens a per-user file refusing links, files of others and files open to others.
int OpenPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string ObjectFolder() {
    const std::string base = EnvOr("QUELVO_RUNTIME_DIR", EnvOr("XDG_RUNTIME_DIR", "/tmp"));
    const std::string folder = base + "/quelvo-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
        throw std::runtime_error(folder + " is not a private folder of this user");
    return folder;
}

std::string ObjectPath(const std::string& name, const std::string& suffix) {
    return ObjectFolder() + "/turbex-" + name + "-" + std::to_string(::getuid()) + suffix;
}

bool TLockFile::Open(const std::string& path) {
    Close();
    m_fd = OpenPrivateFile(path);
    return m_fd >= 0;
}

bool TLockFile::Lock(bool exclusive) {
    if (m_fd < 0)
        return false;
    int rc;
    do
        rc = ::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool TLockFile::TryLock(bool exclusive) {
    return m_fd >= 0 && ::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

void TLockFile::Unlock() {
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
}

void TLockFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TSharedMapping::Open(const std::string& path, size_t size, bool& created) {
    Close();
    created = false;
    const int fd = OpenPrivateFile(path);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_size != 0 && size_t(st.st_size) != size)
        ok = false;
    // The pages are taken from the file system now: a mapping of pages a full
    // file system cannot give would end the process with SIGBUS at its first
    // touch, instead of failing here.
    if (ok && ::posix_fallocate(fd, 0, off_t(size)) != 0)
        ok = false;
    created = ok && st.st_size == 0;
    if (ok) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ok = false;
        } else {
            m_data = p;
            m_size = size;
        }
    }
    ::close(fd);
    return ok;
}

void TSharedMapping::Close() {
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

bool TNamedMutex::Create(const std::string& name, bool recursive, bool& existed) {
    Close();
    bool created = false;
    if (!m_mapping.Open(name, sizeof(TShared), created))
        return false;
    auto* shared = static_cast<TShared*>(m_mapping.Data());
    existed = !created && shared->magic == kMutexMagic;
    if (!existed) {
        // Callers create named objects under the set-up lock, so nobody else
        // uses the memory while it is made a mutex.
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        // The kernel queues the waiters of such a mutex in order and makes the
        // first one the owner when the holder releases it.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
        const int rc = pthread_mutex_init(&shared->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) {
            m_mapping.Close();
            return false;
        }
        __atomic_store_n(&shared->magic, kMutexMagic, __ATOMIC_RELEASE);
    }
    m_pShared = shared;
    return true;
}

void TNamedMutex::Close() {
    m_pShared = nullptr;
    m_mapping.Close();
}

int& TNamedMutex::Depth() {
    thread_local std::map<const TNamedMutex*, int> depth;
    return depth[this];
}

TWaitResult TNamedMutex::Wait(int32_t ms) {
    if (!m_pShared)
        return TWaitResult::Failed;
    const TWaitResult result = Lock(ms);
    if (result == TWaitResult::Acquired || result == TWaitResult::Abandoned)
        ++Depth();
    return result;
}

TWaitResult TNamedMutex::Lock(int32_t ms) {
    auto deadlineOn = [ms](clockid_t clock) {
        timespec deadline{};
        clock_gettime(clock, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += long(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        return deadline;
    };
    int rc;
    if (ms < 0) {
        rc = pthread_mutex_lock(&m_pShared->mutex);
    } else {
        timespec deadline = deadlineOn(CLOCK_MONOTONIC);
        rc = pthread_mutex_clocklock(&m_pShared->mutex, CLOCK_MONOTONIC, &deadline);
        if (rc == EINVAL) {
            // Kernels before 5.14 time such a wait on the wall clock only.
            deadline = deadlineOn(CLOCK_REALTIME);
            rc = pthread_mutex_timedlock(&m_pShared->mutex, &deadline);
        }
    }
    switch (rc) {
    case 0: return TWaitResult::Acquired;
    case EOWNERDEAD:
        // The owner died holding it: this thread owns it now, and the next
        // taker must find it in order again.
        pthread_mutex_consistent(&m_pShared->mutex);
        return TWaitResult::Abandoned;
    case ETIMEDOUT: return TWaitResult::Timeout;
    default: return TWaitResult::Failed;
    }
}

bool TNamedMutex::Release() {
    if (!m_pShared || Depth() == 0)
        return false; // not held by this thread
    if (pthread_mutex_unlock(&m_pShared->mutex) != 0)
        return false;
    --Depth();
    return true;
}

} // namespace turbex
