#include "platform/event_loops.h"

#include "platform/process_wide.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

namespace platform {

namespace {

bool g_loopsExited = false;

// Only the application's own loop takes an exit back: it runs one turn.
void ResumeEventLoops() {
    if (!std::exchange(g_loopsExited, false))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QCoreApplication::exec();
}

} // namespace

void ExitEventLoops(int returnCode) {
    static const int enrolment = detail::EnrollProcessWide(ResumeEventLoops);
    (void)enrolment;
    g_loopsExited = true;
    QCoreApplication::exit(returnCode);
}

} // namespace platform
