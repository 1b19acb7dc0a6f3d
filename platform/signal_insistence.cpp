/*
 * Sorts each termination signal into the first request, a repeat of it, or an insisting SIGINT
 * timed from the first signal's arrival.
 */
#include "platform/signal_insistence.h"

#include <csignal>

namespace platform {

SignalMeaning SignalInsistence::Take(int signal, qint64 arrivalMs) {
    if (!m_requested) {
        m_requested = true;
        m_firstMs = arrivalMs;
        return SignalMeaning::FirstRequest;
    }
    // First at 5000 ms, SIGINT at 6000: 1000 ≥ 1000 gives Insisting; at 5999 it is SameRequest.
    return signal == SIGINT && arrivalMs - m_firstMs >= kInsistingAfterMs ? SignalMeaning::Insisting
                                                                          : SignalMeaning::SameRequest;
}

} // namespace platform
