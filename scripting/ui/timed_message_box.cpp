/*
 * Builds and runs the timed prompt the script engine shows on errors. LayoutTimedMessage turns a
 * severity and a message into the heading, body, icon index and button set without touching any
 * widget. Show applies that layout to one reusable dialog, resets the countdown from Delay and
 * opens it through ui::ModalUi(). A one-second timer runs for the dialog's whole life, counts down
 * and answers Retry at zero. Buttons, Withdraw and closing the frame all end the dialog and leave
 * LifeCount at zero, so later ticks do nothing. InstallTimedMessageBox registers a factory that
 * creates these dialogs.
 */
#include "scripting/ui/timed_message_box.h"

#include "widgets/modal_ui.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

using namespace TimedMessageBox;

TTimedMessageLayout LayoutTimedMessage(TSeverity severity, const QString& message) {
    TTimedMessageLayout layout;
    QString text = message;
    // Only the first colon splits: "A: b: c" gives the heading "A" and the body " b: c" with its
    // space kept; with no colon the whole text is the body.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        layout.FirstLine = text.left(colon);
        text = text.mid(colon + 1);
    } else {
        layout.FirstLine = QStringLiteral("Error:");
    }
    switch (severity) {
    case WARNING_MESSAGE: layout.Picture = 2; break;
    case ERROR_MESSAGE: layout.Picture = 1; break;
    case FATAL_ERROR_MESSAGE: layout.Picture = 0; break;
    // Any other severity counts as information: the fixed heading replaces the split one, but the
    // body still loses the part before the colon, as "Note: done" gives " done".
    default:
        layout.Picture = 3;
        layout.FirstLine = QStringLiteral("For your information:");
        break;
    }
    text = ui::ExpandLineBreaks(text);
    // CR LF is turned into LF before lone CRs are converted; in the reverse order each CR LF would
    // become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    layout.SecondLine = text;
    // Line count is newlines plus one, so "one\ntwo" is 2 lines with no bar, and 3 or more lines
    // force the bar.
    layout.ScrollBar = text.count(QLatin1Char('\n')) + 1 >= 3;
    layout.AbortRetryIgnore = severity == FATAL_ERROR_MESSAGE;
    return layout;
}

QString TimedMessageCaption(const QString& programPath) {
    // File name only, cut at its first dot and lower-cased: "Tool.Test.exe" gives "tool".
    return QFileInfo(programPath).fileName().section(QLatin1Char('.'), 0, 0).toLower();
}

