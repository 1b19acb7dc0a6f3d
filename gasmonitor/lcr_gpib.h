#pragma once
// Driver of the HP 4263B LCR meter on the PC's own GPIB board: a worker
// thread sets the meter up, triggers and fetches readings in a loop, and
// hands the last one (Cp in nF, D, time stamp in seconds) to the script
// thread; MeasReady tells the script thread once per new reading.

#include "platform/errors.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

QUELVO_DECLARE_EXCEPTION(ELCRCommError, Exception);

enum TCorrType { ctShort, ctOpen, ctLoad };

// An auto-reset event of this process.
class TAutoResetEvent {
public:
    void Set();
    // True when it was set within the time (and resets it).
    bool Wait(int ms);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_Set = false;
};

class TLCRGPIB {
public:
    // Opens board "GPIB0" and the meter at devnum, clears it and checks its
    // identity. Raises ELCRCommError; the thread is not started.
    static std::unique_ptr<TLCRGPIB> CreateAndInit(int devnum, double TimeNow);
    ~TLCRGPIB(); // Destroy: ends the thread, takes the device off line
    TLCRGPIB(const TLCRGPIB&) = delete;
    TLCRGPIB& operator=(const TLCRGPIB&) = delete;

    void ConfigMeas(double MeasTime, double Voltage, double Frequency);
    double GetLastReading(double& timeStamp);
    double GetLastDissipation();
    bool MeasReady();
    QString PerformCorrection(TCorrType type);

    // Single steps (public for tests of the meter dialogue).
    void SendConfig();
    int ReadOperCondition();
    bool TriggerMeas();
    bool IsMeasReady();
    void ReadMeasurement();
    void SendStr(const QString& command);
    QString GetStr();

    bool Started() const { return m_Started; }

    // Milliseconds between polls and the longest wait for a new set-up.
    static constexpr int kPollMs = 200;
    static constexpr int kMutexWaitMs = 1000;
    // How long a correction waits for the worker's dialogue with the meter.
    static constexpr int kCorrectionWaitMs = 10000;
    // The meter's time to measure a correction standard before its data is asked for.
    static constexpr int kCorrectionSettleMs = 1500;

private:
    TLCRGPIB() = default;
    void Execute();
    // The bus lock shared with the host library, or the driver's own when
    // no host library is bound.
    bool LockBus();
    void UnlockBus();

    double Cp = 0, D = 0, TimeStamp = 0;
    int HostHandle = -1, DevHandle = -1, DeviceNumber = 0;
    double m_TimeOffset = 0;
    // Creation on the monotonic count: readings are stamped with the seconds
    // since, which a daylight-saving change or a clock set must not move.
    qint64 m_InitMs = 0;
    TAutoResetEvent m_ConfigEvent, m_MeasReady;
    std::mutex m_ConfigLock; // the set-up fields below
    int m_Iterations = 1;
    double m_Aperture = 0.5, m_Volt = 0, m_Freq = 0;
    std::shared_mutex m_Sync;
    // One command and its answer, and the worker's trigger-to-read cycle,
    // hold this so two dialogues never mix on the bus.
    std::recursive_timed_mutex m_Dialogue;
    std::timed_mutex m_OwnBusLock;
    std::thread m_Thread;
    std::atomic<bool> m_Terminated{false};
    bool m_Started = false;
};
