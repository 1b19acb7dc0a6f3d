/*
 * Runs the programs' QApplication. Its notify counts the deliveries under way on the main thread
 * and routes every dispatch through GuardedDispatch, which shows an escaping exception in an error
 * box and answers false.
 */
#include "widgets/application.h"

#include "platform/regional_settings.h"

#include <QThread>
#include <stdexcept>

namespace ui {

namespace {
// Changed only by notify on the main thread.
int g_eventsInDelivery = 0;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { platform::InitRegionalFromLocale(); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Only the main thread's deliveries count: a handler under way there is
    // what the count tells.
    const bool counted = QThread::currentThread() == thread();
    if (counted)
        ++g_eventsInDelivery;
    const bool handled = GuardedDispatch([&] { return QApplication::notify(receiver, event); });
    // GuardedDispatch catches everything, so this decrement is reached even when a handler throws,
    // and the count stays balanced.
    if (counted)
        --g_eventsInDelivery;
    return handled;
}

int TApplication::EventsInDelivery() { return g_eventsInDelivery; }

bool GuardedDispatch(const std::function<bool()>& dispatch) {
    try {
        return dispatch();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
    // Reached only after an exception was shown.
    return false;
}

} // namespace ui
