#include "scripting/script_event_pump.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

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
        if (!QCoreApplication::instance() || dynamic_cast<platform::ManualClock*>(&platform::Clock())) {
            ProcessEvents();
            platform::Clock().SleepMs(ms);
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

} // namespace

IScriptEventPump& DefaultScriptEventPump() {
    static thread_local TQtScriptEventPump pump;
    return pump;
}
