#pragma once
// "WizardForm": the wizard's dialog (wizard_form.h) driven from the script.
// The extension opens the dialog when it is linked, runs its 29 instructions
// while the dialog exists, answers the events the dialog turned clicks and
// time-outs into, and closes the dialog when the script ends or the
// extension goes. After the operator closed the dialog every instruction does
// nothing and every poll answers the abort event, until the run aborts: the
// abort code's waits for other extensions then go on.

#include "gasmonitor/wizard_form_logic.h"
#include "scripting/instruction_words.h"

#include <QPointer>
#include <memory>

class TWizardForm;

class TWizardFormExtension : public TExtensionLevel<TWizardFormExtension, TNullScriptExtension> {
public:
    enum {
        WaitForButton,
        WaitForString,
        WaitForEvent,
        WaitForTimer,
        CheckForButton,
        AddButton,
        LabelButton,
        DeleteButton,
        GetTypedText,
        AddCheckBox,
        SetCheckBoxMode,
        DeleteCheckBox,
        GetCheckBox,
        ClearCheckBox,
        SetPassCheckBox,
        SetFailCheckBox,
        SetTitle,
        SetWaitTimeOut,
        SetBeepInterval,
        SoundAlarm,
        StopAlarm,
        ShowMessage,
        AddMessage,
        SaveMessages,
        GetFileNames,
        SetFontSize,
        ShowProgressBar,
        HideProgressBar,
        LogMessage,
        NumOwn
    };

    // Opens the dialog (a window only where the process has a widget
    // application; without one the dialog runs unseen).
    explicit TWizardFormExtension(TBasicScriptEngine* pBasicScriptEngine);
    ~TWizardFormExtension() override;

    static const TInstructionWords kWords;

    TScriptValue QueryEvent(int theEvent) override;
    // The dialog's Abort (or its closing) while the script computes.
    bool TakeAbortRequest() override;
    // The display went away: the dialog is left as it stands, nothing shows
    // what the instructions decide from now on, and none lets the events run.
    // The waits go on, timed on the process clock; one that only the
    // operator could end lasts until its time-out.
    void WindowsGone() override;

    // The dialog's decisions while the dialog exists, else null.
    TWizardFormLogic* Form() const;
    // The dialog window (null without one, and once it is gone).
    QPointer<TWizardForm> m_WizardForm;

    // Entries matching a file pattern, each as the pattern's folder followed
    // by its name, as a list text.
    static QString ListFileNames(const QString& pattern);

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
    // Stops and closes the dialog while it exists.
    void EndOfScript();
    void CloseDialog();
    // Lets the thread's pending events run while the windows are there.
    void LetEventsRun();

    std::unique_ptr<TWizardFormLogic> m_pLogic;
    bool m_bWindowsGone = false;
};
