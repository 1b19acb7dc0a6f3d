/*
 * TTurbexProcess is a per-process singleton that shares one serial port among every process that
 * loads the library. Attach runs under a setup file lock: the process that finds no other member
 * clears leftover shared objects, opens the port from the settings file and serves the port handle
 * over a socket; later processes request the handle and attach to it. Each exchange holds a named
 * serial mutex, and per-slot polling threads repeat a command and store answers in m_slotTable
 * under the send-parameter semaphore, where ReadFromSerialSendThread reads them. m_apiMutex
 * serializes attach, detach, thread creation and kill; m_tableMutex guards m_slots. Detach closes
 * the port and mutex only when every thread has stopped.
 */
#include "turbex/turbex_library.h"

#include "turbex/rs232_error.h"
#include "turbex/traffic_log.h"
#include "turbex/turbex_settings.h"

#include "platform/clock.h"
#include "platform/file_safety.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace turbex {

namespace {

// Copies a text into a caller's buffer, cut to its size and always terminated.
void CopyText(char* dst, int32_t size, const char* text) {
    if (!dst || size <= 0)
        return;
    // With size 4 and "error", n is 3: "err" plus the terminator.
    const size_t n = std::min(std::strlen(text), size_t(size - 1));
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// An abandoned wait still leaves the caller holding the object, so it must be released like a
// normal acquire.
bool Taken(TWaitResult r) { return r == TWaitResult::Acquired || r == TWaitResult::Abandoned; }

} // namespace

bool TSlotRuntime::Ended() {
    // Read under endedMutex, the lock PollingThread sets the flag under.
    std::lock_guard<std::mutex> lock(endedMutex);
    return ended;
}

TSlotRuntime::~TSlotRuntime() {
    // The runtime is shared by its thread and the slot table, so the eventfd closes only when both
    // have dropped it.
    if (killFd >= 0)
        ::close(killFd);
}

TTurbexProcess& TTurbexProcess::Instance() {
    static TTurbexProcess* process = new TTurbexProcess; // never destroyed: threads may outlive exit handlers
    return *process;
}

void TTurbexProcess::MessageBox(const char* text, const char* caption) {
    if (m_services.messageBox)
        m_services.messageBox(text, caption);
    else
        std::fprintf(stderr, "%s: %s\n", caption, text);
}

// ---- set-up and tear-down --------------------------------------------------

int32_t TTurbexProcess::Attach(const TurbexHostServices* services) {
    std::lock_guard<std::mutex> api(m_apiMutex);
    // A second Attach returns the stored result without redoing set-up.
    if (m_bAttached)
        return m_nAttachResult;
    // The host services are copied, so the caller's struct need not outlive the call.
    m_services = services ? *services : TurbexHostServices{nullptr, nullptr};
    int32_t result;
    try {
        result = AttachLocked();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Turbex: %s\n", e.what());
        result = kTurbexAttachFailed;
    }
    // Teardown on failure leaves the process unattached, so a later Attach starts again.
    if (result == kTurbexAttachFailed)
        TearDown();
    m_nAttachResult = result;
    return result;
}

int32_t TTurbexProcess::AttachLocked() {
    const std::string setupPath = ObjectPath("Setup", ".lock");
    const std::string sharedPath = ObjectPath("PUMPSHD");
    const std::string mutexPath = ObjectPath("SerialSendMutex");
    const std::string semaphorePath = ObjectPath("SendParSemaphore");
    m_sServerLockPath = ObjectPath("PortServer", ".lock");
    m_sSocketPath = ObjectPath("PortHandle", ".sock");
    m_sPortHoldersPath = ObjectPath("PortHolders", ".lock");
    if (!m_setupLock.Open(setupPath) || !m_members.Open(ObjectPath("Members", ".lock")) ||
        !m_portHolders.Open(m_sPortHoldersPath))
        return kTurbexAttachFailed;

    // The exclusive setup lock makes the attaches of all processes run one at a time.
    m_setupLock.Lock(true);
    // The first process is the one that finds no other living member: a
    // count left behind by a crashed process must not make it a later one.
    const bool first = m_members.TryLock(true);
    if (first) {
        // Objects of processes that are all gone: start afresh.
        ::unlink(sharedPath.c_str());
        ::unlink(mutexPath.c_str());
        ::unlink(semaphorePath.c_str());
    }
    bool created = false, existed = false;
    // Every member keeps a shared hold on the members lock, which is what makes the exclusive try
    // above fail for a later process.
    bool ok = m_members.Lock(false) && m_shared.Open(sharedPath, sizeof(SharedPortData), created);
    if (ok) {
        m_pShared = static_cast<SharedPortData*>(m_shared.Data());
        // Atomic because every attached process maps this same counter.
        __atomic_add_fetch(&m_pShared->attachCount, 1, __ATOMIC_SEQ_CST);
        ok = m_sendParSem.Create(semaphorePath, false, existed);
    }
    // A mutex that already exists counts as success; only access denied fails.
    if (ok)
        ok = CreateSerialMutex() != kErrorAccessDenied;
    // The first process holds the port from now on, so a newcomer waits for
    // its hand-over instead of giving up while the port is being opened.
    if (ok && first)
        ok = m_portHolders.Lock(false);
    m_setupLock.Unlock();
    if (!ok)
        return kTurbexAttachFailed;
    m_bAttached = true;

    int32_t result = kTurbexAttachOk;
    if (first) {
        const int32_t setUp = FirstProcessSetUp() ? kTurbexAttachOk : kTurbexAttachFailed;
        // Attach tears everything down on this failure.
        if (setUp == kTurbexAttachFailed)
            return kTurbexAttachFailed;
        if (!m_port.IsOpen()) {
            // Releasing the holder lock lets waiting newcomers stop waiting for a port that never
            // opened.
            m_portHolders.Unlock();
            result = kTurbexAttachNoPort;
        }
    } else {
        LaterProcessSetUp();
        if (m_port.IsOpen())
            m_portHolders.Lock(false);
        else
            result = kTurbexAttachNoPort;
    }
    // The idle slot has an empty command, so its thread only serves hand-over requests about once
    // a second.
    StartIdleThread();
    ServeHandOver();
    return result;
}

bool TTurbexProcess::FirstProcessSetUp() {
    // If the mutex is not taken in 500 ms, set-up is skipped and the port stays closed.
    const TWaitResult wait = m_serialMutex.Wait(500);
    if (!Taken(wait))
        return true; // no port, but the load stands: every exchange fails as a port error
    try {
        const std::string iniPath = TurbexIniPath();
        if (iniPath.empty()) {
            // Without a settings path the port opens with fixed defaults and traffic logging stays
            // off.
            m_port.Open("COM1", 9600, 0, 8, 2, false);
        } else {
            // The file names the device to open: one that another user can
            // change is not followed.
            if (QFileInfo::exists(QString::fromStdString(iniPath))) {
                const QFileInfo info(QString::fromStdString(iniPath));
                // The folder is checked before the file; the first refusal found is reported.
                QString reason = platform::UnsafeFileReason(info.absolutePath(), true);
                if (reason.isEmpty())
                    reason = platform::UnsafeFileReason(info.absoluteFilePath(), false);
                if (!reason.isEmpty())
                    throw std::runtime_error("settings refused: " + reason.toStdString());
            }
            const TTurbexSettings s = ReadTurbexSettings(iniPath);
            m_bLogTraffic = s.LogTraffic != 0;
            m_port.Open(s.PortName, uint32_t(s.BaudRate), uint8_t(s.Parity), uint8_t(s.BitsByte), uint8_t(s.StopBits),
                        s.DisableCtsDsr == 1);
            m_port.SetTimeouts(uint32_t(s.Interval), uint32_t(s.TotalMult), uint32_t(s.TotalConst));
        }
        // Published so other processes can see the first process's port handle.
        m_pShared->firstPortHandle = m_port.Handle();
    } catch (const std::exception& e) {
        // A refused settings file lands here as well; the port is left closed, so this returns
        // false and Attach fails.
        m_port.Close();
        std::fprintf(stderr, "Turbex: %s\n", e.what());
        MessageBox("Unable to open the com port", "KYROCOMM");
    }
    // Released on every path, success or not.
    m_serialMutex.Release();
    return m_port.IsOpen();
}

void TTurbexProcess::LaterProcessSetUp() {
    // Published before the request so the serving side can see who asks.
    __atomic_store_n(&m_pShared->requestingPid, int32_t(::getpid()), __ATOMIC_SEQ_CST);
    TCommTimeouts timeouts;
    // Receives the port's file descriptor and read timeouts from the serving process; a bad
    // descriptor makes Attach below throw.
    const int fd = RequestPortHandle(m_sSocketPath, m_sPortHoldersPath, 5000, 2000, timeouts);
    __atomic_store_n(&m_pShared->duplicatedHandle, fd, __ATOMIC_SEQ_CST);
    try {
        m_port.Attach(fd);
        m_port.SetTimeouts(timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                           timeouts.ReadTotalTimeoutConstant);
    } catch (const CRS232Error&) {
        // No port: the process stays loaded and every exchange fails as a port error.
        m_port.Close();
    }
}

void TTurbexProcess::StartIdleThread() { m_nIdleSlot = CreateSlotThread("", 0, 1000, nullptr, 0); }

int64_t TTurbexProcess::KillWaitMs() const {
    // Long enough for a polling thread to finish the exchange it is in.
    const TCommTimeouts& t = m_port.Timeouts();
    // With a multiplier of 0 and a constant of 1000 this waits 2000 + 500 + 0 + 1000 = 3500 ms.
    return 2000 + 500 + int64_t(t.ReadTotalTimeoutMultiplier) * kSlotBufferSize + t.ReadTotalTimeoutConstant;
}

bool TTurbexProcess::StopSlot(int slot) {
    std::shared_ptr<TSlotRuntime> rt;
    {
        std::lock_guard<std::mutex> table(m_tableMutex);
        // The runtime is copied out under the table lock, so the signal and wait below run without
        // holding it.
        rt = m_slots[size_t(slot)];
    }
    if (!rt)
        return true;
    // Set first so ReadFromSerialSendThread stops reporting this slot at once.
    rt->killed = true;
    const uint64_t one = 1;
    if (::write(rt->killFd, &one, sizeof(one)) != sizeof(one))
        std::fprintf(stderr, "Turbex: cannot signal the send thread of slot %d\n", slot);
    bool ended;
    {
        std::unique_lock<std::mutex> lock(rt->endedMutex);
        // PollingThread sets ended and notifies under endedMutex, so this wait cannot miss the
        // wake-up.
        ended = rt->endedCv.wait_for(lock, std::chrono::milliseconds(KillWaitMs()), [&] { return rt->ended; });
    }
    if (!ended) {
        // It ends by itself later; until then the slot stays busy.
        if (rt->thread.joinable())
            rt->thread.detach();
        return false;
    }
    if (rt->thread.joinable())
        rt->thread.join();
    std::lock_guard<std::mutex> table(m_tableMutex);
    // The slot is cleared only if it still holds this same runtime.
    if (m_slots[size_t(slot)] == rt)
        m_slots[size_t(slot)].reset();
    return true;
}

bool TTurbexProcess::TearDown() {
    bool allStopped = true;
    for (int i = 0; i < kSlotCount; ++i)
        allStopped = StopSlot(i) && allStopped;
    m_nIdleSlot = -1;
    {
        // Under m_serverLock because polling threads read the listen fd under it.
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_server.Close();
    }
    m_bAttached = false;
    if (allStopped) {
        // A thread that did not stop may still wait on these: then they stay.
        m_port.Close();
        std::lock_guard<std::mutex> lock(m_mutexHandleLock);
        m_serialMutex.Close();
        m_sendParSem.Close();
    }
    // Every attached process increments this counter once, so each teardown gives back exactly its
    // own count.
    if (m_pShared)
        __atomic_sub_fetch(&m_pShared->attachCount, 1, __ATOMIC_SEQ_CST);
    m_pShared = nullptr;
    m_shared.Close();
    m_portHolders.Close();
    m_members.Close();
    m_setupLock.Close();
    m_bLogTraffic = false;
    // The held count returns to zero, as a fresh attach expects.
    m_nMutexHeld = 0;
    m_nAttachResult = kTurbexAttachFailed;
    return allStopped;
}

int32_t TTurbexProcess::Detach() {
    std::lock_guard<std::mutex> api(m_apiMutex);
    if (!m_bAttached)
        return 0;
    // Returns early when not attached, so a second Detach is harmless.
    return TearDown() ? 0 : int32_t(kTurbexMutexTimeout);
}

// ---- hand-over -------------------------------------------------------------

void TTurbexProcess::ServeHandOver() {
    // Called from Attach and every polling thread; m_serverLock keeps one at a time on the server.
    std::lock_guard<std::mutex> lock(m_serverLock);
    if (!m_bAttached || !m_port.IsOpen())
        return;
    if (!m_server.IsServing()) {
        // Only the process that takes over the server lock file serves; others return here.
        if (!m_server.TryTakeOver(m_sServerLockPath, m_sSocketPath))
            return;
        if (m_pShared)
            __atomic_store_n(&m_pShared->servingPid, int32_t(::getpid()), __ATOMIC_SEQ_CST);
    }
    // Hands the open port's descriptor and timeouts to any pending requester.
    m_server.ServePending(m_port.Handle(), m_port.Timeouts());
}

// ---- the mutex -------------------------------------------------------------

int32_t TTurbexProcess::CreateSerialMutex() {
    // Guards against TearDown closing the mutex at the same moment.
    std::lock_guard<std::mutex> lock(m_mutexHandleLock);
    if (m_serialMutex.IsOpen())
        return kErrorAlreadyExists;
    bool existed = false;
    if (!m_serialMutex.Create(ObjectPath("SerialSendMutex"), true, existed))
        return kErrorAccessDenied;
    return existed ? kErrorAlreadyExists : 0;
}

int32_t TTurbexProcess::GetCommunicationMutex(int32_t ms) {
    if (!m_serialMutex.IsOpen())
        return kTurbexNoMutex;
    // Abandoned releases the mutex at once, so the caller does not hold it afterwards.
    switch (m_serialMutex.Wait(ms)) {
    case TWaitResult::Acquired:
        // A held count already set means a second acquire without a release; it is recorded in
        // mutex.dbg.
        if (m_nMutexHeld)
            WriteMutexDebug("GetCommMutex", m_nMutexHeld);
        else
            m_nMutexHeld = 1;
        return kTurbexOk;
    case TWaitResult::Abandoned: ReleaseCommunicationMutex(); return kTurbexMutexAbandoned;
    case TWaitResult::Timeout: return kTurbexMutexTimeout;
    default: return kTurbexMutexFailed;
    }
}

int32_t TTurbexProcess::ReleaseCommunicationMutex() {
    if (m_nMutexHeld)
        m_nMutexHeld = 0;
    else
        WriteMutexDebug("ReleaseCommMutex", m_nMutexHeld);
    // 1 when the named mutex was released, 0 otherwise.
    return m_serialMutex.Release() ? 1 : 0;
}

int32_t TTurbexProcess::SetPumpAnswerTimeout(int32_t ms) {
    // 200 is stored as 1000 and 9000 as 5000; the requested value is returned, not the clamped
    // one.
    m_nAnswerTimeout = std::clamp(ms, 1000, 5000);
    return ms;
}

// ---- exchanges -------------------------------------------------------------

int32_t TTurbexProcess::SerialSend(const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize,
                                   int32_t* answerLen, int32_t* status, char* errText, int32_t errTextSize) {
    if (answerLen)
        *answerLen = 0;
    if (status)
        *status = 0;
    CopyText(errText, errTextSize, "-- no error --");
    // A null or negative-length command is sent as zero bytes, and a missing answer buffer as size
    // 0.
    if (!cmd || cmdLen < 0)
        cmdLen = 0;
    if (!answer || answerSize < 0)
        answerSize = 0;
    // On failure the mutex result is returned with the outputs still reset.
    int32_t result = GetCommunicationMutex(500);
    if (result != 0)
        return result;
    try {
        // Logged under the mutex, so lines from every process appear in exchange order.
        if (m_bLogTraffic)
            AppendTrafficLog(SentLine(WallClockMs(), cmd, cmdLen));
        m_port.Send(cmd, cmdLen);
        const int32_t got = m_port.Receive(answer, answerSize);
        if (answerLen)
            *answerLen = got;
        if (m_bLogTraffic)
            AppendTrafficLog(RecvLine(WallClockMs(), answer, got));
    } catch (const CRS232Error& e) {
        // The port's code is offset by 8 into the result range, e.g. 7 becomes 15
        // (kTurbexReceiveFailed).
        result = e.Code() + 8;
        if (status)
            *status = result;
        CopyText(errText, errTextSize, e.what());
    }
    // Released after a failed exchange as well.
    ReleaseCommunicationMutex();
    return result;
}

int32_t TTurbexProcess::CreateSerialSendThread(const char* cmd, int32_t cmdLen, int32_t intervalMs, void* hwnd,
                                               uint32_t msg) {
    std::lock_guard<std::mutex> api(m_apiMutex);
    const int slot = CreateSlotThread(cmd, cmdLen, intervalMs, hwnd, msg);
    return slot < 0 ? 0 : slot;
}

int TTurbexProcess::CreateSlotThread(const char* cmd, int32_t cmdLen, int32_t intervalMs, void* hwnd, uint32_t msg) {
    // A command must fit the slot's buffer.
    if (!m_bAttached || !m_sendParSem.IsOpen() || cmdLen < 0 || cmdLen > kSlotBufferSize || (cmdLen > 0 && !cmd))
        return -1;
    if (m_bLogTraffic && GetCommunicationMutex(500) == 0) {
        AppendTrafficLog(ThreadLine(WallClockMs(), cmdLen > 0 ? static_cast<unsigned char>(cmd[0]) : 0));
        ReleaseCommunicationMutex();
    }
    // The record is written under the lock every reader of the table takes.
    const TWaitResult wait = m_sendParSem.Wait(100);
    if (wait != TWaitResult::Acquired && wait != TWaitResult::Abandoned)
        return -1;
    int slot = -1;
    {
        std::lock_guard<std::mutex> table(m_tableMutex);
        // The first free slot wins.
        for (int i = 0; i < kSlotCount && slot < 0; ++i) {
            std::shared_ptr<TSlotRuntime>& busy = m_slots[size_t(i)];
            // A slot whose kill gave up waiting is free once its thread has ended.
            if (busy && busy->killed && busy->Ended())
                busy.reset();
            if (!busy)
                slot = i;
        }
        if (slot >= 0) {
            auto rt = std::make_shared<TSlotRuntime>();
            // Nonblocking, so StopSlot's write never stalls.
            rt->killFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            SendSlot& record = m_slotTable[size_t(slot)];
            record = SendSlot{};
            if (cmdLen > 0)
                std::memcpy(record.cmd, cmd, size_t(cmdLen));
            record.cmdLen = cmdLen;
            record.interval = intervalMs;
            try {
                if (rt->killFd < 0)
                    throw std::runtime_error("no kill event");
                // The thread starts while the semaphore is held, so its first wait blocks until
                // the record is complete.
                rt->thread = std::thread(&TTurbexProcess::PollingThread, this, rt, slot, hwnd, msg);
                // Stored only after the thread exists; if starting it throws, the slot stays free.
                m_slots[size_t(slot)] = rt;
            } catch (const std::exception&) {
                slot = -1;
            }
        }
    }
    m_sendParSem.Release();
    return slot;
}

int32_t TTurbexProcess::ReadFromSerialSendThread(int32_t slot, const char* cmd, int32_t cmdLen, char* answer,
                                                 int32_t answerSize, int32_t* answerLen, int32_t* status, char* errText,
                                                 int32_t errTextSize) {
    if (!m_sendParSem.IsOpen())
        return kTurbexNoSemaphore;
    if (slot < 0 || slot >= kSlotCount)
        return kTurbexOtherCommand;
    {
        std::lock_guard<std::mutex> table(m_tableMutex);
        // A quick check before the wait; it is repeated below because a kill may happen while
        // waiting.
        if (!m_slots[size_t(slot)] || m_slots[size_t(slot)]->killed)
            return kTurbexOtherCommand;
    }
    // Only a wait that got the semaphore in order may report an answer: one
    // whose holder died reports the wait as failed and frees it for the next.
    const TWaitResult wait = m_sendParSem.Wait(100);
    if (wait == TWaitResult::Abandoned)
        m_sendParSem.Release();
    if (wait != TWaitResult::Acquired)
        return kTurbexSemaphoreTimeout;
    int32_t result;
    bool busy;
    {
        std::lock_guard<std::mutex> table(m_tableMutex);
        busy = m_slots[size_t(slot)] && !m_slots[size_t(slot)]->killed;
    }
    const SendSlot& s = m_slotTable[size_t(slot)];
    if (!busy) {
        result = kTurbexOtherCommand;
    } else if (cmdLen == s.cmdLen && (cmdLen <= 0 || (cmd && std::strncmp(s.cmd, cmd, size_t(cmdLen)) == 0))) {
        // An answerLen of 0 means no exchange has finished yet.
        if (s.answerLen >= 1) {
            // Cut to the caller's buffer.
            const int32_t n = answer ? std::min(s.answerLen, std::max(answerSize, 0)) : 0;
            if (n > 0)
                std::memcpy(answer, s.answer, size_t(n));
            if (answerLen)
                *answerLen = n;
            if (status)
                *status = s.status;
            CopyText(errText, errTextSize, s.errText);
            result = kTurbexOk;
        } else {
            if (answerLen)
                *answerLen = 0;
            result = kTurbexNoAnswerYet;
        }
    } else {
        result = kTurbexOtherCommand;
    }
    m_sendParSem.Release();
    return result;
}

int32_t TTurbexProcess::KillSerialSend(int32_t slot) {
    if (slot < 0 || slot >= kSlotCount)
        return kTurbexOtherCommand;
    std::lock_guard<std::mutex> api(m_apiMutex);
    // Killing the idle slot also forgets it, so no later call treats that slot as idle.
    if (slot == m_nIdleSlot)
        m_nIdleSlot = -1;
    return StopSlot(slot) ? kTurbexOk : kTurbexMutexTimeout;
}

// ---- polling threads -------------------------------------------------------

bool TTurbexProcess::WaitForKill(int killFd, int32_t intervalMs) {
    platform::IClock& clock = platform::Clock();
    // A negative interval waits zero time, so poll only checks what is ready.
    const int64_t end = clock.MonotonicMs() + std::max(intervalMs, 0);
    for (;;) {
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(m_serverLock);
            // Read again each round because the server may take over or close meanwhile.
            listenFd = m_server.ListenFd();
        }
        const int64_t remaining = std::max<int64_t>(0, end - clock.MonotonicMs());
        pollfd fds[2] = {{killFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        // Without a listen fd only the kill fd is polled.
        const int rc = ::poll(fds, listenFd >= 0 ? 2 : 1, int(remaining));
        if (rc > 0 && (fds[0].revents & POLLIN))
            return true;
        // A newcomer asks for the port: serve it now rather than after the interval.
        if (rc > 0 && listenFd >= 0 && (fds[1].revents & POLLIN))
            ServeHandOver();
        if (clock.MonotonicMs() >= end)
            return false;
    }
}

void TTurbexProcess::PollingThread(std::shared_ptr<TSlotRuntime> rt, int slot, void* hwnd, uint32_t msg) {
    // Local copies let the exchange run without holding the semaphore.
    char cmd[kSlotBufferSize];
    int32_t cmdLen = 0;
    int32_t interval = 0;
    char answer[kSlotBufferSize];
    char errText[kSlotBufferSize];
    SendSlot& s = m_slotTable[size_t(slot)];
    // The table's address goes out as lParam with every posted message.
    const intptr_t table = reinterpret_cast<intptr_t>(m_slotTable.data());
    auto post = [&](intptr_t wParam) {
        if (hwnd && m_services.postMessage)
            m_services.postMessage(hwnd, msg, wParam, table);
    };
    // If the record cannot be read within 100 ms the thread ends at once and is marked ended.
    if (Taken(m_sendParSem.Wait(100))) {
        cmdLen = s.cmdLen;
        std::memcpy(cmd, s.cmd, size_t(cmdLen));
        interval = s.interval;
        m_sendParSem.Release();
        while (!WaitForKill(rt->killFd, interval)) {
            if (Taken(m_sendParSem.Wait(100))) {
                // The record is read again each round, so a command change there is picked up.
                cmdLen = s.cmdLen;
                std::memcpy(cmd, s.cmd, size_t(cmdLen));
                m_sendParSem.Release();
            }
            ServeHandOver();
            // An empty command does no exchange: this is the idle slot's loop.
            if (cmdLen == 0)
                continue;
            int32_t got = 0, status = 0;
            const int32_t result =
                SerialSend(cmd, cmdLen, answer, kSlotBufferSize, &got, &status, errText, kSlotBufferSize);
            // Without the semaphore this round's result is dropped.
            if (!Taken(m_sendParSem.Wait(100)))
                continue;
            if (result != 0) {
                s.answerLen = 0;
                // A failure stores no answer, and the posted wParam carries the result code.
                CopyText(s.errText, s.errTextSize, "Serial Send Error");
                s.status = result;
                post(result);
            } else if (s.cmdLen == cmdLen && std::memcmp(s.cmd, cmd, size_t(cmdLen)) == 0) {
                std::memcpy(s.answer, answer, size_t(got));
                s.answerLen = got;
                CopyText(s.errText, s.errTextSize, errText);
                s.status = status;
                post(0);
            }
            m_sendParSem.Release();
        }
    }
    std::lock_guard<std::mutex> lock(rt->endedMutex);
    // Set and notified under endedMutex so StopSlot's wait wakes.
    rt->ended = true;
    rt->endedCv.notify_all();
}

} // namespace turbex
