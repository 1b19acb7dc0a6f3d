/*
 * Shows exceptions in the modal UI's error box and ends the application by raising a process-wide
 * flag and queuing quit. TerminateWithMessage and TerminateWithException first pass the text to
 * the optional startup-failure handler, then show the box, then terminate. ApplicationTerminated
 * reads the flag, and ResetApplicationTerminated clears it.
 */
#include "widgets/termination.h"

#include "platform/errors.h"
#include "widgets/modal_ui.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <utility>

namespace ui {

namespace {

// Atomic, so it may be set and read on different threads.
std::atomic<bool> g_terminated{false};

std::function<void(const QString&)>& StartupFailureHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

void TellStartupFailure(const QString& cause) {
    // Without a handler, nothing is told.
    if (const auto handler = StartupFailureHandler())
        handler(cause);
}

QString MessageOf(const std::exception& e) {
    // The program's own Exception supplies Message(). Any other exception gives what(), read as
    // UTF-8.
    const auto* own = dynamic_cast<const Exception*>(&e);
    return own ? own->Message() : QString::fromUtf8(e.what());
}

} // namespace

QString ExceptionBoxText(const QString& message) {
    QString text = message;
    // A period is added only when the last character sorts above '.': "Port busy" becomes "Port
    // busy.", while text ending in '.', '!' or ')' stays as it is.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void ShowException(const std::exception& e) { ModalUi().MessageDlg(ExceptionBoxText(MessageOf(e)), mtError, mbOK); }

void ApplicationTerminate() {
    g_terminated = true;
    // Queued, so quit runs once the event loop gets control again. Without an application, only
    // the flag is set.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool ApplicationTerminated() { return g_terminated; }

void ResetApplicationTerminated() { g_terminated = false; }

void SetStartupFailureHandler(std::function<void(const QString& cause)> handler) {
    StartupFailureHandler() = std::move(handler);
}

void TerminateWithMessage(const QString& text) {
    // The handler gets the breaks already expanded, while ShowMessage gets the raw text, which the
    // Qt modal UI expands itself.
    TellStartupFailure(ExpandLineBreaks(text));
    ShowMessage(text);
    ApplicationTerminate();
}

void TerminateWithException(const std::exception& e) {
    const QString text = ExceptionBoxText(MessageOf(e));
    TellStartupFailure(text);
    ModalUi().MessageDlg(text, mtError, mbOK);
    ApplicationTerminate();
}

} // namespace ui
