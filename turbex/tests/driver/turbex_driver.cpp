// Command-line driver of libturbex.so for the tests: loads the library given
// as the first argument, then reads one command per line from standard input
// and answers each with one line on standard output.
//
//   attach | detach | pid | mutex | release | dialog | crash
//   get <ms> | timeout <ms> | kill <slot>
//   send <hex|-> [answerSize] [errTextSize]  -> send <rc> <status> <len> <hex|-> <errText>
//   timedsend <hex|->                        -> timedsend <rc> <len> <ms the call took>
//   thread <hex|-> <intervalMs> [msg]        -> thread <slot>; with a message number the thread
//                                               posts to a window: post <msg> <wParam> <table>, the
//                                               table being what lParam points at: the slots with
//                                               a command as <slot>=<command hex>:<answer hex|->,
//                                               joined by commas
//   read <slot> <hex|-> [answerSize]         -> read <rc> <len> <hex|-> <status> <errText>
//   readwait <slot> <hex|-> <ms>             -> as read, retried until an answer or ms passed
//   holdsem                                  -> holdsem <wait result>: takes "SendParSemaphore"
//                                               as another process would, and keeps it
//   releasesem                               -> releasesem <1|0>: gives it back
//   loop <id> <count>                        -> loop <ok> <wrong> <failed>
//       sends "P<id>:<n>\r" count times and expects "A<id>:<n>\r" back

#include "turbex/named_objects.h"
#include "turbex/turbex_exports.h"
#include "turbex/turbex_library.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Entry points of the loaded library, resolved by name in main in this field order.
struct TLibrary {
    TTurbexAttach attach;
    TTurbexDetach detach;
    TSerialSend serialSend;
    TCreateSerialSendThread createThread;
    TReadFromSerialSendThread readThread;
    TKillSerialSend kill;
    TSetPumpAnswerTimeout setTimeout;
    TCreateSerialMutex createMutex;
    TGetCommunicationMutex getMutex;
    TReleaseCommunicationMutex releaseMutex;
    TOpenSerialDialog dialog;
};

// Two hex digits make one byte, so "4142" gives "AB"; a trailing odd digit is dropped and "-"
// gives an empty string.
std::string FromHex(const std::string& hex) {
    std::string out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Uppercase, two digits per byte, so a byte 0x0D gives "0D"; a length of 0 or less gives "-", so
// every answer line keeps its token count.
std::string ToHex(const char* data, int32_t len) {
    if (len <= 0)
        return "-";
    std::string out;
    char b[3];
    for (int32_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof(b), "%02X", unsigned(static_cast<unsigned char>(data[i])));
        out += b;
    }
    return out;
}

// Flushed after each line, so the test reading the pipe sees every answer at once.
void Answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Turns a message box into an output line, so no dialog ever blocks.
void ShowMessage(const char* text, const char* caption) { Answer(std::string("msgbox ") + caption + ": " + text); }

// The library posts while it holds the slot table's lock, so the table can be read here.
void PostMessage(void*, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    // lParam points at kSlotCount slots; a slot with cmdLen 0 or less is skipped, so slot 2 with
    // command "P" and no answer gives "2=50:-".
    std::string table;
    const auto* slots = reinterpret_cast<const turbex::SendSlot*>(lParam);
    for (int i = 0; slots && i < turbex::kSlotCount; ++i) {
        if (slots[i].cmdLen <= 0)
            continue;
        table += (table.empty() ? "" : ",") + std::to_string(i) + "=" + ToHex(slots[i].cmd, slots[i].cmdLen) + ":" +
                 ToHex(slots[i].answer, slots[i].answerLen);
    }
    // The table is "-" when no slot holds a command.
    Answer("post " + std::to_string(msg) + " " + std::to_string(wParam) + " " + (table.empty() ? "-" : table));
}

