#include "widgets/popup_edit_box.h"

#include "widgets/modal_ui.h"
#include "widgets/window_caption.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kClientWidth = 210;
constexpr int kClientHeight = 114;
} // namespace

TPopUpEditBox::TPopUpEditBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PopUpEditBox"));
    setWindowTitle(QStringLiteral("PopUpEditBox"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(kClientWidth, kClientHeight);

    Label1 = new QLabel(this);
    Edit1 = new QLineEdit(this);
    Button1 = new QPushButton(this);
    Button2 = new QPushButton(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Edit1);
    layout->addLayout(buttons);

    connect(Edit1, &QLineEdit::textChanged, this, &TPopUpEditBox::Edit1Change);
    connect(Button1, &QPushButton::clicked, this, &TPopUpEditBox::OKButtonClick);
    connect(Button2, &QPushButton::clicked, this, &TPopUpEditBox::CancelButtonClick);
}

void TPopUpEditBox::SetMasked(bool masked) { Edit1->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal); }

int TPopUpEditBox::ShowModal() {
    setWindowTitle(m_logic.fTitle);
    // The box is shared: each caption gets the room it needs ("Cryostan Fake SetPoint").
    resize(kClientWidth, height());
    ui::FitCaption(*this);
    Label1->setText(m_logic.fQuestion);
    Edit1->setText(m_logic.fValue);
    // The value shown is there to be replaced: what the operator types
    // takes its place instead of being added to it.
    Edit1->selectAll();
    Edit1->setFocus();
    Edit1Change();
    Button1->setText(m_logic.fOKCaption);
    Button2->setText(m_logic.fCancelCaption);
    Button1->setDefault(false);
    Button2->setDefault(true);
    setResult(0);
    return ui::ModalUi().ExecDialog(*this);
}

void TPopUpEditBox::done(int result) {
    // Escape, the window manager and the buttons all end here; only a button
    // press that passed its check may close the dialog.
    if (!m_logic.CanClose())
        return;
    QDialog::done(result);
}

void TPopUpEditBox::Edit1Change() {
    const bool enabled = m_logic.OKEnabledFor(Edit1->text());
    Button1->setEnabled(enabled);
    if (enabled) {
        Button2->setDefault(false);
        Button1->setDefault(true);
    }
}

void TPopUpEditBox::OKButtonClick() {
    const QString error = m_logic.OKButtonClick(Edit1->text());
    if (!error.isEmpty()) {
        ui::ModalUi().MessageDlg(error, ui::mtError, ui::mbOK);
        return;
    }
    done(ui::mrOk);
}

void TPopUpEditBox::CancelButtonClick() {
    m_logic.CancelButtonClick();
    done(ui::mrCancel);
}
