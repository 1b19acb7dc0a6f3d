/*
 * Runs each Qt event dispatch under a guard, so an exception that escapes a handler is shown in a
 * modal error box and the event counts as unhandled. The constructor takes the regional number
 * settings from the locale. A process-wide atomic flag records a termination request, and the quit
 * is queued on the event loop.
 */
#include "console/ui/application.h"

#include "console/ui/modal_ui.h"
#include "platform/errors.h"
#include "platform/regional_settings.h"

#include <QMetaObject>
#include <atomic>
#include <stdexcept>

namespace ui {

namespace {
std::atomic<bool> g_terminated{false};
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { platform::InitRegionalFromLocale(); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    return GuardedDispatch([&] { return QApplication::notify(receiver, event); });
}

// Returns the dispatch's own result; after any exception it returns false once the box has closed.
bool GuardedDispatch(const std::function<bool()>& dispatch) {
    try {
        return dispatch();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
    return false;
}

QString ExceptionBoxText(const QString& message) {
    QString text = message;
    // A period is added only when the last character sorts above '.'. For example, "Pump failed"
    // becomes "Pump failed.", while "Done." and "Stop!" stay as they are; empty text stays empty.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void ShowException(const std::exception& e) {
    // This program's Exception type supplies Message(); any other exception shows its what() text.
    const auto* own = dynamic_cast<const Exception*>(&e);
    const QString message = own ? own->Message() : QString::fromUtf8(e.what());
    ModalUi().MessageDlg(ExceptionBoxText(message), mtError, mbOK);
}

void ApplicationTerminate() {
    g_terminated = true;
    // The flag is set first, so ApplicationTerminated is true at once even without an application
    // object. The quit is queued so that it runs from the event loop, not inside the caller.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool ApplicationTerminated() { return g_terminated; }

void ResetApplicationTerminated() { g_terminated = false; }

} // namespace ui