// Ends the process with status 2 when an entry point is not found.
template <typename T>
T Bind(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "missing entry point %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<T>(p);
}

} // namespace

int main(int argc, char** argv) {
    // Requires an absolute path, so dlopen loads that very file rather than searching the library
    // path.
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: turbex_driver /absolute/path/libturbex.so\n");
        return 2;
    }
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not at
    // the first call.
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const TLibrary t{Bind<TTurbexAttach>(lib, "TurbexAttach"),
                     Bind<TTurbexDetach>(lib, "TurbexDetach"),
                     Bind<TSerialSend>(lib, "SerialSend"),
                     Bind<TCreateSerialSendThread>(lib, "CreateSerialSendThread"),
                     Bind<TReadFromSerialSendThread>(lib, "ReadFromSerialSendThread"),
                     Bind<TKillSerialSend>(lib, "KillSerialSend"),
                     Bind<TSetPumpAnswerTimeout>(lib, "SetPumpAnswerTimeout"),
                     Bind<TCreateSerialMutex>(lib, "CreateSerialMutex"),
                     Bind<TGetCommunicationMutex>(lib, "GetCommunicationMutex"),
                     Bind<TReleaseCommunicationMutex>(lib, "ReleaseCommunicationMutex"),
                     Bind<TOpenSerialDialog>(lib, "OpenSerialDialog")};
    // Lives on main's stack for the whole command loop.
    const TurbexHostServices services{&ShowMessage, &PostMessage};
    // Tells the test that loading and binding are done.
    Answer("ready");

    // Opened by the first holdsem and kept, held or not, across later commands.
    turbex::TNamedMutex semaphore;
    std::string line;
    // Standard input closing ends the loop just as quit does.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "attach") {
            Answer("attach " + std::to_string(t.attach(&services)));
        } else if (cmd == "detach") {
            Answer("detach " + std::to_string(t.detach()));
        } else if (cmd == "pid") {
            Answer("pid " + std::to_string(::getpid()));
        } else if (cmd == "mutex") {
            Answer("mutex " + std::to_string(t.createMutex()));
        } else if (cmd == "release") {
            Answer("release " + std::to_string(t.releaseMutex()));
        } else if (cmd == "dialog") {
            Answer("dialog " + std::to_string(t.dialog()));
        } else if (cmd == "crash") {
            // _exit skips destructors and exit handlers, so the library is never detached; the
            // process ends with status 7.
            std::fflush(stdout);
            ::_exit(7);
        } else if (cmd == "get" || cmd == "timeout" || cmd == "kill") {
            // With no number given, v stays 0.
            int32_t v = 0;
            in >> v;
            const int32_t rc = cmd == "get" ? t.getMutex(v) : cmd == "timeout" ? t.setTimeout(v) : t.kill(v);
            Answer(cmd + " " + std::to_string(rc));
        } else if (cmd == "send") {
            std::string hex;
            // The optional sizes stay 1000, the size of the buffers below, when absent.
            int32_t answerSize = 1000, errSize = 1000;
            in >> hex >> answerSize >> errSize;
            const std::string data = FromHex(hex);
            char answer[1000] = {}, err[1000] = {};
            // The -5 values show in the output whether the library wrote len and status.
            int32_t len = -5, status = -5;
            const int32_t rc =
                t.serialSend(data.data(), int32_t(data.size()), answer, answerSize, &len, &status, err, errSize);
            Answer("send " + std::to_string(rc) + " " + std::to_string(status) + " " + std::to_string(len) + " " +
                   ToHex(answer, len) + " " + err);
        } else if (cmd == "timedsend") {
            std::string hex;
            in >> hex;
            const std::string data = FromHex(hex);
            char answer[1000], err[1000];
            int32_t len = -5, status = -5;
            // A steady clock, so the measured time ignores changes of the wall clock.
            const auto start = std::chrono::steady_clock::now();
            const int32_t rc = t.serialSend(data.data(), int32_t(data.size()), answer, 1000, &len, &status, err, 1000);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            Answer("timedsend " + std::to_string(rc) + " " + std::to_string(len) + " " + std::to_string(ms.count()));
        } else if (cmd == "thread") {
            std::string hex;
            int32_t interval = 1000;
            uint32_t msg = 0;
            in >> hex >> interval >> msg;
            const std::string data = FromHex(hex);
            // Its address serves as a non-null window handle; a message number of 0 passes no
            // window.
            static int window; // any address stands for the window handle
            Answer("thread " + std::to_string(t.createThread(data.data(), int32_t(data.size()), interval,
                                                             msg ? &window : nullptr, msg)));
        } else if (cmd == "read" || cmd == "readwait") {
            int32_t slot = 0, answerSize = 1000, waitMs = 0;
            std::string hex;
            in >> slot >> hex;
            if (cmd == "read")
                in >> answerSize;
            else
                in >> waitMs;
            const std::string data = FromHex(hex);
            char answer[1000];
            char err[1000];
            int32_t len, status, rc;
            // For read, waitMs is 0, so the loop makes exactly one call.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            for (;;) {
                std::memset(answer, 0, sizeof(answer));
                // "untouched" shows whether the library wrote any error text.
                std::strcpy(err, "untouched");
                len = -5;
                status = -5;
                rc =
                    t.readThread(slot, data.data(), int32_t(data.size()), answer, answerSize, &len, &status, err, 1000);
                // Retries every 5 ms only while the answer is kTurbexNoAnswerYet and time remains.
                if (rc != kTurbexNoAnswerYet || std::chrono::steady_clock::now() >= end)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // A negative len prints "-".
            Answer("read " + std::to_string(rc) + " " + std::to_string(len) + " " + ToHex(answer, len > 0 ? len : 0) +
                   " " + std::to_string(status) + " " + err);
        } else if (cmd == "loop") {
            int id = 0, count = 0;
            in >> id >> count;
            int ok = 0, wrong = 0, failed = 0;
            for (int n = 0; n < count; ++n) {
                // For id 3 and n 0 it sends "P3:0\r" and expects "A3:0\r".
                const std::string frame = "P" + std::to_string(id) + ":" + std::to_string(n) + "\r";
                const std::string expect = "A" + std::to_string(id) + ":" + std::to_string(n) + "\r";
                char answer[1000], err[1000];
                int32_t len = 0, status = 0;
                const int32_t rc =
                    t.serialSend(frame.data(), int32_t(frame.size()), answer, 1000, &len, &status, err, 1000);
                // Failures are detailed on standard error, so standard output keeps one line per
                // command.
                if (rc != 0) {
                    ++failed;
                    std::fprintf(stderr, "loop %d: exchange %d failed with %d: %s\n", id, n, rc, err);
                } else if (std::string(answer, size_t(len)) == expect)
                    ++ok;
                else
                    ++wrong;
            }
            Answer("loop " + std::to_string(ok) + " " + std::to_string(wrong) + " " + std::to_string(failed));
        } else if (cmd == "holdsem") {
            bool existed = false;
            // Non-recursive, on the same per-user path a library process would open. The printed
            // number is the TWaitResult order: 0 Acquired, 1 Abandoned, 2 Timeout, 3 Failed.
            if (!semaphore.IsOpen() && !semaphore.Create(turbex::ObjectPath("SendParSemaphore"), false, existed))
                Answer("holdsem failed");
            else
                Answer("holdsem " + std::to_string(int(semaphore.Wait(1000))));
        } else if (cmd == "releasesem") {
            // Prints 0 when Release answers false.
            Answer(std::string("releasesem ") + (semaphore.Release() ? "1" : "0"));
        } else if (cmd == "quit") {
            break;
        } else {
            Answer("unknown " + cmd);
        }
    }
    // Returns without detaching or unloading the library.
    return 0;
}
