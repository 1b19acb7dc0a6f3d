#pragma once
// One command channel to the turbo pump over the pump serial link library:
// either each command is sent on demand, or (thread mode) a library polling
// thread repeats the channel's command every second and Receive hands back
// its latest answer without a new exchange.

#include "platform/errors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

QUELVO_DECLARE_EXCEPTION(ERS232Error, Exception);
QUELVO_DECLARE_EXCEPTION(ENoThread, ERS232Error);
QUELVO_DECLARE_EXCEPTION(ENoAnswerYet, ERS232Error);

class TRS232 {
public:
    TRS232();
    ~TRS232();
    TRS232(const TRS232&) = delete;
    TRS232& operator=(const TRS232&) = delete;

    // Sends at once, except the polled command itself in thread mode (the
    // polling thread sends that one). Outside thread mode the command becomes
    // the one a later thread will poll.
    void Send(const QByteArray& outs);
    // The answer of the last direct exchange, or in thread mode the polling
    // thread's latest answer; raises ENoAnswerYet when the thread has none.
    // theByteCount is not used: the answer is what arrived.
    void Receive(std::int32_t theByteCount, QByteArray& instr);
    bool ErrorStatus() const { return error != 0; }
    QString ErrorString() const;

    bool UseThread() const { return getFromThread; }
    // True starts a polling thread for the last command sent (ENoThread when
    // the library made none); False stops it.
    void SetUseThread(bool Value);

private:
    static constexpr std::int32_t kBufferSize = 1000;
    void NotLoaded();

    char errorbuf[kBufferSize] = {};
    char inbuf[kBufferSize] = {};
    std::int32_t bytesread = 0;
    std::int32_t error = 0;
    std::int32_t myThread = 0;
    bool getFromThread = false;
    bool FirstThreadRead = false;
    QByteArray threadCmd;
};

// A new channel for a pump driver, owned by the process. A driver's channels
// and the library's polling threads behind them outlive the driver and run
// until the process ends, so no driver frees them; the process keeps every
// one it made, and the driver only points at its own.
TRS232& NewPumpChannel();
