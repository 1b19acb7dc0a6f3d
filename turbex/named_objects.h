#pragma once
// Named objects shared by the processes of one user: lock files, mapped
// shared sections and the process-shared mutexes that stand in for the
// Windows named mutex and semaphore. They live in a folder of the user's own
// (mode 0700) and every name carries the user id, so two users never meet.

#include <cstdint>
#include <pthread.h>
#include <string>

namespace turbex {

// $QUELVO_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else /tmp; then "quelvo-<uid>".
// Created with mode 0700; a folder of another user or open to others raises
// std::runtime_error.
std::string ObjectFolder();
// ObjectFolder()/turbex-<name>-<uid><suffix>
std::string ObjectPath(const std::string& name, const std::string& suffix = "");

// An advisory whole-file lock (flock) on a per-user file; the kernel drops it
// when the process dies.
class TLockFile {
public:
    TLockFile() = default;
    ~TLockFile() { Close(); }
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;
    bool Open(const std::string& path);
    bool Lock(bool exclusive);    // waits
    bool TryLock(bool exclusive); // does not wait
    void Unlock();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Opens (or creates) a per-user file of mode 0600 and maps it shared. A file
// of another user, open to others or of the wrong size is refused.
class TSharedMapping {
public:
    TSharedMapping() = default;
    ~TSharedMapping() { Close(); }
    TSharedMapping(const TSharedMapping&) = delete;
    TSharedMapping& operator=(const TSharedMapping&) = delete;
    // created: the file was new (all zero).
    bool Open(const std::string& path, size_t size, bool& created);
    void Close();
    void* Data() const { return m_data; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

enum class TWaitResult { Acquired, Abandoned, Timeout, Failed };

// A named mutex with the Windows behaviour: optionally recursive per thread,
// waits with a time-out, and "abandoned" for the next taker when its owner
// died (that taker then owns it). Like the Windows mutex, a release hands
// the mutex to the thread that has waited longest rather than letting the
// releasing thread take it straight back, so no waiter starves: the kernel
// makes the waiter the owner as it wakes it (a priority-inheritance futex).
class TNamedMutex {
public:
    // Creates the object or opens the existing one; existed tells which.
    bool Create(const std::string& name, bool recursive, bool& existed);
    void Close();
    bool IsOpen() const { return m_pShared != nullptr; }
    // ms < 0 waits without limit.
    TWaitResult Wait(int32_t ms);
    bool Release();

private:
    struct TShared {
        uint32_t magic;
        pthread_mutex_t mutex;
    };
    int& Depth(); // this thread's hold count
    TWaitResult Lock(int32_t ms);
    TSharedMapping m_mapping;
    TShared* m_pShared = nullptr;
};

} // namespace turbex
