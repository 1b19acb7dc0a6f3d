/*
 * Shows a TNonBlockingMessageLogic held by reference as a modeless window that stays on top of
 * other windows. Its buttons call the logic; the logic calls Changed, and Refresh copies its text,
 * icon, buttons, position and visibility into the widgets. A 200 ms timer runs only while
 * LifeCount is not zero, so the logic's Poll keeps running even while the window is hidden. The
 * close box and Escape go to the logic's FormClose instead of closing the window.
 */
#include "console/ui/non_blocking_message.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

TNonBlockingMessage::TNonBlockingMessage(TNonBlockingMessageLogic& logic, QWidget* parent)
    : QDialog(parent), m_logic(logic) {
    setObjectName(QStringLiteral("NonBlockingMessage"));
    setWindowTitle(QStringLiteral("Helium3 Message"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Modeless, so the rest of the console keeps running while the message is up.
    setModal(false);
    setMinimumSize(344, 98);
    resize(338, 108);

    FirstLine = new QLabel(this);
    QFont bold = FirstLine->font();
    bold.setBold(true);
    FirstLine->setFont(bold);
    ActionIcon = new QLabel(this);
    SecondLine = new QPlainTextEdit(this);
    SecondLine->setReadOnly(true);
    SecondLine->setFrameShape(QFrame::NoFrame);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    AbortButton = new QPushButton(QStringLiteral("Abort"), this);
    RetryButton = new QPushButton(QStringLiteral("Retry"), this);

    auto* text = new QVBoxLayout;
    text->addWidget(FirstLine);
    text->addWidget(SecondLine);
    auto* top = new QHBoxLayout;
    top->addWidget(ActionIcon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(AbortButton);
    buttons->addWidget(RetryButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    connect(OKButton, &QPushButton::clicked, this, [this] { m_logic.OKButtonClick(); });
    connect(AbortButton, &QPushButton::clicked, this, [this] { m_logic.AbortButtonClick(); });
    connect(RetryButton, &QPushButton::clicked, this, [this] { m_logic.RetryButtonClick(); });

    // The countdown is kept on the process clock; the timer only looks at it,
    // and only while there is a countdown (also behind a hidden window).
    Timer1 = new QTimer(this);
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, [this] {
        m_logic.Poll();
        // Poll moves the countdown on; the timer stops itself once LifeCount has reached 0.
        if (m_logic.LifeCount == 0)
            Timer1->stop();
    });

    m_logic.Changed = [this] { Refresh(); };
    Refresh();
}

// Changed captures this, and the logic is only referenced, so it can outlive the window; clearing
// the callback keeps the logic from calling into a destroyed window.
TNonBlockingMessage::~TNonBlockingMessage() { m_logic.Changed = nullptr; }

void TNonBlockingMessage::Refresh() {
    // Starts the timer when a countdown begins and stops it when none is left.
    if (m_logic.LifeCount == 0)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
    FirstLine->setText(m_logic.FirstLine);
    // Any icon other than Warning or Error shows the information icon.
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    if (m_logic.Icon == TMessageIcon::Warning)
        pixmap = QStyle::SP_MessageBoxWarning;
    else if (m_logic.Icon == TMessageIcon::Error)
        pixmap = QStyle::SP_MessageBoxCritical;
    ActionIcon->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
    SecondLine->setPlainText(m_logic.Lines.join(QLatin1Char('\n')));
    SecondLine->setVerticalScrollBarPolicy(m_logic.ScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    OKButton->setVisible(m_logic.OKVisible);
    AbortButton->setVisible(m_logic.AbortVisible);
    RetryButton->setVisible(m_logic.RetryVisible);
    // Top, when set, moves the window vertically and keeps its horizontal place.
    if (m_logic.Top)
        move(x(), *m_logic.Top);
    // A window that newly becomes visible is shown, raised and activated. One already visible is
    // only raised, so a changed message comes back above other windows. The window is hidden only
    // when the logic no longer wants it shown.
    if (m_logic.Visible() && !isVisible()) {
        show();
        raise();
        activateWindow();
    } else if (m_logic.Visible()) {
        raise();
    } else if (!m_logic.Visible() && isVisible()) {
        hide();
    }
}

void TNonBlockingMessage::closeEvent(QCloseEvent* event) {
    // The window never closes by itself; FormClose is called only while the logic shows the
    // message.
    event->ignore();
    if (m_logic.Visible())
        m_logic.FormClose();
}

void TNonBlockingMessage::reject() {
    if (m_logic.Visible())
        m_logic.FormClose();
}
