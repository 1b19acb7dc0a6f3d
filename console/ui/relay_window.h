#pragma once
// The hidden window through which the host application asks the console to
// close: it is found by its caption and passes WM_OPTION_CLOSE on to the
// main window.

#include "platform/window_messages.h"

#include <QWidget>
#include <functional>

inline constexpr quint32 WM_OPTION_CLOSE = 0x8109;
inline constexpr quint32 WM_OPTION_CLOSED = 0x8108;

class TfrmRelay : public QWidget {
    Q_OBJECT
public:
    // closeFromTessaro runs for every WM_OPTION_CLOSE the window receives.
    explicit TfrmRelay(std::function<void()> closeFromTessaro, QWidget* parent = nullptr);

    platform::WindowHandle Handle() const { return m_window.Handle(); }

private:
    std::function<void()> m_closeFromTessaro;
    platform::MessageWindow m_window;
};
