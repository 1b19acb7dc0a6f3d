// Entry points of the host communication library stand-in. No exception may
// leave a C entry point: each one catches and answers with its result code.

#include "standins/kyrocomm/kyrocomm_standin.h"

#include "standins/kyrocomm/bus_lock.h"
#include "standins/kyrocomm/host_controller.h"
#include "standins/kyrocomm/redirect_poster.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The only bus address the simulated controller answers; a transfer to any other device gets
// KYRO_BUS_NO_LISTENER unless a queued outcome answers it first.
constexpr int kHostDevice = 15;

// A scripted result that GpibSend uses once in place of the controller; it is checked before the
// device, so an outcome with an empty Command answers the next transfer to any address.
struct Outcome {
    std::string Command; // empty: any
    std::string Reply;
    int HostError = 0;
    int BusError = 0;
    std::string ErrorText;
};

struct Registration {
    std::string Window;
    unsigned Message = 0;
};

// All shared state of the library, guarded by Mutex; Record keeps every transfer that passed the
// argument check, with its device, in the order sent.
struct Library {
    std::mutex Mutex;
    std::unique_ptr<kyrocomm::HostController> Controller = std::make_unique<kyrocomm::HostController>();
    std::deque<Outcome> Outcomes;
    std::vector<std::pair<int, std::string>> Record;
    std::map<int, Registration> Redirects;
    int NextRedirect = 1;
    KyroRedirectHook Hook = nullptr;
};

// A function-local static, built on first use, so every entry point shares one Library.
Library& Lib() {
    static Library lib;
    return lib;
}

// Copies text as a NUL-terminated string into at most size bytes.
void CopyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0)
        return;
    // One byte is kept for the terminator: with size 4 and text "abcdef", "abc" and a NUL are
    // written.
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

int Finish(const std::string& reply, int hostError, const std::string& errorText, int busError, char* replyBuf,
           int replySize, int* replyLength, int* hostErrorOut, char* errorBuf, int errorSize) {
    // The caller's buffer sets the limit: a longer answer is cut, never overrun.
    int n = 0;
    if (replyBuf && replySize > 0) {
        // The reply may fill the whole buffer, and then no NUL follows: with replySize 5, "12;"
        // gives n 3 and a NUL at index 3, but "123456;" gives n 5 and no NUL, so callers must go
        // by replyLength.
        n = static_cast<int>(std::min(reply.size(), static_cast<size_t>(replySize)));
        std::memcpy(replyBuf, reply.data(), static_cast<size_t>(n));
        if (n < replySize)
            replyBuf[n] = '\0';
    }
    if (replyLength)
        *replyLength = n;
    if (hostErrorOut)
        *hostErrorOut = hostError;
    CopyText(errorText, errorBuf, errorSize);
    // The bus error is the return value; the host error goes only through hostErrorOut.
    return busError;
}

// Tells every registered window of a set point the host hands over (lParam
// 0) or aborts; answers how many were told. Delivered outside the library's
// lock: a receiver may call back into it.
int PostRedirect(long long lParam) {
    // The targets and hook are copied under the lock and used after it is released, so a receiver
    // that calls back into the library cannot deadlock on Mutex.
    std::vector<Registration> targets;
    KyroRedirectHook hook;
    {
        Library& lib = Lib();
        std::lock_guard<std::mutex> guard(lib.Mutex);
        for (const auto& r : lib.Redirects)
            targets.push_back(r.second);
        hook = lib.Hook;
    }
    int told = 0;
    for (const auto& t : targets) {
        bool delivered = kyrocomm::PostToWindow(t.Window, t.Message, 0, lParam);
        // With a test hook set, every window counts as told, whether or not the post reached it.
        if (hook) {
            hook(t.Window.c_str(), t.Message, 0, lParam);
            delivered = true;
        }
        if (delivered) {
            ++told;
        } else {
            // The set point is gone for that window: a program whose bus
            // went away would otherwise never learn why nothing came.
            std::fprintf(stderr,
                         "host library stand-in: window %s was not told that the host %s a temperature set point: "
                         "no session bus reaches it\n",
                         t.Window.c_str(), lParam == 0 ? "hands over" : "aborts");
            std::fflush(stderr);
        }
    }
    // Counts windows reached, not registrations; with no registrations the result is 0.
    return told;
}

} // namespace

