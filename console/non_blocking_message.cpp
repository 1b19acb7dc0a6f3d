/*
 * Keeps the state of a modeless message window apart from its widget. Show fills the texts, icon
 * and buttons and starts a countdown in whole seconds, and Poll turns elapsed monotonic-clock time
 * into ticks. A button, a close or the countdown running out hides the window and leaves an answer
 * for GetReturnValue to read once. Every change calls Changed, which the TNonBlockingMessage
 * widget sets to its Refresh; the widget mirrors the logic and forwards its clicks to it.
 */
#include "console/non_blocking_message.h"

#include "platform/clock.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

void TNonBlockingMessageLogic::Show(int ID, TSeverity Severity, const QString& theMessage, quint32 Delay) {
    m_returnValue = NO_ANSWER;
    LifeCount = Delay;
    HelpContext = ID == 0 ? 33 : ID;
    switch (Severity) {
    case WARNING_MESSAGE:
        Icon = TMessageIcon::Warning;
        FirstLine = QStringLiteral("Warning:");
        break;
    case ERROR_MESSAGE:
        Icon = TMessageIcon::Error;
        FirstLine = QStringLiteral("Error:");
        break;
    case FATAL_ERROR_MESSAGE:
    case FATAL_ERROR_RETRY_MESSAGE:
        Icon = TMessageIcon::Error;
        FirstLine = QStringLiteral("Fatal Error:");
        break;
    default:
        Icon = TMessageIcon::Information;
        FirstLine = QStringLiteral("For your information:");
        break;
    }
    // Lines are separated by carriage returns: "a\rb\rc" gives three lines, which is enough to
    // turn the scroll bar on.
    Lines = theMessage.split(QLatin1Char('\r'));
    ScrollBar = Lines.size() >= 3;
    const bool retry = Severity == FATAL_ERROR_RETRY_MESSAGE;
    OKVisible = !retry;
    AbortVisible = retry;
    RetryVisible = retry;
    // The countdown runs in whole seconds from now on.
    m_nextTickMs = platform::Clock().MonotonicMs() + 1000;
    m_ticking = true;
    m_visible = true;
    Notify();
}

void TNonBlockingMessageLogic::Timer1Timer() { Tick(1); }

void TNonBlockingMessageLogic::Tick(qint64 ticks) {
    // A LifeCount of 0 means there is no countdown, so a Show with Delay 0 stays up until it is
    // answered, and ticks after expiry do nothing.
    if (LifeCount == 0)
        return;
    // Poll can pass several seconds at once: with LifeCount 5 and ticks 3 it drops to 2, while
    // with LifeCount 2 it expires. Expiry hides the window, then sets answer 4 (the same as Retry)
    // and notifies once more.
    if (ticks >= static_cast<qint64>(LifeCount)) {
        LifeCount = 0;
        Hide();
        m_returnValue = 4;
        Notify();
    } else {
        LifeCount -= static_cast<quint32>(ticks);
    }
}

void TNonBlockingMessageLogic::Poll() {
    if (!m_ticking)
        return;
    const qint64 now = platform::Clock().MonotonicMs();
    // A deadline lying more than a second ahead is pulled back to one second from now, so a clock
    // that restarted lower cannot stall the countdown.
    if (now + 1000 < m_nextTickMs) // another clock was installed meanwhile
        m_nextTickMs = now + 1000;
    if (now < m_nextTickMs)
        return;
    // Counts every whole second that was missed: with the next tick due at 10000 ms and now at
    // 12500 ms, ticks is 3 and the next tick moves to 13000 ms, keeping the one-second grid.
    const qint64 ticks = (now - m_nextTickMs) / 1000 + 1;
    m_nextTickMs += ticks * 1000;
    Tick(ticks);
}

void TNonBlockingMessageLogic::Hide() {
    m_visible = false;
    Notify();
}

void TNonBlockingMessageLogic::OKButtonClick() {
    m_returnValue = 1;
    Hide();
}

void TNonBlockingMessageLogic::AbortButtonClick() {
    m_returnValue = 3;
    Hide();
}

void TNonBlockingMessageLogic::RetryButtonClick() {
    m_returnValue = 4;
    Hide();
}

void TNonBlockingMessageLogic::FormClose() {
    m_returnValue = 1;
    Hide();
}

// The answer is read and cleared, so each one is returned once and a second call gives NO_ANSWER.
quint16 TNonBlockingMessageLogic::GetReturnValue() {
    const quint16 answer = m_returnValue;
    m_returnValue = NO_ANSWER;
    return answer;
}

void TNonBlockingMessageLogic::PlaceTop(int top) {
    Top = top;
    Notify();
}

TNonBlockingMessageLogic& NonBlockingMessageLogic() {
    static TNonBlockingMessageLogic logic;
    return logic;
}

TNonBlockingMessage::TNonBlockingMessage(TNonBlockingMessageLogic& logic, QWidget* parent)
    : QDialog(parent), m_logic(logic) {
    setObjectName(QStringLiteral("NonBlockingMessage"));
    setWindowTitle(QStringLiteral("Helium3 Message"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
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
        if (m_logic.LifeCount == 0)
            Timer1->stop();
    });

    // From here on, every change of the logic redraws the widget; the first Refresh picks up a
    // message shown before the widget existed.
    m_logic.Changed = [this] { Refresh(); };
    Refresh();
}

// The logic is a process-wide static that outlives the widget, so clearing Changed stops it from
// calling Refresh on a destroyed widget.
TNonBlockingMessage::~TNonBlockingMessage() { m_logic.Changed = nullptr; }

void TNonBlockingMessage::Refresh() {
    if (m_logic.LifeCount == 0)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
    FirstLine->setText(m_logic.FirstLine);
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
    if (m_logic.Top)
        move(x(), *m_logic.Top);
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
    // Qt never closes the window itself: FormClose records answer 1, and the Hide it triggers
    // hides the window through Refresh.
    event->ignore();
    if (m_logic.Visible())
        m_logic.FormClose();
}

// Escape also goes through the logic, instead of QDialog hiding the window with no answer
// recorded.
void TNonBlockingMessage::reject() {
    if (m_logic.Visible())
        m_logic.FormClose();
}
