#pragma once
// Modal questions of the programs (message dialogs and modal windows) go
// through one replaceable object, so that tests can answer them without a
// nested event loop or an operator.

#include <QString>
#include <memory>

class QDialog;

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message dialog, combined as flags.
enum TMsgDlgBtn : int {
    mbYes = 0x01,
    mbNo = 0x02,
    mbOK = 0x04,
    mbCancel = 0x08,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
};

// Results of modal windows and message dialogs.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

class IModalUi {
public:
    virtual ~IModalUi() = default;
    // Shows a message dialog and answers the TModalResult of the pressed button.
    virtual int MessageDlg(const QString& text, TMsgDlgType type, int buttons) = 0;
    // The same with a caption of the caller's own in place of the type's
    // ("Error", "Warning", ...). Without an override the caption is dropped.
    virtual int MessageBox(const QString& text, const QString& caption, TMsgDlgType type, int buttons) {
        (void)caption;
        return MessageDlg(text, type, buttons);
    }
    // Runs a modal window and answers its result.
    virtual int ExecDialog(QDialog& dialog) = 0;
    // The program is ended from outside (a logout's signal) while questions
    // wait for an operator who may be gone: each question on screen closes
    // at once and answers mrNone, which no caller takes for a yes or an OK,
    // so that what waits behind it (a wizard to abort) goes on.
    virtual void Withdraw() {}
};

// The process-wide modal UI (message boxes and QDialog::exec unless replaced),
// kept as every process-wide object is (platform/process_wide.h).
IModalUi& ModalUi();
// Puts another one in place and owns it; nullptr (or ResetModalUi) restores the default.
void SetModalUi(std::unique_ptr<IModalUi> modalUi);
void ResetModalUi();
// Puts one in place that the caller keeps owning (ScopedModalUi).
void LendModalUi(IModalUi* modalUi);

class ScopedModalUi {
public:
    explicit ScopedModalUi(IModalUi& modalUi) { LendModalUi(&modalUi); }
    ~ScopedModalUi() { LendModalUi(nullptr); }
    ScopedModalUi(const ScopedModalUi&) = delete;
    ScopedModalUi& operator=(const ScopedModalUi&) = delete;
};

// The plain message dialog with an OK button.
void ShowMessage(const QString& text);

// Message texts write a line break as the two characters backslash and r.
QString ExpandLineBreaks(const QString& text);

} // namespace ui
