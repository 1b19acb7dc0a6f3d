#pragma once
// Bus calls that wait for their answer, and what a program serves meanwhile.
//
// A program of the original platform that called another one went on
// serving what reached it while it waited: the calls of other programs, its
// window messages, its timers. Two programs that called each other at the
// same moment, or a peer that called back before it answered, never waited
// for each other until a time-out. A program that asks for the same
// (SetServeCallsWhileWaiting: the console and the stand-ins) runs its event
// loop, without user input, while a call of its main thread waits; any other
// blocks until the answer or the time-out.
//
// What is served in the middle of a call must not pull the ground from under
// the code that waits (free the object it works on, change the values it is
// reading). Such work goes through RunOutsideCalls: at once when no call
// waits, otherwise from the event loop as soon as the last waiting call has
// its answer, in the order it came.
//
//   platform::RunOutsideCalls([this] { CloseWindow(); });

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <functional>

namespace platform {

// Process-wide, off at start (a program that is not written for it would
// find its own code running in the middle of a call).
void SetServeCallsWhileWaiting(bool serve);
bool ServeCallsWhileWaiting();

// Sends the call and waits at most timeoutMs for its answer (the reply, or an
// error message: no answer in time, peer gone). Serves while it waits when
// the program asked for it and the caller is the main thread. A program that
// is ending (its event loops told to quit) waits without serving.
QDBusMessage CallAndWait(QDBusConnection bus, const QDBusMessage& call, int timeoutMs);

// Calls of this thread now waiting for their answer (nested: a call served
// while another waits may wait itself).
int CallsWaiting();

// Runs work now when no call waits, else once none does (main thread only).
void RunOutsideCalls(std::function<void()> work);

// From now on no call waits past deadline: a call waiting now ends there
// without its answer, as does a later one, and one made once it passed gets
// none at once (an error reply, no answer); calls served in the middle of
// others and calls that block without serving alike. A program that closes
// at once waits no longer than that for a peer that hangs. The earliest
// limit holds: a later one that ends later changes nothing, so that a wait a
// message bounds ("5 s at most") keeps that bound whatever asks for it again.
void LimitCallWaits(QDeadlineTimer deadline);

} // namespace platform
