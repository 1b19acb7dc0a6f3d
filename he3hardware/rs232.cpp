/*
 * Wraps the pump library's serial entry points in TRS232 channels kept for the life of the
 * process. A channel works synchronously, where Send performs the whole exchange and Receive hands
 * back its bytes, or in thread mode, where a library thread repeats the last synchronous command
 * and Receive fetches that thread's latest complete answer.
 */
#include "he3hardware/rs232.h"

#include "he3hardware/turbex_binding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct TPumpChannels {
    std::mutex mutex;
    std::vector<std::unique_ptr<TRS232>> channels;
};

// Never destroyed: a polling thread may still run when exit handlers do.
TPumpChannels& PumpChannels() {
    static TPumpChannels* channels = new TPumpChannels;
    return *channels;
}

} // namespace

TRS232& NewPumpChannel() {
    TPumpChannels& all = PumpChannels();
    std::lock_guard<std::mutex> lock(all.mutex);
    // Each channel sits in its own heap object, so the reference returned stays valid as the
    // vector grows; the mutex serialises creation.
    all.channels.push_back(std::make_unique<TRS232>());
    return *all.channels.back();
}

TRS232::TRS232() = default;

TRS232::~TRS232() {
    if (myThread != 0 && TurbexEntryPoints().KillSerialSend)
        TurbexEntryPoints().KillSerialSend(myThread);
}

// Without the library an exchange fails as a channel error, never as a call
// through an empty entry point.
void TRS232::NotLoaded() {
    bytesread = 0;
    error = kTurbexSendFailed;
    std::memset(errorbuf, 0, sizeof errorbuf);
    std::strncpy(errorbuf, "Turbex not loaded", sizeof errorbuf - 1);
}

void TRS232::Send(const QByteArray& outs) {
    // In thread mode the polling thread already repeats this command, so nothing is sent; a
    // different command is still sent directly but does not replace threadCmd.
    if (getFromThread && outs == threadCmd)
        return;
    const auto serialSend = TurbexEntryPoints().SerialSend;
    if (!serialSend) {
        NotLoaded();
    } else {
        bytesread = 0;
        serialSend(outs.constData(), std::int32_t(outs.size()), inbuf, kBufferSize, &bytesread, &error, errorbuf,
                   kBufferSize);
        bytesread = std::clamp(bytesread, 0, kBufferSize);
    }
    if (!getFromThread)
        threadCmd = outs;
}

void TRS232::Receive(std::int32_t, QByteArray& instr) {
    // The first Receive after the thread starts returns the synchronous answer already in inbuf.
    if (getFromThread && !FirstThreadRead) {
        const auto read = TurbexEntryPoints().ReadFromSerialSendThread;
        // Only a complete answer of the thread counts: any other result
        // would hand back an earlier exchange's bytes as fresh ones.
        std::int32_t result = kTurbexNoAnswerYet;
        if (read) {
            std::int32_t length = 0;
            result = read(myThread, threadCmd.constData(), std::int32_t(threadCmd.size()), inbuf, kBufferSize, &length,
                          &error, errorbuf, kBufferSize);
            if (result == 0)
                bytesread = std::clamp(length, 0, kBufferSize);
        }
        if (result != 0)
            throw ENoAnswerYet(QStringLiteral("No answer yet from the pump"));
    }
    // In synchronous mode this is the last Send's answer; the expected-length argument is not
    // used.
    instr = QByteArray(inbuf, bytesread);
    FirstThreadRead = false;
}

QString TRS232::ErrorString() const {
    if (!ErrorStatus())
        return QStringLiteral("No Error");
    return QString::fromLatin1(errorbuf, int(strnlen(errorbuf, sizeof errorbuf)));
}

void TRS232::SetUseThread(bool Value) {
    if (Value == getFromThread)
        return;
    if (Value) {
        // A thread is made only after a command has been sent, since it polls threadCmd.
        if (!threadCmd.isEmpty()) {
            const auto create = TurbexEntryPoints().CreateSerialSendThread;
            myThread = create ? create(threadCmd.constData(), std::int32_t(threadCmd.size()), 1000, nullptr, 0) : 0;
            if (myThread == 0)
                throw ENoThread(QStringLiteral("No thread was created"));
            FirstThreadRead = true;
        }
        getFromThread = true;
    } else {
        if (myThread != 0 && TurbexEntryPoints().KillSerialSend)
            TurbexEntryPoints().KillSerialSend(myThread);
        myThread = 0;
        getFromThread = false;
    }
}
