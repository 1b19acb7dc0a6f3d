// The C entry points of libturbex.so. No exception leaves them: a failure is
// reported through the result code.

#include "turbex/turbex_exports.h"

#include "turbex/turbex_library.h"

#include <cstdio>

// Default visibility keeps these names exported even when the library is built with hidden
// symbols.
#define TURBEX_EXPORT extern "C" __attribute__((visibility("default")))

using turbex::TTurbexProcess;

namespace {

// Runs fn and turns any exception into onError; a std::exception's message goes to standard error,
// other exceptions are silent.
template <typename Fn>
int32_t Guarded(int32_t onError, Fn fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Turbex: %s\n", e.what());
    } catch (...) {
    }
    return onError;
}

} // namespace

TURBEX_EXPORT int32_t TurbexAttach(const TurbexHostServices* services) {
    return Guarded(kTurbexAttachFailed, [&] { return TTurbexProcess::Instance().Attach(services); });
}

TURBEX_EXPORT int32_t TurbexDetach(void) {
    // A thrown Detach reports the same code as a thread that did not stop, so the caller keeps the
    // library loaded.
    return Guarded(kTurbexMutexTimeout, [&] { return TTurbexProcess::Instance().Detach(); });
}

TURBEX_EXPORT int32_t SerialSend(const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize, int32_t* answerLen,
                                 int32_t* status, char* errText, int32_t errTextSize) {
    return Guarded(kTurbexMutexFailed, [&] {
        return TTurbexProcess::Instance().SerialSend(cmd, cmdLen, answer, answerSize, answerLen, status, errText,
                                                     errTextSize);
    });
}

TURBEX_EXPORT int32_t CreateSerialSendThread(const char* cmd, int32_t cmdLen, int32_t intervalMs, void* hwnd,
                                             uint32_t msg) {
    // 0 on an exception, the same value the library gives when no slot is made.
    return Guarded(
        0, [&] { return TTurbexProcess::Instance().CreateSerialSendThread(cmd, cmdLen, intervalMs, hwnd, msg); });
}

TURBEX_EXPORT int32_t ReadFromSerialSendThread(int32_t slot, const char* cmd, int32_t cmdLen, char* answer,
                                               int32_t answerSize, int32_t* answerLen, int32_t* status, char* errText,
                                               int32_t errTextSize) {
    return Guarded(kTurbexSemaphoreTimeout, [&] {
        return TTurbexProcess::Instance().ReadFromSerialSendThread(slot, cmd, cmdLen, answer, answerSize, answerLen,
                                                                   status, errText, errTextSize);
    });
}

TURBEX_EXPORT int32_t KillSerialSend(int32_t slot) {
    return Guarded(kTurbexMutexTimeout, [&] { return TTurbexProcess::Instance().KillSerialSend(slot); });
}

// Not wrapped: it only clamps and stores the value.
TURBEX_EXPORT int32_t SetPumpAnswerTimeout(int32_t ms) { return TTurbexProcess::Instance().SetPumpAnswerTimeout(ms); }

TURBEX_EXPORT int32_t CreateSerialMutex(void) {
    // An exception reads as a failed create.
    return Guarded(turbex::kErrorAccessDenied, [&] { return TTurbexProcess::Instance().CreateSerialMutex(); });
}

TURBEX_EXPORT int32_t GetCommunicationMutex(int32_t ms) {
    return Guarded(kTurbexMutexFailed, [&] { return TTurbexProcess::Instance().GetCommunicationMutex(ms); });
}

TURBEX_EXPORT int32_t ReleaseCommunicationMutex(void) {
    return Guarded(0, [&] { return TTurbexProcess::Instance().ReleaseCommunicationMutex(); });
}

// Does nothing and always returns 0.
TURBEX_EXPORT int32_t OpenSerialDialog(void) { return 0; }

// Unloading with threads still running would pull the code from under them.
__attribute__((destructor)) static void TurbexUnload() {
    // Runs on unload or exit; Instance is never destroyed, so it is still there. Detach stops the
    // threads before their code goes away.
    try {
        if (TTurbexProcess::Instance().IsAttached())
            TTurbexProcess::Instance().Detach();
    } catch (...) {
    }
}