extern "C" {

int GpibSend(int device, const char* command, int commandLength, char* reply, int replySize, int* replyLength,
             int* hostError, char* errorText, int errorTextSize, int reserved, int timeoutMs) {
    try {
        (void)reserved;
        // A bad buffer is answered before the transfer is recorded, so it never shows in
        // KyroTest_CommandCount.
        if (!command || commandLength < 0)
            return Finish("", 0, "Invalid command buffer", KYRO_BUS_BAD_ARGUMENT, reply, replySize, replyLength,
                          hostError, errorText, errorTextSize);
        const std::string text(command, static_cast<size_t>(commandLength));
        Library& lib = Lib();
        {
            std::lock_guard<std::mutex> guard(lib.Mutex);
            // Recorded before the bus lock is taken, so a transfer that then times out on the lock
            // still appears in the record.
            lib.Record.emplace_back(device, text);
        }
        // The transfer holds the bus lock, so programs that take it see a quiet bus.
        const int lock = kyrocomm::BusLock::Acquire(timeoutMs);
        if (lock == 1)
            return Finish("", 0, "Timed out waiting for the bus", KYRO_BUS_LOCK_TIMEOUT, reply, replySize, replyLength,
                          hostError, errorText, errorTextSize);
        if (lock != 0)
            return Finish("", 0, "Bus lock unusable: " + kyrocomm::BusLock::LastError(), KYRO_BUS_LOCK_FAILED, reply,
                          replySize, replyLength, hostError, errorText, errorTextSize);
        std::string answer, error;
        int host = 0, bus = 0;
        bool redirected = false;
        {
            std::lock_guard<std::mutex> guard(lib.Mutex);
            // The first queued outcome whose Command is empty or equals the whole text wins, and
            // is removed, so each outcome answers exactly one transfer.
            auto scripted = std::find_if(lib.Outcomes.begin(), lib.Outcomes.end(),
                                         [&](const Outcome& o) { return o.Command.empty() || o.Command == text; });
            if (scripted != lib.Outcomes.end()) {
                answer = scripted->Reply;
                host = scripted->HostError;
                bus = scripted->BusError;
                error = scripted->ErrorText;
                lib.Outcomes.erase(scripted);
            } else if (device != kHostDevice) {
                bus = KYRO_BUS_NO_LISTENER;
                error = "No listener at bus address " + std::to_string(device);
            } else {
                kyrocomm::HostReply r = lib.Controller->Execute(text);
                answer = r.Text;
                host = r.HostError;
                error = r.ErrorText;
                // Asked only after the controller ran; taking the flag clears it, so one command
                // posts at most one hand-over.
                redirected = lib.Controller->TakeTemperatureRedirect();
            }
        }
        // The bus lock is released before windows are told, so a receiver may start its own
        // transfer.
        kyrocomm::BusLock::Release();
        // The controller hands a temperature command to the option while
        // redirection is on, as it does with the host application's.
        if (redirected)
            PostRedirect(0);
        return Finish(answer, host, error, bus, reply, replySize, replyLength, hostError, errorText, errorTextSize);
    } catch (...) {
        return Finish("", 0, "Internal error", KYRO_BUS_BAD_ARGUMENT, reply, replySize, replyLength, hostError,
                      errorText, errorTextSize);
    }
}

// Always reports status 0; only the host device is accepted.
int GpibTrigger(int device, int* status) {
    if (status)
        *status = 0;
    return device == kHostDevice ? 0 : KYRO_BUS_NO_LISTENER;
}

int GetDevice(const char* name) {
    // "DEV15" names device 15: the number after the first three characters.
    if (!name || std::strlen(name) <= 3)
        return -1;
    // atoi stops at the first non-digit, so "DEVx" gives 0 rather than -1.
    return std::atoi(name + 3);
}

int SetSRQTimeout(int) { return 0; }

int RegisterForAdvisories(const char*, unsigned, int) { return 0; }

int UnregisterFromAdvisories(int) { return 0; }

int RegisterForRedirects(const char* window, unsigned message, int reserved) {
    try {
        (void)reserved;
        // An empty name or "0" registers nothing and returns 0, which is never a handle because
        // NextRedirect starts at 1.
        if (!window || !*window || std::strcmp(window, "0") == 0)
            return 0;
        Library& lib = Lib();
        std::lock_guard<std::mutex> guard(lib.Mutex);
        // Handles keep rising and are not reused after UnregisterFromRedirects, nor after
        // KyroTest_Reset, which leaves NextRedirect alone.
        const int handle = lib.NextRedirect++;
        lib.Redirects[handle] = Registration{window, message};
        return handle;
    } catch (...) {
        return 0;
    }
}

int UnregisterFromRedirects(int handle) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    // 0 when the handle was registered, 1 when it was unknown or already removed.
    return lib.Redirects.erase(handle) ? 0 : 1;
}

