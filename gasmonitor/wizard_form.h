#pragma once
// "WizardForm": the non-modal dialog through which a wizard script talks to
// the operator. It shows what TWizardFormLogic decided and passes the
// operator's clicks, typing and closing on to it; its 250 ms timer only lets
// the logic look at the clock.

#include "gasmonitor/wizard_form_logic.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TWizardForm : public QDialog {
    Q_OBJECT
public:
    explicit TWizardForm(TWizardFormLogic& logic, QWidget* parent = nullptr);
    ~TWizardForm() override;

    TWizardFormLogic& Logic() { return m_logic; }

    QLineEdit* WizardTitle = nullptr;
    QPlainTextEdit* MessageMemo = nullptr;
    QLabel* InstructionText = nullptr;
    QListWidget* CheckListBox1 = nullptr;
    QLineEdit* TextEntry = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* AbortButton = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* OKButton = nullptr;
    QTimer* EvolveTimer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refresh();
    void ShowMessage();
    void ApplyFontSize();
    void BrowseButtonClick();
    void CheckItemChanged(QListWidgetItem* item);

    TWizardFormLogic& m_logic;
    QPushButton* m_ExtraButtons[kMaxUserButtons] = {};
    bool m_bRefreshing = false;
    // How much of the logic's message the memo shows, and after which SetMessage.
    qsizetype m_iShownMessageLength = 0;
    quint64 m_iShownMessageSet = 0;
};
