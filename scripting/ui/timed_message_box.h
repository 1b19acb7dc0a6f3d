#pragma once
// The modal dialog in which a wizard's run-time error asks to retry, abort
// or ignore. It counts down and answers Retry by itself, so an unattended
// wizard goes on. The program installs it with InstallTimedMessageBox.

#include "scripting/script_error_prompt.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// What the dialog shows for a severity and a message, decided without widgets.
struct TTimedMessageLayout {
    QString FirstLine;             // bold line at the top
    QString SecondLine;            // the message (line breaks as "\n")
    int Picture = 0;               // 0 and 3 information, 1 warning, 2 error icon
    bool AbortRetryIgnore = false; // else only OK
    bool ScrollBar = false;        // the message has 3 lines or more
};
TTimedMessageLayout LayoutTimedMessage(TimedMessageBox::TSeverity severity, const QString& message);
// The dialog's caption: the program's file name up to its first ".", in lower case.
QString TimedMessageCaption(const QString& programPath);

class TTimedMessageBox : public QDialog, public IScriptErrorPrompt {
    Q_OBJECT
public:
    explicit TTimedMessageBox(QWidget* parent = nullptr);

    // Fills the dialog, shows it modally (through the modal UI) and answers the choice.
    TimedMessageBox::TTMBReturnValues Show(TimedMessageBox::TSeverity Severity, const QString& theMessage,
                                           unsigned Delay) override;
    TimedMessageBox::TTMBReturnValues ReturnValue() const { return TimedMessageBoxReturnValue; }
    // The run was told to abort meanwhile: the dialog closes answering Abort,
    // and the countdown can no longer answer Retry.
    void Withdraw() override;

    // The one-second countdown: "Retry (<n>s)", then Retry and close at 0.
    void Timer1Timer();
    void AbortButtonClick();
    void RetryButtonClick();
    void IgnoreButtonClick();
    void OKButtonClick();

    QLabel* FirstLine;
    QLabel* ActionIcon;
    QPlainTextEdit* SecondLine;
    QPushButton* OKButton;
    QPushButton* AbortButton;
    QPushButton* RetryButton;
    QPushButton* IgnoreButton;
    QTimer* Timer1;

    unsigned LifeCount = 0;
    TimedMessageBox::TTMBReturnValues TimedMessageBoxReturnValue = TimedMessageBox::tmbRetry;

    // Closing through the frame (or Escape) leaves the answer Retry.
    void reject() override;

private:
    void Answer(TimedMessageBox::TTMBReturnValues value);
};

// Makes the timed dialog the prompt of every engine that meets its first run-time error.
void InstallTimedMessageBox();
