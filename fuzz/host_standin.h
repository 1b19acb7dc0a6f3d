#pragma once
// The host communication library stand-in as the fuzz targets use it: the
// library the programs bind, from the build's program folder, answering each
// transfer with the next answer a target queued. Its bus lock is a private
// one whose name is gone as soon as it is mapped, so runs side by side never
// meet and nothing is left behind.

#include "fuzz/fuzz_support.h"
#include "hostlink/kyrocomm.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"

#include <QByteArray>
#include <sys/mman.h>

namespace fuzz_support {

class THostStandIn {
public:
    static THostStandIn& Instance() {
        static THostStandIn host;
        return host;
    }

    // A fresh controller: queued answers and the record are dropped.
    void Reset() { m_Reset(); }
    // The next transfer (of any command) gets this answer; a NUL ends it.
    void QueueAnswer(const QByteArray& answer) { m_QueueOutcome("", answer.constData(), 0, 0, ""); }
    int CommandCount() const { return m_CommandCount(); }

private:
    THostStandIn() {
        UseStandIns();
        WorkFolder();
        kyrocomm::BindHostLibrary(QString());
        if (!m_lib.Load(kyrocomm::HostLibraryPath()))
            throw ELibraryError(m_lib.ErrorText());
        m_Reset = m_lib.Require<void (*)()>("KyroTest_Reset");
        m_QueueOutcome =
            m_lib.Require<void (*)(const char*, const char*, int, int, const char*)>("KyroTest_QueueOutcome");
        m_CommandCount = m_lib.Require<int (*)()>("KyroTest_CommandCount");
        const QByteArray lock = "/quelvo-fuzz-buslock-" + QByteArray::number(getpid());
        m_lib.Require<void (*)(const char*)>("KyroTest_SetBusLockName")(lock.constData());
        // One transfer maps the lock; the mapping outlives its name.
        m_QueueOutcome("", "", 0, 0, "");
        int length = 0, hostError = 0;
        char reply[8], error[8];
        kyrocomm::RequireGpibSend()(15, "", 0, reply, sizeof reply, &length, &hostError, error, sizeof error, 0, 1000);
        shm_unlink(lock.constData());
        m_Reset();
    }

    platform::DynamicLibrary m_lib;
    void (*m_Reset)() = nullptr;
    void (*m_QueueOutcome)(const char*, const char*, int, int, const char*) = nullptr;
    int (*m_CommandCount)() = nullptr;
};

} // namespace fuzz_support
