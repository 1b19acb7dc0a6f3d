/*
 * Turns a port's read time-outs into the deadline of one read: the constructor fixes the end of
 * the total and the length of the interval, BytesArrived restarts the interval, and WaitUs answers
 * how long the read may still wait.
 */
#include "turbex/read_timeouts.h"

#include <algorithm>

namespace turbex {

TReadDeadline::TReadDeadline(const TCommTimeouts& timeouts, uint32_t bytesAsked, int64_t startUs) {
    if (timeouts.ReadIntervalTimeout == kMaxDword && timeouts.ReadTotalTimeoutMultiplier == 0 &&
        timeouts.ReadTotalTimeoutConstant == 0) {
        m_bReturnAtOnce = true;
        return;
    }
    // Worked in 64 bits: multiplier 2, 10 bytes and constant 200 give 220 ms, so the total ends at
    // startUs + 220000.
    const int64_t total =
        int64_t(timeouts.ReadTotalTimeoutMultiplier) * bytesAsked + int64_t(timeouts.ReadTotalTimeoutConstant);
    m_bTotal = timeouts.ReadTotalTimeoutMultiplier != 0 || timeouts.ReadTotalTimeoutConstant != 0;
    m_nTotalEndUs = startUs + total * 1000;
    m_bInterval = timeouts.ReadIntervalTimeout != 0 && timeouts.ReadIntervalTimeout != kMaxDword;
    m_nIntervalUs = int64_t(timeouts.ReadIntervalTimeout) * 1000;
}

void TReadDeadline::BytesArrived(int64_t nowUs) {
    m_bGotByte = true;
    m_nLastByteUs = nowUs;
}

int64_t TReadDeadline::WaitUs(int64_t nowUs) const {
    if (m_bReturnAtOnce)
        return 0;
    int64_t wait = -1;
    if (m_bTotal)
        wait = std::max<int64_t>(0, m_nTotalEndUs - nowUs);
    // The interval counts only once a byte has come, and the nearer deadline wins: a total ending
    // in 100000 us and an interval ending in 30000 us give 30000.
    if (m_bInterval && m_bGotByte) {
        const int64_t interval = std::max<int64_t>(0, m_nLastByteUs + m_nIntervalUs - nowUs);
        wait = wait < 0 ? interval : std::min(wait, interval);
    }
    return wait;
}

} // namespace turbex
