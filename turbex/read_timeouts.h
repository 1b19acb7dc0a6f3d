#pragma once
// The read time-outs of a Windows serial port (in milliseconds), emulated on
// a monotonic microsecond count: an interval between two bytes (counted from
// the first byte on), a total of multiplier * bytes asked + constant (counted
// from the start of the read), and the special case "interval MAXDWORD,
// totals 0": answer at once with what has arrived. Microseconds, because at
// 9600 baud a byte takes 1.15 ms: a deadline kept in whole milliseconds ends
// a short interval up to a millisecond early, before the next byte is due.

#include <cstdint>

namespace turbex {

struct TCommTimeouts {
    uint32_t ReadIntervalTimeout = 50;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 200;
};

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

class TReadDeadline {
public:
    TReadDeadline(const TCommTimeouts& timeouts, uint32_t bytesAsked, int64_t startUs);
    // Tells the reader that bytes arrived at nowUs (restarts the interval).
    void BytesArrived(int64_t nowUs);
    // Microseconds the reader may still wait for the next byte: 0 means the
    // read is over, -1 means no limit.
    int64_t WaitUs(int64_t nowUs) const;
    bool ReturnAtOnce() const { return m_bReturnAtOnce; }

private:
    bool m_bReturnAtOnce = false;
    bool m_bTotal = false;
    bool m_bInterval = false;
    int64_t m_nTotalEndUs = 0;
    int64_t m_nIntervalUs = 0;
    bool m_bGotByte = false;
    int64_t m_nLastByteUs = 0;
};

} // namespace turbex
