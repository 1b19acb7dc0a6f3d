/*
 * Implements BusLock over one shared-memory object holding a marker and a process-shared pthread
 * mutex. Shared() maps that object at most once per process under g_setupMutex and caches the
 * pointer. Acquire and Release both reach the mutex through it, and SetName drops the cached
 * mapping so that the next use maps the new name. Set-up failures leave their text in g_lastError,
 * and Acquire then answers 2.
 */
#include "standins/kyrocomm/bus_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kyrocomm {

namespace {

constexpr std::uint32_t kMagic = 0x4b594c31; // "KYL1"

// magic tells whether the mutex in the same object has been initialised; a newly sized object is
// zero-filled, so its magic does not match.
struct SharedLock {
    std::uint32_t magic;
    pthread_mutex_t mutex;
};

std::mutex g_setupMutex;
std::string g_name;
SharedLock* g_shared = nullptr;
std::string g_lastError;

std::string DefaultName() {
    return "/quelvo-kyrocomm-buslock-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// Maps the shared object, creating and initialising it on first use. The
// initialisation runs under an flock so two first users cannot both do it.
SharedLock* Shared() {
    std::lock_guard<std::mutex> guard(g_setupMutex);
    if (g_shared)
        return g_shared;
    const std::string name = g_name.empty() ? DefaultName() : g_name;
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        g_lastError = "cannot open " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Any group or other permission bit refuses the object, even though this process creates it
    // with 0600.
    if (::fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        // Another user's object (or one others may write) must not decide who holds our bus.
        g_lastError = "refused " + name + ": not owned by this user or open to others";
        ::close(fd);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX) != 0) {
        g_lastError = "cannot lock " + name + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    SharedLock* shared = nullptr;
    // Only grows the object: a new one has size 0, and ftruncate fills it with zeros, so the
    // marker check below finds no kMagic and initialises the mutex.
    if (static_cast<size_t>(st.st_size) < sizeof(SharedLock) && ::ftruncate(fd, sizeof(SharedLock)) != 0) {
        g_lastError = "cannot size " + name + ": " + std::strerror(errno);
    } else {
        void* map = ::mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            g_lastError = "cannot map " + name + ": " + std::strerror(errno);
        } else {
            shared = static_cast<SharedLock*>(map);
            // Runs under the flock, so a second first user waits, then finds kMagic and leaves the
            // mutex that is already in use untouched.
            if (shared->magic != kMagic) {
                pthread_mutexattr_t attr;
                pthread_mutexattr_init(&attr);
                pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
                pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
                // The holder may transfer on the bus itself, which takes the lock again.
                pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
                pthread_mutex_init(&shared->mutex, &attr);
                pthread_mutexattr_destroy(&attr);
                shared->magic = kMagic;
            }
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // On failure g_shared stays null, so the next Acquire tries the whole set-up again.
    g_shared = shared;
    return shared;
}

} // namespace

void BusLock::SetName(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_setupMutex);
    if (g_shared) {
        ::munmap(g_shared, sizeof(SharedLock));
        g_shared = nullptr;
    }
    g_name = name;
}

int BusLock::Acquire(int timeoutMs) {
    SharedLock* shared = Shared();
    if (!shared)
        return 2;
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(&shared->mutex);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // The deadline is taken on CLOCK_MONOTONIC, the clock passed to clocklock below. For
        // timeoutMs 2500 with tv_nsec at 700000000: +2 s, and the nanoseconds reach 1200000000,
        // which carries into 1 s and 200000000 ns.
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(&shared->mutex, CLOCK_MONOTONIC, &deadline);
    }
    // The caller holds the lock now; marking it consistent keeps it usable, since a robust mutex
    // unlocked without that becomes unusable for every later taker.
    if (rc == EOWNERDEAD) {
        // The previous holder died mid-transfer; the bus itself holds no state to repair.
        pthread_mutex_consistent(&shared->mutex);
        return 0;
    }
    if (rc == 0)
        return 0;
    if (rc == ETIMEDOUT)
        return 1;
    // Taken because LastError reads g_lastError under the same mutex.
    std::lock_guard<std::mutex> guard(g_setupMutex);
    g_lastError = std::string("bus lock failed: ") + std::strerror(rc);
    return 2;
}

void BusLock::Release() {
    SharedLock* shared = Shared();
    if (shared)
        pthread_mutex_unlock(&shared->mutex); // EPERM when not held: nothing to give back
}

std::string BusLock::LastError() {
    std::lock_guard<std::mutex> guard(g_setupMutex);
    return g_lastError;
}

} // namespace kyrocomm
