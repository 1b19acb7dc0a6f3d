#include "widgets/modal_ui.h"

#include "platform/process_wide.h"

#include <QApplication>
#include <QDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <optional>
#include <vector>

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
    // The windows on screen, innermost last, and whether each was withdrawn.
    struct TOpen {
        QPointer<QDialog> Window;
        bool Withdrawn = false;
    };
    std::vector<TOpen*> m_open;

    // Runs the window modally; mrNone when it was withdrawn meanwhile.
    std::optional<int> Exec(QDialog& window) {
        TOpen open{&window};
        m_open.push_back(&open);
        const int result = window.exec();
        m_open.erase(std::find(m_open.begin(), m_open.end(), &open));
        if (open.Withdrawn)
            return std::nullopt;
        return result;
    }

public:
    void Withdraw() override {
        for (TOpen* open : m_open) {
            open->Withdrawn = true;
            if (open->Window)
                open->Window->reject();
        }
    }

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
        const std::optional<int> answer = Exec(box);
        if (!answer)
            return mrNone;
        const int pressed = *answer;
        for (const auto& b : kButtons)
            if (pressed == b.button)
                return b.result;
        return (buttons & mbCancel) ? mrCancel : mrOk; // closed with the close box
    }

    int ExecDialog(QDialog& dialog) override { return Exec(dialog).value_or(mrNone); }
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
