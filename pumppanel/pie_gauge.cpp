/*
 * Draws a circle and fills a wedge of it in the fore colour, in proportion to progress over
 * maximum. Each setter clamps so that the maximum stays at least 1 and progress stays within
 * 0..max, then schedules a repaint.
 */
#include "pumppanel/pie_gauge.h"

#include <QPainter>
#include <algorithm>

TPieGauge::TPieGauge(QWidget* parent) : QWidget(parent) {}

void TPieGauge::SetMaxValue(int value) {
    m_max = std::max(value, 1);
    m_progress = std::clamp(m_progress, 0, m_max);
    update();
}

void TPieGauge::SetProgress(int value) {
    m_progress = std::clamp(value, 0, m_max);
    update();
}

void TPieGauge::SetForeColor(const QColor& color) {
    m_fore = color;
    update();
}

void TPieGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height()) - 2;
    const QRect circle((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    if (m_progress > 0) {
        p.setBrush(m_fore);
        // From twelve o'clock, clockwise; Qt counts sixteenths of a degree.
        const int span = -int(360.0 * 16 * m_progress / m_max);
        // Progress 30 of 75 gives a span of -(5760 * 30 / 75) = -2304, which is 144 degrees
        // clockwise from the top.
        p.drawPie(circle, 90 * 16, span);
    }
}
