/*
 * Holds everything the wizard dialog decides and turns script calls, operator actions and clock
 * ticks into one pending event in m_EventGotten. The script-side waits set m_State and a deadline
 * on the monotonic clock. Durations are kept in days and turned into milliseconds with kMsPerDay.
 * Operator actions set the pending event only when the state and the event the engine waits for
 * allow it. Poll runs EvolveTimer once for each 250 ms tick that is due, and that is where
 * time-outs, timer ends and aborts are found. QueryEvent or TakeAbortRequest hands the event over,
 * and EventTaken returns the state to wsOperating. Each change ends in Notify so the widget can
 * redraw.
 */
#include "gasmonitor/wizard_form_logic.h"

#include "gasmonitor/gasvale_hardware.h"
#include "platform/clock.h"
#include "scripting/basic_script_engine.h"
#include "scripting/script_errors.h"
#include "widgets/modal_ui.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickMs = 250;
constexpr double kMsPerDay = 86400000.0;

const QString kAbortedText = QStringLiteral(" *** Aborted by user ***");

// Message texts write a line break as the two characters backslash and r.
QString WithLineBreaks(const QString& text) {
    QString s = text;
    return s.replace(QLatin1String("\\r"), QLatin1String("\n"));
}

} // namespace

// The engine may be null; every query on it checks for that first.
TWizardFormLogic::TWizardFormLogic(TBasicScriptEngine* engine) : m_pWizardHandler(engine) {}

qint64 TWizardFormLogic::NowMs() const { return platform::Clock().MonotonicMs(); }

int TWizardFormLogic::EngineEventToWaitFor() const {
    // Without an engine the answer is 0, which matches no event the dialog delivers.
    return m_pWizardHandler ? m_pWizardHandler->GetEventToWaitFor() : 0;
}

bool TWizardFormLogic::EngineWaitsFor(int event) const { return EngineEventToWaitFor() == event; }

bool TWizardFormLogic::ScriptRuns() const { return m_pWizardHandler && m_pWizardHandler->Running(); }

