#pragma once
// A display that goes away under a program (the X server ended: a logout, a
// server that crashed). Qt's xcb plugin reports it with the warning "The X11
// connection broke" and calls exit(1) as soon as the warning returns, from
// whichever pass of the event loop found it, nested ones included (a modal
// box, a wait that lets the events run). A program that must finish
// something first (the console's shut-down, a wizard's abort code) never
// returns there:
//
//   ui::OnDisplayLoss([&] { form.DisplayLost(); }); // never returns
//
// and from then on runs without the event dispatcher, which would only find
// the loss again: what it still serves it serves itself, and it ends the
// process with EndProcessWithoutDisplay.

#include <QString>
#include <functional>

namespace ui {

// The windowing library's report that its display connection broke (the
// xcb plugin's words, and Xlib's where it noticed first).
bool IsDisplayLossReport(const QString& text);

// Whether the connection to the X server broke, asked of libxcb; false on a
// platform without one (offscreen, Wayland) and before the application exists.
bool DisplayConnectionBroken();

// From now on the report of a broken display connection (on the main thread)
// calls `lost` after the message went to the handler installed before. `lost`
// is not to return: the plugin ends the process right after the report; one
// that does return ends the process with exit code 1, as the plugin would.
void OnDisplayLoss(std::function<void()> lost);

// Ends the process without going back to the event loop: what was sent on
// the session bus leaves first (the bus answers a call only after the
// messages sent before it), the standard streams are flushed, and the process
// exits with exitCode. Not exit(): the process's objects were made for the
// windows and the event loop that are gone, and nothing of theirs is left to do.
[[noreturn]] void EndProcessWithoutDisplay(int exitCode);

} // namespace ui
