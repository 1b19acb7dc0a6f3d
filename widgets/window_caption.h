#pragma once
// Room for a window's caption. A window manager writes the caption in a bold
// font between the window's icon and its buttons (most show minimise,
// maximise and close whatever the window asks for), and cuts what does not
// fit: a narrow window captioned "Spinbench 2.0" reads "Spin... h 2.0".

#include <QString>

class QWidget;

namespace ui {

// The width a window needs for its title bar to show the whole caption.
int CaptionFitWidth(const QString& caption);
// Widens the window to CaptionFitWidth of its own caption when it is narrower.
void FitCaption(QWidget& window);

} // namespace ui
