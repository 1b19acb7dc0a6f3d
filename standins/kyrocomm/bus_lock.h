#pragma once
// The bus lock other programs can take: one recursive, robust, process-shared
// mutex per user, kept in a 0600 shared-memory object. A holder that dies
// (thread or process) hands the lock to the next taker instead of blocking it.

#include <string>

namespace kyrocomm {

class BusLock {
public:
    // Name of the shared-memory object; empty means the per-user default.
    static void SetName(const std::string& name);
    // 0 when the caller holds the lock now; 1 after the time-out; 2 when the
    // lock cannot be set up (shared memory refused or unusable).
    // A negative time-out waits without limit.
    static int Acquire(int timeoutMs);
    static void Release();
    // Why the last Acquire failed to set the lock up.
    static std::string LastError();
};

} // namespace kyrocomm
