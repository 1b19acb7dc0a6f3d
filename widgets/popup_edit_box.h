#pragma once
// A small modal dialog that asks the operator for one value (a text, an
// integer or a real number) within limits and hands the accepted entry back
// as text. Shared by the console, the gas monitor and the front panel (which
// masks the entry to ask for a password).

#include "widgets/popup_edit_box_logic.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TPopUpEditBox : public QDialog {
    Q_OBJECT
public:
    explicit TPopUpEditBox(QWidget* parent = nullptr);

    void Reset() { m_logic.Reset(); }
    void SetLimits(double LowLimit, double HighLimit) { m_logic.SetLimits(LowLimit, HighLimit); }

    const QString& Title() const { return m_logic.fTitle; }
    void SetTitle(const QString& title) { m_logic.fTitle = title; }
    void SetQuestion(const QString& question) { m_logic.fQuestion = question; }
    const QString& Value() const { return m_logic.fValue; }
    void SetValue(const QString& value) { m_logic.fValue = value; }
    TNumericType Numeric() const { return m_logic.fNumericFlag; }
    void SetNumeric(TNumericType numeric) { m_logic.fNumericFlag = numeric; }
    void SetOKButtonCaption(const QString& caption) { m_logic.fOKCaption = caption; }
    void SetCancelButtonCaption(const QString& caption) { m_logic.fCancelCaption = caption; }
    // Shows the entry's characters as '*' (password prompts).
    void SetMasked(bool masked);

    // Fills the controls from the properties and runs the dialog modally
    // (through the process's modal UI); answers ui::mrOk or ui::mrCancel.
    int ShowModal();

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

public slots:
    void done(int result) override;

private:
    void Edit1Change();
    void OKButtonClick();
    void CancelButtonClick();

    TPopUpEditBoxLogic m_logic;
};
