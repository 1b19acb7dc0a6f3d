#pragma once
// How a program shows an error that ends what it was doing, and how it asks
// to end, for code with no window of its own (a reader that meets a broken
// installation, a program's main before its event loop runs). The boxes go
// through ui::ModalUi(), so this header pulls in no window class.

#include <QString>
#include <exception>
#include <functional>

namespace ui {

// Shows the error box for an exception (its message, ended by a full stop).
void ShowException(const std::exception& e);
// The text of that box.
QString ExceptionBoxText(const QString& message);

// Asks the application to end: it quits as soon as its event loop runs.
void ApplicationTerminate();
bool ApplicationTerminated();

// A start that fails before the event loop runs: the handler learns the
// cause first (a server started for a creation answers its creator with
// it), then the operator sees it, and the application is asked to end.
void SetStartupFailureHandler(std::function<void(const QString& cause)> handler);
// The cause in the plain message dialog.
void TerminateWithMessage(const QString& text);
// The exception in the error box, as the event loop shows one.
void TerminateWithException(const std::exception& e);
// Tests start each case with a fresh flag.
void ResetApplicationTerminated();

} // namespace ui
