/*
 * Builds the text of the library's debug files and writes them. Traffic lines are a "Sent"/"Recv"
 * stamp plus a hex dump and end in CRLF; AppendTrafficLog hands each whole line to
 * platform::AppendRecord for Turbex.dbg. The mutex-count line is written from offset 0 of
 * mutex.dbg.
 */
#include "turbex/traffic_log.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace turbex {

namespace {
const char kLineEnd[] = "\r\n";

// Writes the text over the start of the file.
void WriteAtStart(int fd, const std::string& text) {
    // Loops because pwrite may write fewer bytes than asked; it stops on an error or a zero-byte
    // write.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n <= 0)
            return;
        done += size_t(n);
    }
}
} // namespace

std::string HexBytes(const char* data, int32_t length) {
    std::string out;
    char item[8];
    for (int32_t i = 0; i < length; ++i) {
        // The unsigned char cast keeps a byte such as 0xFF from sign-extending: it prints "FF,"
        // rather than being cut to "FFFFFFF" in the 8-byte buffer. 0x0A prints " A,".
        std::snprintf(item, sizeof(item), "%2X,", static_cast<unsigned>(static_cast<unsigned char>(data[i])));
        out += item;
    }
    return out;
}

std::string StampedPrefix(const char* prefix, int64_t msSinceEpoch) {
    char text[96];
    // With 1234567 ms and "Sent" this gives "Sent: 1234 s 567 ms: ".
    std::snprintf(text, sizeof(text), "%s: %lld s %d ms: ", prefix, static_cast<long long>(msSinceEpoch / 1000),
                  static_cast<int>(msSinceEpoch % 1000));
    return text;
}

std::string SentLine(int64_t ms, const char* data, int32_t length) {
    return StampedPrefix("Sent", ms) + HexBytes(data, length) + kLineEnd;
}

std::string RecvLine(int64_t ms, const char* data, int32_t length) {
    return StampedPrefix("Recv", ms) + HexBytes(data, length) + kLineEnd;
}

std::string ThreadLine(int64_t ms, unsigned char firstByte) {
    char text[128];
    std::snprintf(text, sizeof(text), "Creating serial send thread (%2X) at : %lld s %d ms: ", unsigned(firstByte),
                  static_cast<long long>(ms / 1000), static_cast<int>(ms % 1000));
    return text;
}

int64_t WallClockMs() { return platform::Clock().Now().toMSecsSinceEpoch(); }

void AppendTrafficLog(const std::string& text) {
    // Every process that loads the library appends here, each line whole.
    (void)platform::AppendRecord(QStringLiteral("Turbex.dbg"), QByteArray::fromStdString(text));
}

void WriteMutexDebug(const char* where, int32_t held) {
    char text[96];
    std::snprintf(text, sizeof(text), "Mutex Count error in %s %d%s", where, held, kLineEnd);
    // Without O_TRUNC, bytes of a longer earlier text stay after the new one.
    const int fd = ::open("mutex.dbg", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    WriteAtStart(fd, text);
    ::close(fd);
}

} // namespace turbex
