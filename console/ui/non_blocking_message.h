/*
 * A dialog bound by reference to a message logic object, by default the one
 * NonBlockingMessageLogic() answers, with its widgets and timer kept as public pointers that start
 * null.
 */
#pragma once
// The "Helium3 Message" window: shows TNonBlockingMessageLogic and passes the
// operator's buttons on to it.

#include "console/non_blocking_message_logic.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TNonBlockingMessage : public QDialog {
    Q_OBJECT
public:
    explicit TNonBlockingMessage(TNonBlockingMessageLogic& logic = NonBlockingMessageLogic(),
                                 QWidget* parent = nullptr);
    ~TNonBlockingMessage() override;

    TNonBlockingMessageLogic& Logic() { return m_logic; }

    QLabel* FirstLine = nullptr;
    QLabel* ActionIcon = nullptr;
    QPlainTextEdit* SecondLine = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* AbortButton = nullptr;
    QPushButton* RetryButton = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Refresh();

    // Held by reference, so the logic must outlive the dialog, which neither owns nor frees it.
    TNonBlockingMessageLogic& m_logic;
};
