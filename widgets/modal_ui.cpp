#include "widgets/modal_ui.h"

#include "platform/process_wide.h"

#include <QApplication>
#include <QDialog>
#include <QLoggingCategory>
#include <QMessageBox>

// Every message box shown also goes to standard error: an operator's report
// of what the program said, and a way for tests that start a program to see it.
Q_LOGGING_CATEGORY(lcMessageBox, "quelvo.messagebox")

namespace ui {

namespace {

struct ButtonMap {
    int flag;
    QMessageBox::StandardButton button;
    int result;
};

constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

class QtModalUi : public IModalUi {
public:
    int MessageDlg(const QString& text, TMsgDlgType type, int buttons) override {
        return MessageBox(text, QString(), type, buttons);
    }

    int MessageBox(const QString& text, const QString& caption, TMsgDlgType type, int buttons) override {
        qCInfo(lcMessageBox).noquote() << text;
        // Above the window the operator works in, also when that one stays
        // on top of other windows (a box without an owner would open behind it).
        QMessageBox box(QApplication::activeWindow());
        switch (type) {
        case mtWarning:
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(QStringLiteral("Warning"));
            break;
        case mtError:
            box.setIcon(QMessageBox::Critical);
            box.setWindowTitle(QStringLiteral("Error"));
            break;
        case mtInformation:
            box.setIcon(QMessageBox::Information);
            box.setWindowTitle(QStringLiteral("Information"));
            break;
        case mtConfirmation:
            box.setIcon(QMessageBox::Question);
            box.setWindowTitle(QStringLiteral("Confirm"));
            break;
        case mtCustom: box.setWindowTitle(QApplication::applicationName()); break;
        }
        if (!caption.isEmpty())
            box.setWindowTitle(caption);
        box.setText(ExpandLineBreaks(text));
        QMessageBox::StandardButtons standard;
        for (const auto& b : kButtons)
            if (buttons & b.flag)
                standard |= b.button;
        if (!standard)
            standard = QMessageBox::Ok;
        box.setStandardButtons(standard);
        const int pressed = box.exec();
        for (const auto& b : kButtons)
            if (pressed == b.button)
                return b.result;
        return (buttons & mbCancel) ? mrCancel : mrOk; // closed with the close box
    }

    int ExecDialog(QDialog& dialog) override { return dialog.exec(); }
};

platform::ProcessWide<IModalUi>& ModalUiSlot() {
    static QtModalUi qtModalUi;
    static platform::ProcessWide<IModalUi> slot(static_cast<IModalUi&>(qtModalUi));
    return slot;
}

} // namespace

IModalUi& ModalUi() { return ModalUiSlot().Ref(); }
void SetModalUi(std::unique_ptr<IModalUi> modalUi) { ModalUiSlot().Set(std::move(modalUi)); }
void ResetModalUi() { ModalUiSlot().Reset(); }
void LendModalUi(IModalUi* modalUi) { ModalUiSlot().Lend(modalUi); }

void ShowMessage(const QString& text) { ModalUi().MessageDlg(text, mtCustom, mbOK); }

QString ExpandLineBreaks(const QString& text) {
    QString expanded = text;
    expanded.replace(QStringLiteral("\\r"), QStringLiteral("\n"));
    return expanded;
}

} // namespace ui
