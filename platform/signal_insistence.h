#pragma once
// One request to end, however many termination signals carry it. Closing a
// terminal brings the kernel's hang-up and the shell's own milliseconds
// apart; a service manager that stops a session sends SIGTERM and SIGHUP
// together; a terminal may pass one Ctrl+C to a program twice. Such signals
// are the request the first one made. Only a person insisting asks for more:
// Ctrl+C or SIGTERM again, a second or more after the first signal, to end at
// once what the first one started (a shut-down, a wizard's abort code). A
// hang-up never insists: it comes from a terminal or session that is going
// away, not from a person waiting for the program.
//
//   platform::SignalInsistence insistence;
//   platform::OnTerminationSignal([&](int signal) {
//       switch (insistence.Take(signal)) {
//       case platform::SignalMeaning::FirstRequest: StartEnding(); break;
//       case platform::SignalMeaning::SameRequest: break;
//       case platform::SignalMeaning::Insisting: EndAtOnce(); break;
//       }
//   });
//
// Time is the process clock's monotonic count when the signal reached the
// event loop (platform::TerminationSignalArrivalMs): signals that came
// together are one request even when the first one's work (a shut-down's
// calls to a host that is slow to answer) takes longer than a second.

#include <QtGlobal>

namespace platform {

enum class SignalMeaning {
    // The first signal: the program starts to end.
    FirstRequest,
    // Part of the request already made: nothing more to do.
    SameRequest,
    // A person insisting: end at once what the first signal started.
    Insisting,
};

// How long after the first signal a SIGINT or SIGTERM insists.
inline constexpr qint64 kInsistingAfterMs = 1000;

class SignalInsistence {
public:
    // What the signal that came now asks for.
    SignalMeaning Take(int signal);

private:
    bool m_requested = false;
    qint64 m_firstMs = 0;
};

} // namespace platform