TTimedMessageBox::TTimedMessageBox(QWidget* parent) : QDialog(parent) {
    FirstLine = new QLabel(this);
    QFont bold = FirstLine->font();
    bold.setBold(true);
    FirstLine->setFont(bold);
    ActionIcon = new QLabel(this);
    ActionIcon->setFixedSize(33, 33);
    SecondLine = new QPlainTextEdit(this);
    SecondLine->setReadOnly(true);
    SecondLine->setFrameShape(QFrame::NoFrame);
    SecondLine->setBackgroundVisible(false);
    SecondLine->viewport()->setAutoFillBackground(false);
    SecondLine->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    SecondLine->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    AbortButton = new QPushButton(QStringLiteral("Abort"), this);
    RetryButton = new QPushButton(QStringLiteral("Retry"), this);
    IgnoreButton = new QPushButton(QStringLiteral("Ignore"), this);
    // No button becomes the default when it gets focus.
    for (QPushButton* b : {OKButton, AbortButton, RetryButton, IgnoreButton})
        b->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(2);
    // The icon spans the heading and body rows; row 1 and column 1 take the spare space, so the
    // body grows with the dialog.
    grid->addWidget(ActionIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(FirstLine, 0, 1);
    grid->addWidget(SecondLine, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {OKButton, AbortButton, RetryButton, IgnoreButton})
        buttons->addWidget(b);
    buttons->addStretch();
    grid->addLayout(buttons, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    resize(343, 97);

    connect(OKButton, &QPushButton::clicked, this, &TTimedMessageBox::OKButtonClick);
    connect(AbortButton, &QPushButton::clicked, this, &TTimedMessageBox::AbortButtonClick);
    connect(RetryButton, &QPushButton::clicked, this, &TTimedMessageBox::RetryButtonClick);
    connect(IgnoreButton, &QPushButton::clicked, this, &TTimedMessageBox::IgnoreButtonClick);

    // Retry stands unless something else answers; it is what closing the frame and the timer give.
    TimedMessageBoxReturnValue = tmbRetry;
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TTimedMessageBox::Timer1Timer);
    // The timer runs from construction on; ticks after an answer do nothing because every way of
    // ending the dialog zeroes LifeCount.
    Timer1->start();
}

TTMBReturnValues TTimedMessageBox::Show(TSeverity Severity, const QString& theMessage, unsigned Delay) {
    // Every per-show value is reset here (the answer, the count and the Retry caption), since one
    // dialog object serves many Show calls.
    TimedMessageBoxReturnValue = tmbRetry;
    setWindowTitle(TimedMessageCaption(QCoreApplication::applicationFilePath()));
    LifeCount = Delay;
    RetryButton->setText(QStringLiteral("Retry"));
    const TTimedMessageLayout layout = LayoutTimedMessage(Severity, theMessage);
    FirstLine->setText(layout.FirstLine);
    // Indexed by layout.Picture, which LayoutTimedMessage only ever sets to a value from 0 to 3.
    static const QStyle::StandardPixmap kPictures[] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                                       QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxInformation};
    ActionIcon->setPixmap(style()->standardIcon(kPictures[layout.Picture]).pixmap(32, 32));
    SecondLine->setPlainText(layout.SecondLine);
    // A long single line can still overflow: the bar then comes as needed.
    SecondLine->setVerticalScrollBarPolicy(layout.ScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    OKButton->setVisible(!layout.AbortRetryIgnore);
    AbortButton->setVisible(layout.AbortRetryIgnore);
    RetryButton->setVisible(layout.AbortRetryIgnore);
    IgnoreButton->setVisible(layout.AbortRetryIgnore);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The dialog's result code is ignored; the answer comes from TimedMessageBoxReturnValue, which
    // tells Retry from Ignore where Accepted cannot.
    ui::ModalUi().ExecDialog(*this);
    return TimedMessageBoxReturnValue;
}

// LifeCount is unsigned, so the early return keeps it from wrapping below zero; from 60, sixty
// ticks show 59s down to 0s, and the last tick answers Retry.
void TTimedMessageBox::Timer1Timer() {
    if (LifeCount == 0)
        return;
    --LifeCount;
    RetryButton->setText(QStringLiteral("Retry (%1s)").arg(LifeCount));
    if (LifeCount == 0)
        Answer(tmbRetry);
}

// Abort ends with Rejected and every other answer with Accepted; zeroing the count stops a later
// tick from overwriting the answer.
void TTimedMessageBox::Answer(TTMBReturnValues value) {
    TimedMessageBoxReturnValue = value;
    LifeCount = 0;
    done(value == tmbAbort ? QDialog::Rejected : QDialog::Accepted);
}

// Escape and the frame's close arrive here; the answer stays as it was, Retry unless something set
// another, and zeroing the count stops the countdown from answering later.
void TTimedMessageBox::reject() {
    LifeCount = 0;
    QDialog::reject();
}

// Ends an open dialog from outside, as an abort request does: it answers Abort and stops the
// countdown.
void TTimedMessageBox::Withdraw() { Answer(tmbAbort); }

void TTimedMessageBox::AbortButtonClick() { Answer(tmbAbort); }
void TTimedMessageBox::RetryButtonClick() { Answer(tmbRetry); }
void TTimedMessageBox::IgnoreButtonClick() { Answer(tmbIgnore); }
// OK closes the dialog with the answer nobody gave: Retry.
void TTimedMessageBox::OKButtonClick() { Answer(tmbRetry); }

void InstallTimedMessageBox() {
    // Each prompt the factory makes is a new dialog, owned by the unique_ptr it returns.
    SetScriptErrorPromptFactory([] { return std::make_unique<TTimedMessageBox>(); });
}
