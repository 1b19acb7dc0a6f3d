#pragma once
// A round gauge that fills like a pie: the share Progress / MaxValue of the
// circle in the fore colour, the rest in the background colour.

#include <QColor>
#include <QWidget>

class TPieGauge : public QWidget {
    Q_OBJECT
public:
    explicit TPieGauge(QWidget* parent = nullptr);

    int MaxValue() const { return m_max; }
    void SetMaxValue(int value);
    int Progress() const { return m_progress; }
    void SetProgress(int value);
    void SetForeColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_max = 100;
    int m_progress = 0;
    QColor m_fore = Qt::black;
};
