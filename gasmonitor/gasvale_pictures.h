#pragma once
// The diagram's pictures, drawn by the program under the names the window
// asks for ("LAYOUT", "PIPES", "HOR_OPEN_VALVE", "FULL_POT", "LEFT_ARROW", ...).

#include <QPixmap>
#include <QString>

QPixmap GasvalePicture(const QString& name);
// The turbo pump's animation: four frames of its turning blades.
QPixmap TurboPumpFrame(int frame);
