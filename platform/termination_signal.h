#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, a closed
// terminal or session) as a request to close: the program runs the path its
// window's close runs instead of dying where it stands. A SIGHUP that the
// program was started to ignore (nohup) stays ignored.
//
//   platform::OnTerminationSignal([&](int) { form.close(); });
//
// The signal handler only sets a flag and writes the signal number into a
// pipe, both safe inside a handler. A socket notifier on the application's
// event loop reads the pipe and calls the callback there, once per signal
// caught, so the callback may do anything the event loop may do.

#include <QtGlobal>
#include <functional>

namespace platform {

// Catches SIGTERM, SIGINT and SIGHUP from now on and calls onSignal with the signal
// number on the event loop of the application (call it on the main thread,
// with the application object made). A later call replaces the callback.
void OnTerminationSignal(std::function<void(int signal)> onSignal);

// Catches them for a program without an event loop: it asks
// TerminationRequested where it can stop safely.
void CatchTerminationSignals();

// True once one of them was caught.
bool TerminationRequested();

// Inside the callback: the process clock's monotonic count when the signal
// reached the event loop, the same for every signal that came with it,
// however long the callbacks before took. Elsewhere: the count now.
qint64 TerminationSignalArrivalMs();

// "SIGTERM", "SIGINT" or "SIGHUP" ("another signal" for any other number).
const char* TerminationSignalName(int signal);

// Back to the default actions of the signals, the flag cleared (tests).
void ResetTerminationSignals();

} // namespace platform