bool TWizardFormLogic::ScriptVariable(const QString& name, QString& value) const {
    if (!m_pWizardHandler)
        return false;
    // Any std::exception from the lookup counts as the script having no such variable.
    try {
        value = m_pWizardHandler->GetDataValue(m_pWizardHandler->GetData(name)).AsText();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TWizardFormLogic::Initialize() {
    m_EventGotten = 0;
    ProgBarUnderUserCtrl = false;
    // Example: a caption "test.wsc" gives the title "test"; the default caption has no ".wsc", so
    // the title is empty.
    const int at = Caption.indexOf(QLatin1String(".wsc"));
    Title = at < 0 ? QString() : Caption.left(at);
    // The first tick falls due 250 ms from now.
    m_NextTickMs = NowMs() + kTickMs;
    Notify();
}

void TWizardFormLogic::SetMessage(const QString& text) {
    // Resetting this lets the next timer or event wait put its instruction text up again.
    WaitMessagePrinted = false;
    Message = WithLineBreaks(text);
    // The count tells the dialog to redraw the whole text instead of appending to what it shows.
    ++MessageSetCount;
    Notify();
}

void TWizardFormLogic::AddToMessage(const QString& text) {
    WaitMessagePrinted = false;
    // A message added to in a loop is bounded as a script's own texts are.
    CheckScriptTextLength(qint64(Message.size()) + text.size());
    Message += WithLineBreaks(text);
    Notify();
}

void TWizardFormLogic::SetFontSize(double r) {
    // Only the fraction is kept, and without sign: 3.25 gives 0.25, -1.4 gives 0.4 and 2.0 gives
    // 0.
    myRelativeFontSize = std::fabs(r - std::trunc(r));
    FontSizeSet = true;
    Notify();
}

int TWizardFormLogic::MessageFontPoints(int areaHeight, double fraction) {
    // Example: an area 400 high at 0.05 gives 20 points; 100 high gives 5, which is raised to 12.
    return std::max(12, int(std::lround(areaHeight * fraction)));
}

void TWizardFormLogic::SetProgressBar(double percent) {
    // Outside 0..100 the bar goes back to the timer logic and is hidden. Inside, 42.6 shows as 43
    // and the script owns the bar.
    if (percent < 0 || percent > 100) {
        ProgBarUnderUserCtrl = false;
        ProgressVisible = false;
    } else {
        ProgBarUnderUserCtrl = true;
        ProgressVisible = true;
        ProgressPosition = int(std::lround(percent));
    }
    Notify();
}

void TWizardFormLogic::SetProgressBarVisible(bool visible) {
    if (ProgBarUnderUserCtrl)
        return;
    // The bar shows only for a button or event wait with a positive time-out, or for a timer wait
    // of positive length. A button wait with no time-out (-1) hides it even when visible is asked
    // for.
    const bool timedWait = myTimeOut > 0 && (m_State == wsWaitingForButton || m_State == wsWaitingForEvent);
    const bool timerWait = m_State == wsWaitingForTimer && myDeltaTime > 0;
    ProgressVisible = visible && (timedWait || timerWait);
    Notify();
}

void TWizardFormLogic::StartWait(TWizardState state, double days) {
    m_State = state;
    myInitTimeMs = NowMs();
    // Example: 30 s is 30/86400 days, which gives 30000 ms. A time-out of -1 puts the end a day in
    // the past, but every time-out test also needs myTimeOut >= 0.
    myEndTimeMs = myInitTimeMs + qint64(std::llround(days * kMsPerDay));
}

void TWizardFormLogic::WaitForNextButton() {
    // The beep interval counts from the start of this wait.
    TimeBeepMs = NowMs();
    StartWait(wsWaitingForButton, myTimeOut);
    QString msg;
    // A missing variable clears the instruction, an empty one keeps the current text, and any
    // other value replaces it.
    if (!ScriptVariable(QStringLiteral("WaitForButtonMsg"), msg))
        InstructionText.clear();
    else if (!msg.isEmpty())
        InstructionText = msg;
    Notify();
}

QString TWizardFormLogic::WaitForString(const QString& prompt, const QString& defaultText) {
    TimeBeepMs = NowMs();
    StartWait(wsWaitingForButton, myTimeOut);
    TextEntryVisible = true;
    InstructionText = prompt;
    TextEntry = defaultText;
    Notify();
    // Returns the default at once; the operator's typing later lands in TextEntry, which
    // GetTypedText reads. OK ends the wait because the state is a button wait.
    return TextEntry;
}

void TWizardFormLogic::ShowBrowseButton(const QString& pattern) {
    const QFileInfo info(pattern);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot); // with its dot
    BrowseDefaultExt = ext.mid(1);
    const int slash = pattern.lastIndexOf(QLatin1Char('/'));
    BrowseInitialDir = slash < 0 ? QString() : pattern.left(slash + 1);
    if (!pattern.contains(QLatin1Char('*')))
        BrowseFileName = name;
    else
        BrowseFilter = ext + QStringLiteral(" files |*") + ext + QStringLiteral("|All files |*.*");
    BrowseVisible = true;
    Notify();
}

void TWizardFormLogic::ShowWaitMessage(const QString& variable) {
    // The instruction is read once per message; SetMessage or AddToMessage allows a new read.
    if (WaitMessagePrinted)
        return;
    QString msg;
    if (!ScriptVariable(variable, msg))
        InstructionText.clear();
    else if (!msg.isEmpty())
        InstructionText = msg;
    WaitMessagePrinted = true;
}

void TWizardFormLogic::WaitForTimer(quint32 seconds) {
    // Seconds become days, so the progress bar and the deadline share one unit with myTimeOut.
    myDeltaTime = seconds / 86400.0;
    StartWait(wsWaitingForTimer, myDeltaTime);
    ShowWaitMessage(QStringLiteral("WaitForTimerMsg"));
    Notify();
}

void TWizardFormLogic::WaitForEvent(int) {
    // The event number itself is not read here; the extension hands it to the engine. Starting the
    // tick count at 0 makes the fourth tick the first once-a-second check.
    TicksCount = 0;
    StartWait(wsWaitingForEvent, myTimeOut);
    ShowWaitMessage(QStringLiteral("WaitForEventMsg"));
    Notify();
}

int TWizardFormLogic::CheckForNextButton() {
    // Pending events run first, so a click that was just made is counted by this poll.
    if (ProcessMessages)
        ProcessMessages();
    Poll();
    if (m_State == wsAborting)
        return weAborted;
    if (OKButtonPressed) {
        // The flag is one-shot: a second call without a new click answers 0.
        OKButtonPressed = false;
        return weOK;
    }
    return 0;
}

int TWizardFormLogic::AddButton(const QString& label) {
    // A full row of three returns 0. Otherwise handles count up from 10, so the first three
    // buttons get 10, 11 and 12.
    if (UserButtonsCount >= kMaxUserButtons)
        return 0;
    TUserButton& b = Buttons[UserButtonsCount];
    b.Caption = label;
    b.Enabled = true;
    b.Visible = true;
    b.Tag = LastButtonHandle;
    ++UserButtonsCount;
    Notify();
    return LastButtonHandle++;
}

void TWizardFormLogic::LabelButton(int handle, const QString& label) {
    // Every button with that handle is relabelled; an unknown handle changes nothing but still
    // notifies.
    for (int i = 0; i < UserButtonsCount; ++i) {
        if (Buttons[i].Tag == handle)
            Buttons[i].Caption = label;
    }
    Notify();
}

void TWizardFormLogic::DeleteButton(int handle) {
    if (handle == -1) {
        for (int i = 0; i < UserButtonsCount; ++i) {
            Buttons[i].Enabled = false;
            Buttons[i].Visible = false;
        }
        // Deleting all rewinds the handle counter by the number of buttons removed.
        LastButtonHandle -= UserButtonsCount;
        UserButtonsCount = 0;
        Notify();
        return;
    }
    int place = -1;
    for (int i = 0; i < UserButtonsCount && place < 0; ++i) {
        if (Buttons[i].Tag == handle)
            place = i;
    }
    if (place < 0)
        throw EWizScriptRunError(QStringLiteral("Unable to delete button: invalid handle %1").arg(handle));
    // Later buttons move down one place and keep their handles and captions; the freed last slot
    // is hidden.
    for (int i = place; i + 1 < UserButtonsCount; ++i) {
        Buttons[i].Tag = Buttons[i + 1].Tag;
        Buttons[i].Caption = Buttons[i + 1].Caption;
    }
    TUserButton& last = Buttons[UserButtonsCount - 1];
    last.Enabled = false;
    last.Visible = false;
    --UserButtonsCount;
    --LastButtonHandle;
    Notify();
}

// At most five rows are shown; further boxes go into more columns.
void TWizardFormLogic::ResizeCheckList() { CheckListRows = std::min(int(CheckBoxes.size()), kCheckBoxRows); }

int TWizardFormLogic::AddCheckBox(const QString& caption) {
    const int count = int(CheckBoxes.size());
    if (count >= kMaxCheckBoxes)
        throw EWizScriptRunError(QStringLiteral("Too many check boxes"));
    // Counted before adding: boxes 1 to 5 use one column, the sixth (count 5) makes 5/5+1 = 2, and
    // the eleventh makes 3.
    CheckBoxColumns = count >= kCheckBoxRows ? count / kCheckBoxRows + 1 : 1;
    CheckBoxes.push_back({caption, cbUnchecked});
    ResizeCheckList();
    Notify();
    return count;
}

void TWizardFormLogic::SetCheckBoxMode(int mode) {
    // Mode bits: 1 enables the list, 2 allows several checked boxes, 4 allows the grayed state; 3
    // enables single-selection of several boxes, without grayed.
    CheckListEnabled = (mode & 1) != 0;
    m_CBEnableMultiple = (mode & 2) != 0;
    AllowGrayed = (mode & 4) != 0;
    Notify();
}

void TWizardFormLogic::DeleteCheckBox(int n) {
    if (n == -1) {
        CheckBoxes.clear();
        CheckListRows = 0;
    } else if (n >= 0 && n < int(CheckBoxes.size())) {
        CheckBoxes.erase(CheckBoxes.begin() + n);
        ResizeCheckList();
    } else {
        // An index out of range is ignored and nothing is redrawn.
        return;
    }
    Notify();
}

int TWizardFormLogic::GetChecked(int n) const {
    // -1 asks for the first checked box's index, or -1 when none is checked; any other index
    // answers that box's state 0, 1 or 2.
    if (n == -1) {
        for (size_t i = 0; i < CheckBoxes.size(); ++i) {
            if (CheckBoxes[i].State == cbChecked)
                return int(i);
        }
        return -1;
    }
    if (n < 0 || n >= int(CheckBoxes.size()))
        throw EWizScriptRunError(QStringLiteral("Undefined Checkbox %1").arg(n));
    return CheckBoxes[size_t(n)].State;
}

void TWizardFormLogic::SetCheckBoxState(int n, TCheckBoxState state) {
    if (n == -1) {
        for (TCheckBox& box : CheckBoxes)
            box.State = state;
    } else if (n < -1) {
        // -1 means every box, so only indexes below it are errors.
        throw EWizScriptRunError(QStringLiteral("List index out of bounds (%1)").arg(n));
    } else if (n < int(CheckBoxes.size())) {
        CheckBoxes[size_t(n)].State = state;
    } else {
        return;
    }
    Notify();
}

void TWizardFormLogic::CheckBoxClicked(int n, TCheckBoxState state) {
    if (n < 0 || n >= int(CheckBoxes.size()))
        return;
    CheckBoxes[size_t(n)].State = state;
    // In single mode a click clears every other box, even when the clicked box itself ends
    // unchecked.
    if (!m_CBEnableMultiple) {
        for (size_t i = 0; i < CheckBoxes.size(); ++i) {
            if (int(i) != n)
                CheckBoxes[i].State = cbUnchecked;
        }
    }
    Notify();
}

void TWizardFormLogic::Beep(double duration, int frequency) {
    // A beep that fails must not stop the dialog's timer.
    try {
        // Without a hardware object there is no beep.
        if (THe3_Base* hw = gasvale::theHe3Hardware())
            hw->GPIB_Beep(duration, frequency);
    } catch (const std::exception&) {
    }
}

void TWizardFormLogic::SoundAlarm() {
    Beep(2.0, 1000);
    SoundingAlarm = true;
}

void TWizardFormLogic::StopAlarm() { SoundingAlarm = false; }

void TWizardFormLogic::Stop() {
    OKButtonPressed = false;
    // Set directly as well, because SetProgressBarVisible returns early while the script owns the
    // bar.
    ProgressVisible = false;
    m_State = wsIdle;
    SetProgressBarVisible(false);
    FBeepInterval = 0;
    // Close comes last, so the final Notify already sees the logic closed.
    Close();
}

void TWizardFormLogic::Close() {
    m_bClosed = true;
    Notify();
}

int TWizardFormLogic::QueryEvent(int event) {
    // Example: pending 11 with a query for any button (7) answers 11, since 10 <= 11 <
    // LastButtonHandle. A time-out or abort answers any query, and a query for any event (8) takes
    // whatever is pending.
    Poll();
    const int got = m_EventGotten;
    if (got == 0)
        return 0;
    const bool anyButton =
        event == weAnyButton && ((got >= weFirstButtonHandle && got < LastButtonHandle) || got == weOK);
    if (!(got == event || anyButton || got == weTimeOut || got == weAborted || event == weAnyEvent))
        return 0;
    EventTaken();
    return got;
}

bool TWizardFormLogic::TakeAbortRequest() {
    // An abort counts either as the state or as the pending event, since CloseQuery and
    // AbortButtonClick set both.
    if (m_State != wsAborting && m_EventGotten != weAborted)
        return false;
    EventTaken();
    return true;
}

void TWizardFormLogic::EventTaken() {
    m_EventGotten = 0;
    m_State = wsOperating;
    QString msg;
    // Falls back to "Please Wait" when the script has no WaitForEventMsg.
    InstructionText = ScriptVariable(QStringLiteral("WaitForEventMsg"), msg) ? msg : QStringLiteral("Please Wait");
    Notify();
}

void TWizardFormLogic::EvolveTimer() {
    const qint64 now = NowMs();
    TicksCount = (TicksCount + 1) % TicksPerSecond;
    // Example: with an interval of 90 s a beep comes once more than 90000 ms have passed since the
    // last one. It is loud and long while the alarm sounds, short otherwise.
    if (m_State == wsWaitingForButton && FBeepInterval > 0 && now - TimeBeepMs > qint64(FBeepInterval) * 1000) {
        if (SoundingAlarm)
            Beep(2.0, 1000);
        else
            Beep(0.5, 500);
        TimeBeepMs = now;
    }
    switch (m_State) {
    case wsIdle:
        OKButtonPressed = false;
        OKIsDefault = true;
        break;
    case wsWaitingForTimer:
        if (now > myEndTimeMs)
            m_EventGotten = weTimerDone;
        else if (myDeltaTime > 0 && !ProgBarUnderUserCtrl)
            ProgressPosition = int(std::lround((now - myInitTimeMs) * 100.0 / (myDeltaTime * kMsPerDay)));
        break;
    case wsWaitingForButton:
        // A button wait has no timer of its own, so this shows the bar only when a time-out is
        // set.
        SetProgressBarVisible(false);
        if (myTimeOut >= 0 && now > myEndTimeMs)
            m_EventGotten = weTimeOut;
        break;
    case wsWaitingForEvent:
        // Only when the tick count wraps to 0, which is once every four ticks, about once a
        // second.
        if (TicksCount == 0) {
            if (myTimeOut >= 0 && now > myEndTimeMs) {
                m_EventGotten = weTimeOut;
            } else if (myTimeOut > 0) {
                ProgressPosition = int(std::lround((now - myInitTimeMs) * 100.0 / (myTimeOut * kMsPerDay)));
                SetProgressBarVisible(true);
            }
        }
        break;
    case wsAborting:
        // Set again on every tick, so the abort stays pending until it is taken.
        m_EventGotten = weAborted;
        InstructionText = kAbortedText;
        break;
    case wsOperating: break;
    }
}

void TWizardFormLogic::Poll() {
    // m_bTicking stops re-entry, as when a redraw pumps events and these poll again in the middle
    // of a tick.
    if (m_bClosed || m_bTicking)
        return;
    const qint64 now = NowMs();
    // A deadline more than one tick ahead means the clock moved back, so the schedule restarts
    // from now.
    if (m_NextTickMs < 0 || now + kTickMs < m_NextTickMs) // first poll, or another clock was installed
        m_NextTickMs = now + kTickMs;
    if (now < m_NextTickMs)
        return;
    // Example: due at 1000 and now 1600 gives 600/250+1 = 3 ticks, and the next tick falls due at
    // 1750. The count is then capped at four.
    qint64 ticks = (now - m_NextTickMs) / kTickMs + 1;
    m_NextTickMs += ticks * kTickMs;
    ticks = std::min<qint64>(ticks, TicksPerSecond);
    m_bTicking = true;
    // Clears the flag on leaving the function, also when a tick throws.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{m_bTicking};
    for (qint64 i = 0; i < ticks; ++i)
        EvolveTimer();
    Notify();
}

void TWizardFormLogic::OKButtonClick() {
    SoundingAlarm = false;
    // While aborting, OK only releases the alarm and redraws.
    if (m_State == wsAborting) {
        Notify();
        return;
    }
    TextEntryVisible = false;
    BrowseVisible = false;
    switch (m_State) {
    case wsWaitingForButton:
        // OK ends a button wait only when the engine waits for OK or for any button.
        if (EngineWaitsFor(weOK) || EngineWaitsFor(weAnyButton))
            m_EventGotten = weOK;
        break;
    case wsWaitingForTimer:
        // Ending a timer wait early is confirmed first and reported as a time-out.
        if (ui::ModalUi().MessageDlg(QStringLiteral("Waiting for timer. Abort the wait and continue?"),
                                     ui::mtConfirmation, ui::mbYes | ui::mbNo) == ui::mrYes)
            m_EventGotten = weTimeOut;
        break;
    // Outside a wait the click is kept for CheckForNextButton.
    case wsOperating: OKButtonPressed = true; break;
    default: break;
    }
    Notify();
}

void TWizardFormLogic::UserButtonClick(int place) {
    SoundingAlarm = false;
    // The button's handle becomes the event only in a button wait for that handle or for any
    // button.
    if (place >= 0 && place < UserButtonsCount && m_State == wsWaitingForButton) {
        const int tag = Buttons[place].Tag;
        if (EngineWaitsFor(weAnyButton) || EngineWaitsFor(tag))
            m_EventGotten = tag;
    }
    Notify();
}

void TWizardFormLogic::AbortButtonClick() {
    // With nothing running and no wait going on there is nothing to abort, so no question is
    // asked.
    if (m_State == wsIdle && !ScriptRuns())
        return;
    if (ui::ModalUi().MessageDlg(QStringLiteral("This will abort the current operation. Really Abort?"), ui::mtWarning,
                                 ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    m_State = wsAborting;
    m_EventGotten = weAborted;
    Notify();
}

bool TWizardFormLogic::CloseQuery() {
    if (m_bClosed)
        return true;
    // Closing a busy dialog is an abort that must be confirmed; a refusal keeps the dialog open.
    // When idle with no script, it simply closes.
    if (m_State != wsIdle || ScriptRuns()) {
        if (ui::ModalUi().MessageDlg(QStringLiteral("This will abort the current operation. Really Abort?"),
                                     ui::mtWarning, ui::mbYes | ui::mbNo) != ui::mrYes)
            return false;
        m_EventGotten = weAborted;
        m_State = wsAborting;
        InstructionText = kAbortedText;
    }
    Close();
    return true;
}
