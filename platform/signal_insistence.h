#pragma once
// One request to end, however many termination signals carry it. Closing a
// terminal brings the kernel's hang-up and the shell's own milliseconds
// apart; a logout closes the terminal and stops what is left of the session
// (SIGTERM) a moment or seconds later; a service manager sends SIGTERM and
// SIGHUP together; a script or a system shut-down may send SIGTERM again and
// again; a terminal may pass one Ctrl+C to a program twice. Such signals are
// the request the first one made. Only a person at the terminal insists:
// Ctrl+C (SIGINT) a second or more after the first signal, to end at once
// what the first one started (a shut-down, a wizard's abort code). SIGTERM
// and SIGHUP never insist, in any order, number or spacing: they come from
// systems, and a system that must end the program sends SIGKILL after its
// own time-out.
//
//   platform::SignalInsistence insistence;
//   platform::OnTerminationSignal([&](int signal) {
//       switch (insistence.Take(signal, platform::TerminationSignalArrivalMs())) {
//       case platform::SignalMeaning::FirstRequest: StartEnding(); break;
//       case platform::SignalMeaning::SameRequest: break;
//       case platform::SignalMeaning::Insisting: EndAtOnce(); break;
//       }
//   });
//
// Arrival times are milliseconds of the system's monotonic clock taken when
// the signal was delivered (platform::TerminationSignalArrivalMs), not when
// the event loop came to it: a Ctrl+C pressed twice quickly stays one request
// however long the first one's work (a shut-down's calls to a host slow to
// answer) kept the second waiting. It is not the process clock
// (platform/clock.h): the second is a person's, and a test build whose clock
// runs 50 times as fast would take two Ctrl+C 50 ms apart for 2.5 s.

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

// How long after the first signal a SIGINT insists.
inline constexpr qint64 kInsistingAfterMs = 1000;

class SignalInsistence {
public:
    // What the signal that arrived at arrivalMs asks for.
    SignalMeaning Take(int signal, qint64 arrivalMs);

private:
    bool m_requested = false;
    qint64 m_firstMs = 0;
};

} // namespace platform
