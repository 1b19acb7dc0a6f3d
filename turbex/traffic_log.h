#pragma once
// The debug files of the library, in the current folder: the traffic log
// "Turbex.dbg" (appended) and "mutex.dbg" (written over from its start).

#include <cstdint>
#include <string>

namespace turbex {

// "%2X," for every byte: upper-case hexadecimal of the unsigned byte, space-padded to two.
std::string HexBytes(const char* data, int32_t length);
// "<prefix>: %d s %d ms: " with the wall clock's seconds since 1970 and milliseconds.
std::string StampedPrefix(const char* prefix, int64_t msSinceEpoch);
// The two lines of one exchange; Recv is written after the answer came.
std::string SentLine(int64_t msSinceEpoch, const char* data, int32_t length);
std::string RecvLine(int64_t msSinceEpoch, const char* data, int32_t length);
std::string ThreadLine(int64_t msSinceEpoch, unsigned char firstByte);

int64_t WallClockMs();
void AppendTrafficLog(const std::string& text);
// "Mutex Count error in <where> %d" written at the start of mutex.dbg.
void WriteMutexDebug(const char* where, int32_t held);

} // namespace turbex
