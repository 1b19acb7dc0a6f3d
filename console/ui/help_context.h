#pragma once
// A window's or control's help context: the topic number its help key opens.
// Kept as a property of the widget, so every control carries its own.

#include <QVariant>
#include <QWidget>

namespace ui {

inline void SetHelpContext(QWidget* widget, int context) { widget->setProperty("HelpContext", context); }
// 0 when the widget has none.
inline int HelpContextOf(const QWidget* widget) { return widget->property("HelpContext").toInt(); }

} // namespace ui
