/*
 * Runs the script's dialog instructions against a TWizardFormLogic that the extension owns, and
 * builds a TWizardForm window for it only when the process has a widget application. ExecuteOwn
 * receives each instruction as its enum number, reads the parameters from the engine and calls the
 * matching logic operation. The engine's polls arrive through QueryEvent and TakeAbortRequest.
 * While the logic is open they are answered from it; once it is closed they are answered with the
 * abort event. Two helpers write the message text to a file and list the files that match a
 * pattern.
 */
#include "gasmonitor/wizard_form_extension.h"

#include "gasmonitor/gasvale_hardware.h"
#include "gasmonitor/wizard_form.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/list_text.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"
#include "scripting/script_errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <iterator>

namespace {

// Listed in the order of the header's enum, one word per instruction; the static_assert below
// checks only that the counts agree.
const char* const kNames[] = {
    "WaitForButton",   "WaitForString", "WaitForEvent",    "WaitForTimer",    "CheckForButton",  "AddButton",
    "LabelButton",     "DeleteButton",  "GetTypedText",    "AddCheckBox",     "SetCheckBoxMode", "DeleteCheckBox",
    "GetCheckBox",     "ClearCheckBox", "SetPassCheckBox", "SetFailCheckBox", "SetTitle",        "SetWaitTimeOut",
    "SetBeepInterval", "SoundAlarm",    "StopAlarm",       "ShowMessage",     "AddMessage",      "SaveMessages",
    "GetFileNames",    "SetFontSize",   "ShowProgressBar", "HideProgressBar", "LogMessage",
};
static_assert(std::size(kNames) == TWizardFormExtension::NumOwn, "one word per instruction");

// Skipped when no application object exists, so a run without one still works and only loses event
// pumping.
void ProcessPendingMessages() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Scripts write a line break in a message as the two characters backslash and n.
QString WithScriptLineBreaks(const QString& text) {
    // A copy is made because replace changes its string in place and the parameter is const.
    QString s = text;
    return s.replace(QLatin1String("\\n"), QLatin1String("\n"));
}

// Example: "a\nb\n" splits into "a", "b" and "", the empty tail is dropped, and the file holds
// "a\r\nb\r\n".
void SaveLines(const QString& fileName, const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.removeLast();
    // Empty text splits into one empty line, which the size test above keeps; clearing the list
    // makes the file empty instead of a lone line break.
    if (text.isEmpty())
        lines.clear();
    // A relative name is resolved against the current directory when the call is made.
    const QString path = QDir::current().absoluteFilePath(fileName);
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    // A failed replacement becomes EInOutError carrying the full path and the reason.
    if (const auto written = platform::ReplaceFile(path, bytes); written.Failed())
        throw EInOutError(QStringLiteral("Cannot write file %1: %2").arg(path, written.Reason()));
}

} // namespace

const TInstructionWords TWizardFormExtension::kWords(kNames);

TWizardFormExtension::TWizardFormExtension(TBasicScriptEngine* pBasicScriptEngine)
    : TExtensionLevel(pBasicScriptEngine), m_pLogic(std::make_unique<TWizardFormLogic>(pBasicScriptEngine)) {
    m_pLogic->ProcessMessages = ProcessPendingMessages;
    // qobject_cast succeeds only for a widget application; a console-only process gets no window
    // and the logic runs without display.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        m_WizardForm = new TWizardForm(*m_pLogic);
    // Initialize runs after the window is built, so its first Notify already reaches a window that
    // exists.
    m_pLogic->Initialize();
    if (m_WizardForm)
        m_WizardForm->show();
}

TWizardFormExtension::~TWizardFormExtension() {
    // A run that ended without the end-of-script call leaves the dialog open;
    // it refers to this extension, so it goes with it.
    if (m_WizardForm) {
        // The logic is marked closed before the window goes; a QPointer that is already null skips
        // both steps.
        m_WizardForm->Logic().Close();
        delete m_WizardForm.data();
    }
}

TWizardFormLogic* TWizardFormExtension::Form() const {
    // Null also after the operator closed the dialog, so from then on every instruction and poll
    // takes the closed path.
    return m_pLogic && !m_pLogic->Closed() ? m_pLogic.get() : nullptr;
}

void TWizardFormExtension::CloseDialog() {
    // Once the display is gone the window is no longer touched.
    if (m_WizardForm && !m_bWindowsGone)
        m_WizardForm->close();
}

void TWizardFormExtension::WindowsGone() {
    m_bWindowsGone = true;
    if (m_pLogic) {
        // Without these callbacks the logic keeps deciding and timing on its own, with nothing
        // redrawn and no events pumped.
        m_pLogic->Changed = nullptr;
        m_pLogic->ProcessMessages = nullptr;
    }
}

void TWizardFormExtension::LetEventsRun() {
    if (!m_bWindowsGone)
        ProcessPendingMessages();
}

TScriptValue TWizardFormExtension::QueryEvent(int theEvent) {
    TWizardFormLogic* form = Form();
    if (!form) {
        // The close was an abort, answered until it is taken; the abort code
        // it started may wait for other extensions, and a closed dialog that
        // answered it for ever would cut each of its waits short.
        const bool closedNow = m_pLogic && m_pLogic->TakeAbortRequest();
        // Trace after the operator closed during a wait: the first poll takes the pending abort
        // and answers 2. Later polls answer 2 while the engine is not aborting, and 0 once it is.
        const TBasicScriptEngine* engine = GetEngine();
        return TScriptValue(qint64(closedNow || !engine || !engine->Aborting() ? weAborted : 0));
    }
    return TScriptValue(qint64(form->QueryEvent(theEvent)));
}

bool TWizardFormExtension::TakeAbortRequest() { return m_pLogic && m_pLogic->TakeAbortRequest(); }

