/*
 * Provides the two pumps a waiting script uses. The Qt pump, one per thread, runs a local event
 * loop for the length of a wait. Without an application object, or on the manual clock, it handles
 * events once and sleeps on the process clock instead. The pump without an event loop only calls
 * its serve function, sleeping in slices until a monotonic deadline.
 */
#include "scripting/script_event_pump.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace {

class TQtScriptEventPump : public IScriptEventPump {
public:
    void ProcessEvents() override {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    void Wait(int ms) override {
        if (ms <= 0)
            return;
        // A local loop would wait on wall time, which the manual clock ignores. Sleeping on the
        // process clock moves that clock instead.
        if (!QCoreApplication::instance() || dynamic_cast<platform::ManualClock*>(&platform::Clock())) {
            ProcessEvents();
            platform::Clock().SleepMs(ms);
            return;
        }
        QEventLoop loop;
        // The timer quits only this loop after ms, and the thread's events keep running until
        // then.
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

} // namespace

IScriptEventPump& DefaultScriptEventPump() {
    static thread_local TQtScriptEventPump pump;
    return pump;
}

void TScriptEventPumpWithoutEventLoop::ProcessEvents() {
    if (m_serve)
        m_serve();
}

void TScriptEventPumpWithoutEventLoop::Wait(int ms) {
    // The deadline is fixed first. A 25 ms wait serves, sleeps 10, serves, sleeps 10, serves,
    // sleeps 5, then serves once more and returns.
    const qint64 end = platform::Clock().MonotonicMs() + ms;
    for (;;) {
        ProcessEvents();
        const qint64 left = end - platform::Clock().MonotonicMs();
        if (left <= 0)
            return;
        platform::Clock().SleepMs(std::min<qint64>(left, kSliceMs));
    }
}
