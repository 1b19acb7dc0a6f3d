#pragma once
// What the wizard's dialog "WizardForm" decides (the dialog itself is
// TWizardForm, wizard_form.h): the title, message, instruction line, up to
// three buttons of the script's own, up to fifteen check boxes, a text entry
// with a file browser and a progress bar it shows; the state machine that
// turns clicks, time-outs, timer ends and the operator's abort into the
// numbered events the script waits for; the beeps through the hardware object
// while it waits for a button. Waits are timed on the process clock.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TBasicScriptEngine;

enum TWizardState : int { wsIdle, wsOperating, wsWaitingForTimer, wsWaitingForButton, wsWaitingForEvent, wsAborting };

// Events the dialog delivers (user buttons deliver their handles, 10 and up).
enum TWizardEvent : int {
    weAborted = 2,
    weTimerDone = 3,
    weOK = 4,
    weTimeOut = 6,
    weAnyButton = 7,
    weAnyEvent = 8,
    weFirstButtonHandle = 10,
};

inline constexpr int kMaxUserButtons = 3;
inline constexpr int kMaxCheckBoxes = 15;
inline constexpr int kCheckBoxRows = 5;
inline constexpr int kCheckBoxItemHeight = 20;

// The states a check box shows.
enum TCheckBoxState : int { cbUnchecked = 0, cbChecked = 1, cbGrayed = 2 };

class TWizardFormLogic {
public:
    // `engine`: the engine of the run, read for the wait it is in and for
    // the script's message variables (may be null in tests).
    explicit TWizardFormLogic(TBasicScriptEngine* engine = nullptr);

    // ---- Dialog operations ---------------------------------------------
    void Initialize();
    void SetMessage(const QString& text);
    void AddToMessage(const QString& text);
    void SetFontSize(double r);
    void SetProgressBar(double percent);
    void SetProgressBarVisible(bool visible);
    void WaitForNextButton();
    QString WaitForString(const QString& prompt, const QString& defaultText);
    void ShowBrowseButton(const QString& pattern);
    void WaitForTimer(quint32 seconds);
    void WaitForEvent(int event);
    // 2 while aborting, 4 once after OK was pressed while operating, else 0.
    int CheckForNextButton();
    int AddButton(const QString& label);
    void LabelButton(int handle, const QString& label);
    void DeleteButton(int handle);
    int AddCheckBox(const QString& caption);
    void SetCheckBoxMode(int mode);
    void DeleteCheckBox(int n);
    int GetChecked(int n) const;
    // Gives box n (or every box for -1) a state; n at or above the count does nothing.
    void SetCheckBoxState(int n, TCheckBoxState state);
    void SoundAlarm();
    void StopAlarm();
    // End of the script: back to idle, no beeps, the dialog closes.
    void Stop();
    // Answers the pending event when it is one the engine may take for
    // `event` (and resets it), else 0. Runs the ticks that are due first.
    int QueryEvent(int event);
    // Takes the operator's abort while the script computes: True when one
    // is pending (reset then, as QueryEvent resets a taken event).
    bool TakeAbortRequest();

    // ---- Timer ----------------------------------------------------------
    // One tick of the 250 ms timer.
    void EvolveTimer();
    // Runs the ticks due on the process clock since the last one (the
    // widget's timer and the engine's polls call it). A long gap runs at
    // most one second of ticks: every tick looks at the same present time.
    void Poll();

    // ---- Operator actions ----------------------------------------------
    void OKButtonClick();
    // The user button at place 0..2.
    void UserButtonClick(int place);
    void AbortButtonClick();
    // The operator clicked a check box into a state.
    void CheckBoxClicked(int n, TCheckBoxState state);
    // The operator closes the dialog: answers whether it may close.
    bool CloseQuery();
    // The dialog is gone (closed by the operator or by Stop).
    bool Closed() const { return m_bClosed; }
    void Close();

    // ---- Decided state --------------------------------------------------
    TWizardState m_State = wsIdle;
    int m_EventGotten = 0;
    int UserButtonsCount = 0;
    int LastButtonHandle = weFirstButtonHandle;
    bool m_CBEnableMultiple = false;
    int TicksCount = 0;
    int TicksPerSecond = 4;
    bool WaitMessagePrinted = false;
    bool SoundingAlarm = false;
    bool ProgBarUnderUserCtrl = false;
    double myTimeOut = -1;   // days; negative: none
    double myDeltaTime = 0;  // days
    qint64 myInitTimeMs = 0; // monotonic
    qint64 myEndTimeMs = 0;  // monotonic
    bool OKButtonPressed = false;
    int FBeepInterval = 90; // seconds; 0 or less: no beeps
    qint64 TimeBeepMs = 0;  // monotonic time of the last beep
    double myRelativeFontSize = 0;
    bool FontSizeSet = false;

    // ---- What the dialog shows -----------------------------------------
    QString Caption = QStringLiteral("WizardForm");
    QString Title;
    // Changed through SetMessage and AddToMessage only: the dialog adds what
    // was added and shows the whole text again only after SetMessage.
    QString Message;
    quint64 MessageSetCount = 0;
    QString InstructionText;
    struct TUserButton {
        QString Caption;
        int Tag = 0;
        bool Visible = false;
        bool Enabled = false;
    };
    TUserButton Buttons[kMaxUserButtons];
    struct TCheckBox {
        QString Caption;
        TCheckBoxState State = cbUnchecked;
    };
    std::vector<TCheckBox> CheckBoxes;
    int CheckBoxColumns = 1;
    int CheckListRows = 0; // rows shown (the list's height in items)
    bool CheckListEnabled = false;
    bool AllowGrayed = false;
    bool TextEntryVisible = false;
    QString TextEntry;
    bool BrowseVisible = false;
    QString BrowseDefaultExt, BrowseInitialDir, BrowseFileName, BrowseFilter;
    bool ProgressVisible = false;
    int ProgressPosition = 0;
    bool OKIsDefault = true;

    // The message font for an area of that height and a relative size.
    static int MessageFontPoints(int areaHeight, double fraction);

    // The widget refreshes itself whenever the logic changed.
    std::function<void()> Changed;
    void Notify() {
        if (Changed)
            Changed();
    }
    // Lets the thread's pending events run (ShowMessage, CheckForButton).
    std::function<void()> ProcessMessages;

private:
    bool EngineWaitsFor(int event) const;
    // The script has started and not ended: a dialog that has not waited
    // yet (idle) still takes the operator's abort then.
    bool ScriptRuns() const;
    int EngineEventToWaitFor() const;
    // The value of a script variable; false when the script has none of that name.
    bool ScriptVariable(const QString& name, QString& value) const;
    void ShowWaitMessage(const QString& variable);
    // The pending event went to the engine: the dialog operates again.
    void EventTaken();
    void StartWait(TWizardState state, double days);
    void Beep(double duration, int frequency);
    void ResizeCheckList();
    void CheckBoxIndex(int n) const;
    qint64 NowMs() const;

    TBasicScriptEngine* m_pWizardHandler;
    bool m_bClosed = false;
    bool m_bTicking = false;
    qint64 m_NextTickMs = -1;
};