int GetCommunicationMutex(int timeoutMs) {
    try {
        // The same codes as Acquire, so a program holding this lock makes GpibSend wait or time
        // out; 2 stands for an internal failure.
        return kyrocomm::BusLock::Acquire(timeoutMs);
    } catch (...) {
        return 2;
    }
}

int ReleaseCommunicationMutex(void) {
    kyrocomm::BusLock::Release();
    return 0;
}

// ---- Test control ----

void KyroTest_Reset(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    // A fresh controller drops scripted answers, items, status word, stored settings, monitors and
    // the test clock together.
    lib.Controller = std::make_unique<kyrocomm::HostController>();
    lib.Outcomes.clear();
    lib.Record.clear();
    lib.Redirects.clear();
    lib.Hook = nullptr;
}

void KyroTest_QueueOutcome(const char* command, const char* reply, int hostError, int busError, const char* errorText) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    // Null strings become empty, so a null command queues an outcome that matches any transfer.
    lib.Outcomes.push_back(
        Outcome{command ? command : "", reply ? reply : "", hostError, busError, errorText ? errorText : ""});
}

void KyroTest_SetAnswer(const char* query, const char* answer) {
    if (!query)
        return;
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    lib.Controller->SetAnswer(query, answer ? answer : "");
}

void KyroTest_SetItem(int item, const char* value) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    lib.Controller->SetItem(item, value ? value : "");
}

void KyroTest_SetStatusWord(int word) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    lib.Controller->SetStatusWord(word);
}

int KyroTest_CommandCount(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    return static_cast<int>(lib.Record.size());
}

int KyroTest_CommandText(int index, char* buffer, int size) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    if (index < 0 || index >= static_cast<int>(lib.Record.size()))
        return -1;
    const std::string& text = lib.Record[static_cast<size_t>(index)].second;
    CopyText(text, buffer, size);
    // Answers the full length even when the copy was cut to fit the buffer, and -1 for an index
    // outside the record.
    return static_cast<int>(text.size());
}

int KyroTest_CommandDevice(int index) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    if (index < 0 || index >= static_cast<int>(lib.Record.size()))
        return -1;
    return lib.Record[static_cast<size_t>(index)].first;
}

void KyroTest_ClearCommands(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    lib.Record.clear();
}

// The hook is read by PostRedirect under the lock but called outside it.
void KyroTest_SetRedirectHook(KyroRedirectHook hook) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    lib.Hook = hook;
}

// Goes through the same delivery as a redirected temperature command; 0 announces a hand-over and
// any other value an abort, as the diagnostic in PostRedirect words it.
int KyroTest_TriggerRedirect(long long lParam) { return PostRedirect(lParam); }

int KyroTest_RedirectRegistrations(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    return static_cast<int>(lib.Redirects.size());
}

// Takes effect on the current controller only; KyroTest_Reset returns the monitors to the paced
// insert clock.
void KyroTest_SetClock(long long (*monotonicMs)(void)) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.Mutex);
    lib.Controller->SetClock(monotonicMs);
}

// Does not take the library's Mutex; the name goes straight to BusLock, null becoming empty.
void KyroTest_SetBusLockName(const char* name) { kyrocomm::BusLock::SetName(name ? name : ""); }

} // extern "C"
