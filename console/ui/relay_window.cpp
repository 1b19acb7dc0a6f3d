/*
 * Builds the relay window: a platform message window under the caption "Option Control Console"
 * whose handler runs the close callback on WM_OPTION_CLOSE and answers 0 to every message it sees.
 */
#include "console/ui/relay_window.h"

#include <QFont>
#include <QLabel>

TfrmRelay::TfrmRelay(std::function<void()> closeFromTessaro, QWidget* parent)
    : QWidget(parent), m_closeFromTessaro(std::move(closeFromTessaro)),
      m_window(QStringLiteral("Option Control Console"), [this](quint32 msg, qint64, qint64) -> qint64 {
          // A null callback turns WM_OPTION_CLOSE into a no-op.
          if (msg == WM_OPTION_CLOSE && m_closeFromTessaro)
              m_closeFromTessaro();
          return 0;
      }) {
    setObjectName(QStringLiteral("frmRelay"));
    setWindowTitle(QStringLiteral("Option Control Console"));
    setFont(QFont(QStringLiteral("Tahoma")));
    resize(562, 301);
    auto* label =
        new QLabel(QStringLiteral("Invisible Window to catch message sent by KYRO Tessaro to close Quelvo."), this);
    label->move(8, 8);
}
