#include "widgets/window_caption.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {

// The icon and three buttons, each about as wide as the title bar is high,
// and the gaps around the caption.
constexpr int kTitleBarItems = 4;
constexpr int kTitleBarItemPadding = 6;
constexpr int kCaptionMargins = 24;

} // namespace

int CaptionFitWidth(const QString& caption) {
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(caption) + kTitleBarItems * (metrics.height() + kTitleBarItemPadding) +
           kCaptionMargins;
}

void FitCaption(QWidget& window) {
    const int needed = CaptionFitWidth(window.windowTitle());
    if (window.width() >= needed)
        return;
    if (window.minimumWidth() == window.maximumWidth())
        window.setFixedWidth(needed);
    else
        window.resize(needed, window.height());
}

} // namespace ui
