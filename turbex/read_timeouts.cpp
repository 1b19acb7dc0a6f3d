#include "turbex/read_timeouts.h"

#include <algorithm>

namespace turbex {

TReadDeadline::TReadDeadline(const TCommTimeouts& timeouts, uint32_t bytesAsked, int64_t startMs) {
    if (timeouts.ReadIntervalTimeout == kMaxDword && timeouts.ReadTotalTimeoutMultiplier == 0 &&
        timeouts.ReadTotalTimeoutConstant == 0) {
        m_bReturnAtOnce = true;
        return;
    }
    const int64_t total = int64_t(timeouts.ReadTotalTimeoutMultiplier) * bytesAsked +
                          int64_t(timeouts.ReadTotalTimeoutConstant);
    m_bTotal = timeouts.ReadTotalTimeoutMultiplier != 0 || timeouts.ReadTotalTimeoutConstant != 0;
    m_nTotalEndMs = startMs + total;
    m_bInterval = timeouts.ReadIntervalTimeout != 0 && timeouts.ReadIntervalTimeout != kMaxDword;
    m_nIntervalMs = timeouts.ReadIntervalTimeout;
}

void TReadDeadline::BytesArrived(int64_t nowMs) {
    m_bGotByte = true;
    m_nLastByteMs = nowMs;
}

int64_t TReadDeadline::WaitMs(int64_t nowMs) const {
    if (m_bReturnAtOnce)
        return 0;
    int64_t wait = -1;
    if (m_bTotal)
        wait = std::max<int64_t>(0, m_nTotalEndMs - nowMs);
    if (m_bInterval && m_bGotByte) {
        const int64_t interval = std::max<int64_t>(0, m_nLastByteMs + m_nIntervalMs - nowMs);
        wait = wait < 0 ? interval : std::min(wait, interval);
    }
    return wait;
}

} // namespace turbex
