#pragma once
// The library's state in one process: the port, the named objects, the slot
// table with its polling threads, and the set-up and tear-down of a process.
// The C entry points (turbex_exports.cpp) call these and catch everything.

#include "turbex/named_objects.h"
#include "turbex/port_handover.h"
#include "turbex/serial_port.h"
#include "turbex/turbex_exports.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace turbex {

constexpr int kSlotCount = 5;
constexpr int32_t kSlotBufferSize = 1000;
constexpr int32_t kErrorAlreadyExists = 183;
// The system error CreateSerialMutex answers when the mutex cannot be made.
constexpr int32_t kErrorAccessDenied = 5;

// One polling slot.
struct SendSlot {
    char cmd[kSlotBufferSize] = {};
    int32_t cmdLen = 0;
    char answer[kSlotBufferSize] = {};
    int32_t answerSize = kSlotBufferSize;
    int32_t answerLen = 0;
    int32_t status = 0;
    char errText[kSlotBufferSize] = {};
    int32_t errTextSize = kSlotBufferSize;
    int32_t interval = 0;
};

// The shared section: the 24 bytes every process maps. On Linux the port
// travels over a socket, so the handle fields only record what happened.
struct SharedPortData {
    int32_t attachCount;
    int32_t firstPortHandle;
    int32_t duplicatedHandle;
    int32_t servingPid;
    int32_t reserved;
    int32_t requestingPid;
};
static_assert(sizeof(SharedPortData) == 24);

// The thread of a busy slot. The slot stays busy until its thread has ended,
// even when a kill gives up waiting for it, so its record in the slot table
// is never handed to a new thread while the old one may still write it.
struct TSlotRuntime {
    int killFd = -1; // eventfd: set to stop the thread
    std::atomic<bool> killed{false};
    std::mutex endedMutex;
    std::condition_variable endedCv;
    bool ended = false;
    std::thread thread;
    bool Ended();
    ~TSlotRuntime();
};

class TTurbexProcess {
public:
    static TTurbexProcess& Instance();

    int32_t Attach(const TurbexHostServices* services);
    int32_t Detach();
    bool IsAttached() const { return m_bAttached; }

    int32_t SerialSend(const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize, int32_t* answerLen,
                       int32_t* status, char* errText, int32_t errTextSize);
    int32_t CreateSerialSendThread(const char* cmd, int32_t cmdLen, int32_t intervalMs, void* hwnd, uint32_t msg);
    int32_t ReadFromSerialSendThread(int32_t slot, const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize,
                                     int32_t* answerLen, int32_t* status, char* errText, int32_t errTextSize);
    int32_t KillSerialSend(int32_t slot);
    int32_t SetPumpAnswerTimeout(int32_t ms);
    int32_t CreateSerialMutex();
    int32_t GetCommunicationMutex(int32_t ms);
    int32_t ReleaseCommunicationMutex();

private:
    TTurbexProcess() = default;
    int32_t AttachLocked();
    bool FirstProcessSetUp();
    void LaterProcessSetUp();
    void StartIdleThread();
    bool TearDown(); // false when a thread did not stop in time
    bool StopSlot(int slot);
    int64_t KillWaitMs() const;
    void PollingThread(std::shared_ptr<TSlotRuntime> runtime, int slot, void* hwnd, uint32_t msg);
    void ServeHandOver();
    void MessageBox(const char* text, const char* caption);

    std::mutex m_apiMutex;   // attach, detach, creating and killing slots
    std::mutex m_tableMutex; // the slot pointers
    std::atomic<bool> m_bAttached{false};
    int32_t m_nAttachResult = kTurbexAttachFailed;
    TurbexHostServices m_services{nullptr, nullptr};

    TLockFile m_setupLock;
    TLockFile m_members;
    TLockFile m_portHolders;
    TSharedMapping m_shared;
    SharedPortData* m_pShared = nullptr;

    std::mutex m_mutexHandleLock;
    TNamedMutex m_serialMutex; // "SerialSendMutex"
    TNamedMutex m_sendParSem;  // "SendParSemaphore"
    std::atomic<int32_t> m_nMutexHeld{0};

    CSerialPort m_port;
    std::mutex m_serverLock;
    TPortServer m_server;

    int CreateSlotThread(const char* cmd, int32_t cmdLen, int32_t intervalMs, void* hwnd, uint32_t msg);
    bool WaitForKill(int killFd, int32_t intervalMs);

    std::string m_sServerLockPath;
    std::string m_sSocketPath;
    std::string m_sPortHoldersPath;
    // The slot table: its records are read and written under "SendParSemaphore";
    // the polling threads post its address with every answer.
    std::array<SendSlot, kSlotCount> m_slotTable{};
    // The threads of the busy slots (null: free), under m_tableMutex.
    std::array<std::shared_ptr<TSlotRuntime>, kSlotCount> m_slots;
    int m_nIdleSlot = -1;
    bool m_bLogTraffic = false;
    int32_t m_nAnswerTimeout = 1000;
};

} // namespace turbex
