/*
 * Draws every picture of the gas monitor's diagram at run time with QPainter and hands it out by
 * name. GasvalePicture maps each name onto a small drawing routine; valves, pot, arrows and pump
 * button take a flag or fill level, so several names share one routine. The layout is an opaque
 * white background, and the pipes are a transparent overlay of the same 404×240 size that lies
 * over it. An unknown name answers a null pixmap.
 */
#include "gasmonitor/gasvale_pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The bowtie is drawn in horizontal 32×20 coordinates. For an upright valve the pixmap is 20×32
// and the painter is moved right by 20, then turned 90°, so a point (x,y) lands at (20−y, x); for
// example the corner (31,19) lands at (1,31), inside the pixmap. Green means open and red means
// closed.
QPixmap Valve(bool horizontal, bool open) {
    QPixmap pm(horizontal ? QSize(32, 20) : QSize(20, 32));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(open ? QColor(40, 170, 60) : QColor(200, 40, 40));
    if (!horizontal)
        p.translate(20, 0), p.rotate(90);
    // The path crosses itself at the centre, so the four corners give two triangles meeting point
    // to point.
    QPainterPath bowtie;
    bowtie.moveTo(1, 1);
    bowtie.lineTo(31, 19);
    bowtie.lineTo(31, 1);
    bowtie.lineTo(1, 19);
    bowtie.closeSubpath();
    p.drawPath(bowtie);
    return pm;
}

// The level is the filled fraction of the 52-pixel inner height, filled from the bottom. For
// example, 0.75 gives h = 39 and bottom() = 53, so rows 15 to 53 are filled; 0.0 gives an empty
// fill, so only the outline shows. The outline is drawn after the fill so that the fill never
// covers it.
QPixmap Pot(double level) {
    QPixmap pm(36, 56);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::black, 1.5));
    const QRect inside(2, 2, 32, 52);
    const int h = int(inside.height() * level);
    p.fillRect(QRect(inside.left(), inside.bottom() - h + 1, inside.width(), h), QColor(90, 150, 230));
    p.drawRect(inside);
    return pm;
}

// The arrow points right. The left arrow is the same drawing turned 180° after a move to (28,14),
// so (x,y) lands at (28−x, 14−y) and the head at x 16..28 ends at x 12..0.
QPixmap Arrow(bool left) {
    QPixmap pm(28, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 200));
    if (left)
        p.translate(28, 14), p.rotate(180);
    p.drawRect(0, 5, 18, 4);
    p.drawPolygon(QPolygon({QPoint(16, 0), QPoint(28, 7), QPoint(16, 14)}));
    return pm;
}

// true gives the green "START" face and false the red "STOP" face, behind the names ON_PUMP_BUTTON
// and OFF_PUMP_BUTTON.
QPixmap PumpButton(bool on) {
    QPixmap pm(44, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(on ? QColor(40, 170, 60) : QColor(200, 40, 40));
    p.drawRoundedRect(QRect(1, 1, 42, 20), 5, 5);
    p.setPen(Qt::white);
    p.drawText(QRect(1, 1, 42, 20), Qt::AlignCenter, on ? QStringLiteral("START") : QStringLiteral("STOP"));
    return pm;
}

QPixmap Pipes() {
    QPixmap pm(404, 240);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(QColor(90, 90, 90), 3));
    // Supply line from the diaphragm pump over the supply valve to the pot,
    // the bypass branch, the tank and fill lines and the turbo pump.
    p.drawLine(60, 60, 340, 60);
    p.drawLine(340, 60, 340, 120);
    p.drawLine(200, 60, 200, 150);
    p.drawLine(200, 150, 300, 150);
    p.drawLine(60, 60, 60, 200);
    p.drawLine(60, 200, 200, 200);
    p.drawLine(120, 60, 120, 30);
    p.drawLine(120, 30, 50, 30);
    p.drawLine(250, 150, 250, 210);
    return pm;
}

// The pump circle is centred at (60,200), where two pipe lines start. The tank's right edge at x =
// 50 meets the branch ending at (50,30), and the pipe at x = 340 runs into the dashed insert box.
QPixmap Layout() {
    QPixmap pm(404, 240);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(QPen(QColor(160, 160, 160), 1, Qt::DashLine));
    p.drawRect(300, 100, 90, 120); // the insert
    p.setPen(Qt::darkGray);
    p.drawText(QRect(300, 222, 90, 16), Qt::AlignCenter, QStringLiteral("He3 Insert"));
    p.setBrush(QColor(225, 225, 225));
    p.setPen(Qt::black);
    p.drawEllipse(QPoint(60, 200), 18, 18); // diaphragm pump
    p.drawRect(10, 22, 40, 16);             // tank
    p.drawText(QRect(10, 22, 40, 16), Qt::AlignCenter, QStringLiteral("Tank"));
    return pm;
}

} // namespace

// Six blades stand 60° apart, and each frame turns them a further 15°. Because frame % 4 gives
// four frames and 4 × 15 equals the 60° blade spacing, frame 4 looks the same as frame 0. save and
// restore stop each blade's transform from adding to the next one.
QPixmap TurboPumpFrame(int frame) {
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(200, 200, 210));
    p.drawEllipse(QRect(2, 2, 36, 36));
    for (int i = 0; i < 6; ++i) {
        p.save();
        p.translate(20, 20);
        p.rotate(60.0 * i + 15.0 * (frame % 4));
        p.drawLine(0, 0, 0, -16);
        p.restore();
    }
    return pm;
}

// Names are compared exactly and with case. "TURBO_PUMP" gives the first animation frame, and any
// other name gives a null pixmap.
QPixmap GasvalePicture(const QString& name) {
    if (name == QLatin1String("HOR_OPEN_VALVE"))
        return Valve(true, true);
    if (name == QLatin1String("HOR_CLOSED_VALVE"))
        return Valve(true, false);
    if (name == QLatin1String("VER_OPEN_VALVE"))
        return Valve(false, true);
    if (name == QLatin1String("VER_CLOSED_VALVE"))
        return Valve(false, false);
    if (name == QLatin1String("FULL_POT"))
        return Pot(1.0);
    if (name == QLatin1String("ALMOST_FULL_POT"))
        return Pot(0.75);
    if (name == QLatin1String("HALF_FULL_POT"))
        return Pot(0.5);
    if (name == QLatin1String("ALMOST_EMPTY_POT"))
        return Pot(0.25);
    if (name == QLatin1String("EMPTY_POT"))
        return Pot(0.0);
    if (name == QLatin1String("LEFT_ARROW"))
        return Arrow(true);
    if (name == QLatin1String("RIGHT_ARROW"))
        return Arrow(false);
    if (name == QLatin1String("ON_PUMP_BUTTON"))
        return PumpButton(true);
    if (name == QLatin1String("OFF_PUMP_BUTTON"))
        return PumpButton(false);
    if (name == QLatin1String("PIPES"))
        return Pipes();
    if (name == QLatin1String("LAYOUT"))
        return Layout();
    if (name == QLatin1String("TURBO_PUMP"))
        return TurboPumpFrame(0);
    return {};
}
