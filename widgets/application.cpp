#include "widgets/application.h"

#include "platform/regional_settings.h"

#include <stdexcept>

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { platform::InitRegionalFromLocale(); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    return GuardedDispatch([&] { return QApplication::notify(receiver, event); });
}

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

} // namespace ui
