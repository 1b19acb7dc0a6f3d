#pragma once
// The Qt application the windows of the programs run in. An exception that
// reaches the event loop is shown in an error box and the program goes on,
// as an operator of a lab instrument expects.

#include <QApplication>
#include <exception>
#include <functional>

namespace ui {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs a dispatch of the event loop; an exception out of it is shown in the
// error box and the dispatch answers false.
bool GuardedDispatch(const std::function<bool()>& dispatch);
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
