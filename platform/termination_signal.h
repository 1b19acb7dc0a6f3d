#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, a closed
// terminal or session) as a request to close: the program runs the path its
// window's close runs instead of dying where it stands. A SIGHUP that the
// program was started to ignore (nohup) stays ignored.
//
//   platform::OnTerminationSignal([&](int) { form.close(); });
//
// The signal handler only sets a flag, reads the system's monotonic clock and
// writes the signal number with that time into a pipe, all safe inside a
// handler. A socket notifier on the application's event loop reads the pipe
// and calls the callback there, once per signal caught, so the callback may
// do anything the event loop may do. Signals are served one at a time, in
// the order they came: one that comes while the callback of the one before
// it runs (a callback that lets the event loop run) is served once that
// callback has returned, so that what the later one writes never comes
// before what the earlier one writes.

#include <QtGlobal>
#include <functional>

namespace platform {

// Catches SIGTERM, SIGINT and SIGHUP from now on and calls onSignal with the signal
// number on the event loop of the application (call it on the main thread,
// with the application object made). A later call replaces the callback.
void OnTerminationSignal(std::function<void(int signal)> onSignal);

// For a program that left its event loop for good (its display went away
// under it and it finishes without windows): serves the signals caught so
// far here, as the event loop would, in order, each calling the callback.
// Call it where the program waits. A callback under way further down the
// stack, which never returns now, does not hold them up.
void ServeTerminationSignalsWithoutEventLoop();

// Catches them for a program without an event loop: it asks
// TerminationRequested where it can stop safely.
void CatchTerminationSignals();

// True once one of them was caught.
bool TerminationRequested();

// Inside the callback: when the signal was delivered to the process, in
// milliseconds of the system's monotonic clock (CLOCK_MONOTONIC, read by the
// signal handler), however long the event loop or the callbacks before took
// to come to it. Elsewhere: that clock now. It is not the process clock of
// platform/clock.h: it times a person's hand (platform/signal_insistence.h),
// which a test build's clock running fast must not make look slow.
qint64 TerminationSignalArrivalMs();

// Inside the callback: how long ago the signal was delivered (its wait for
// its turn), so that a wait the callback bounds ("5 s at most") counts from
// the signal, not from when the loop came to it. Elsewhere 0.
qint64 TerminationSignalAgeMs();

// "SIGTERM", "SIGINT" or "SIGHUP" ("another signal" for any other number).
const char* TerminationSignalName(int signal);

// Back to the default actions of the signals, the flag cleared (tests).
void ResetTerminationSignals();

} // namespace platform