QString TWizardFormExtension::ListFileNames(const QString& pattern) {
    // Without a slash the index is -1, so the folder is empty, the name is the whole pattern and
    // the entries come back bare.
    const int slash = pattern.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : pattern.left(slash + 1);
    QString name = pattern.mid(slash + 1);
    // "*.*" means every entry, also one without a dot in its name.
    if (name == QLatin1String("*.*"))
        name = QStringLiteral("*");
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : QDir::current().absoluteFilePath(folder));
    QStringList items;
    const QStringList entries =
        dir.entryList({name}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries)
        items << folder + entry;
    return platform::WriteListText(items);
}

void TWizardFormExtension::EndOfScript() {
    // Stop closes the logic first, so CloseQuery answers true at once and no abort question is put
    // when the window closes.
    if (TWizardFormLogic* form = Form()) {
        form->Stop();
        CloseDialog();
    }
}

TScriptValue TWizardFormExtension::ExecuteOwn(int Instruction, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    // Instructions that produce no value hand back AX unchanged; with a closed dialog every
    // instruction returns it and does nothing else.
    TScriptValue result = e->AX;
    TWizardFormLogic* form = Form();
    if (!form)
        return result;
    auto text = [e](int i) { return e->GetParameter(i).AsText(); };
    auto integer = [e](int i) { return e->GetParameter(i).AsInt32(); };

    switch (Instruction) {
    case WaitForButton: {
        int event = NumParameters > 0 ? integer(0) : 0;
        // No parameter, or 0, means waiting for OK.
        if (event == 0)
            event = weOK;
        form->WaitForNextButton();
        SetEventToWaitFor(event);
        break;
    }
    case WaitForString:
        // The browse button appears only with a third parameter; the second is the default text,
        // which is also the result.
        if (NumParameters >= 3)
            form->ShowBrowseButton(text(2));
        if (NumParameters == 1)
            result = TScriptValue(form->WaitForString(text(0), QString()));
        else if (NumParameters >= 2)
            result = TScriptValue(form->WaitForString(text(0), text(1)));
        SetEventToWaitFor(weOK);
        break;
    case WaitForEvent: {
        const int event = integer(0);
        form->WaitForEvent(event);
        SetEventToWaitFor(event);
        break;
    }
    case WaitForTimer: {
        // The second parameter switches the bar only while ShowProgressBar has not taken it over.
        if (!form->ProgBarUnderUserCtrl && NumParameters >= 2) {
            form->ProgressVisible = e->GetParameter(1).Sign() != 0;
            form->Notify();
        }
        const TScriptValue seconds = e->GetParameter(0);
        // Zero seconds starts no wait; the pending events just run.
        if (seconds.Sign() != 0) {
            form->WaitForTimer(quint32(quint64(seconds.AsInteger())));
            SetEventToWaitFor(weTimerDone);
        } else {
            LetEventsRun();
        }
        break;
    }
    case CheckForButton: {
        const int answer = form->CheckForNextButton();
        // An abort seen here ends the script with an exception instead of returning 2.
        if (answer == weAborted)
            throw EWizScriptAbort(QStringLiteral("Aborted by user"));
        result = TScriptValue(qint64(answer));
        break;
    }
    case AddButton: result = TScriptValue(qint64(form->AddButton(text(0)))); break;
    case LabelButton: form->LabelButton(integer(0), text(1)); break;
    case DeleteButton: form->DeleteButton(integer(0)); break;
    case GetTypedText: result = TScriptValue(form->TextEntry); break;
    case AddCheckBox: result = TScriptValue(qint64(form->AddCheckBox(text(0)))); break;
    case SetCheckBoxMode: form->SetCheckBoxMode(integer(0)); break;
    case DeleteCheckBox: form->DeleteCheckBox(integer(0)); break;
    case GetCheckBox: result = TScriptValue(qint64(form->GetChecked(integer(0)))); break;
    case ClearCheckBox:
    // Clearing and failing both leave the box unchecked.
    case SetFailCheckBox: form->SetCheckBoxState(integer(0), cbUnchecked); break;
    case SetPassCheckBox: form->SetCheckBoxState(integer(0), cbChecked); break;
    case SetTitle:
        form->Title = text(0);
        form->Notify();
        break;
    case SetWaitTimeOut: {
        const int seconds = integer(0);
        // Seconds become days: 120 gives about 0.00139. A negative value means no time-out. Zero
        // ends a button or event wait on the first tick after it starts.
        form->myTimeOut = seconds < 0 ? -1.0 : seconds / 86400.0;
        break;
    }
    case SetBeepInterval: form->FBeepInterval = integer(0); break;
    case SoundAlarm: form->SoundAlarm(); break;
    case StopAlarm: form->StopAlarm(); break;
    case ShowMessage:
        form->SetMessage(WithScriptLineBreaks(text(0)));
        LetEventsRun();
        break;
    case AddMessage:
        form->AddToMessage(WithScriptLineBreaks(text(0)));
        LetEventsRun();
        break;
    case SaveMessages: SaveLines(text(0), form->Message); break;
    case GetFileNames: result = TScriptValue(ListFileNames(text(0))); break;
    // The logic keeps only the fraction of this number.
    case SetFontSize: form->SetFontSize(e->GetParameter(0).AsFloat()); break;
    case ShowProgressBar: form->SetProgressBar(e->GetParameter(0).AsFloat()); break;
    case HideProgressBar:
        // Shows the bar, as scripts have always found it; the script keeps control of it.
        form->ProgressVisible = true;
        form->Notify();
        break;
    case LogMessage: gasvale::LogToMainWindow(text(0)); break;
    default: break;
    }
    return result;
}
