#pragma once
// The Qt application the windows of the programs run in. An exception that
// reaches the event loop is shown in an error box and the program goes on,
// as an operator of a lab instrument expects.

#include "widgets/termination.h"

#include <QApplication>
#include <functional>

namespace ui {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Events the application delivers at this moment, nested (main thread).
    // 0 while the event loop waits or dispatches the window system's input
    // itself: no handler of the program is under way, no nested loop runs.
    static int EventsInDelivery();
};

// Runs a dispatch of the event loop; an exception out of it is shown in the
// error box and the dispatch answers false.
bool GuardedDispatch(const std::function<bool()>& dispatch);

} // namespace ui
