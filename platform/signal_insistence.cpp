#include "platform/signal_insistence.h"

#include "platform/termination_signal.h"

#include <csignal>

namespace platform {

SignalMeaning SignalInsistence::Take(int signal) {
    const qint64 now = TerminationSignalArrivalMs();
    if (!m_requested) {
        m_requested = true;
        m_firstMs = now;
        return SignalMeaning::FirstRequest;
    }
    const bool byHand = signal == SIGINT || signal == SIGTERM;
    return byHand && now - m_firstMs >= kInsistingAfterMs ? SignalMeaning::Insisting : SignalMeaning::SameRequest;
}

} // namespace platform
