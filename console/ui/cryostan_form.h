#pragma once
// The console's main window: the home of the engine cycle's timer, the
// shut-down, close, logging and help buttons, the status line, the debug row
// and the close protocol with the host application. What a tick does lives
// in TEngineCycle; this window shows it and carries the operator's clicks to
// it.

#include "console/console_ending.h"
#include "console/display_loss.h"
#include "console/engine_cycle.h"
#include "console/option_object.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TLoggingDialog;

namespace platform {
class MessageWindow;
}

// Lets the window messages run, unless the display's connection broke: the
// windowing library would end the process right there, in the middle of the
// code that let them run. The event loop finds the loss once that code is done.
void LetWindowMessagesRun();

// The window timer that drives the cycle. Intervals below 16 ms are raised
// to 16 ms: the monitors' poll counts were tuned to that pace.
class TWindowEngineTimer : public TEngineTimer {
public:
    explicit TWindowEngineTimer(QTimer& timer) : m_timer(timer) {}
    void SetInterval(int ms) override;
    int Interval() const override;
    void Start() override;
    void Stop() override;
    bool Active() const override;

private:
    QTimer& m_timer;
};

class TCryostanForm : public QWidget, public IOptionConsole {
    Q_OBJECT
public:
    explicit TCryostanForm(QWidget* parent = nullptr);
    ~TCryostanForm() override;

    // The program's file version "a.b.c.d".
    QString Version() const { return VersionInfo; }
    TEngineCycle& Cycle() { return *m_cycle; }
    QTimer* EngineTick = nullptr;

    // The host application failed (it left without releasing the option):
    // the message, the engine shut down, logging stopped, and the window
    // closes once the engine is no longer enabled.
    void TessaroCrashHandler();
    // The hidden relay window forwards the host's close request here. Served
    // in the middle of a call to the host, it runs once that is answered.
    void CloseFromTessaro();
    // A close asked for from outside the console (what names it in the log:
    // the signal, the release). With an engine that controls the insert it
    // takes the host's close path: the engine shut down, the window closed
    // once the engine is no longer enabled. Otherwise, and for a second
    // signal during that shut-down, the console closes at once: its event
    // loops end and the program calls FinishClose after its loop; a request
    // during a close at once is part of it: it acts on nothing and is
    // announced as such (PartOfTheCloseAtOnce).
    // announce tells the action before it runs: the shut-down waits for the
    // host, and a request served meanwhile must not be told before this one.
    TEndAction EndFromOutside(TOutsideEnd request, const QString& what,
                              const std::function<void(TEndAction)>& announce = {});
    // The close that a close at once left to the program's end, if any.
    void FinishClose();
    // The exit code the close asks for: kExitClosedWhileControlling when it
    // kept the crash record (the engine still controlled the insert), else 0.
    int ExitCode() const { return m_closedWhileControlling ? kExitClosedWhileControlling : 0; }
    // The display went away: the windowing library reported its broken
    // connection and ends the process as soon as this returns, so this ends
    // it and never returns (console/display_loss.h says how). atRest: the
    // event loop runs at its top, no handler of the console under way.
    [[noreturn]] void DisplayLost(bool atRest);
    void Button1Click();
    void CloseButtonClick();
    void LogButtonClick();
    void HelpButtonClick();
    void StatusLineDblClick();
    void buttonNCPIDClick();
    void buttonCIRPIDClick();
    void button1SPIDClick();
    void buttonHe3OnClick();
    void buttonHe3OffClick();
    void buttonSystemSetpointClick();
    // Started for automation, the first tick waits for the host's Install:
    // activation then leaves the timer alone and StartEngineTimer starts it.
    void SetStartsOnInstall(bool onInstall) { m_startsOnInstall = onInstall; }
    // Starts the engine timer with the interval unless it was started before.
    void StartEngineTimer(int ms);
    // The timer's handler: one engine tick; a close asked for by the
    // automation object meanwhile runs when the tick returns. Never a tick
    // inside a tick, nor in the middle of a call to the host.
    void EngineCycle();
    // FormClose: timer off, engine freed, host told, crash record deleted
    // (when the console answers for it), host object released.
    void FormClose();
    void NotifyHostClosed();
    // The shift keys held at the last press on the status line.
    Qt::KeyboardModifiers ShiftState;

    // IOptionConsole
    bool EngineEnabled() override;
    bool EngineCreated() override;
    void CloseConsole() override;
    void ShowDeactivationRefused(const QString& text) override;

    // The logging dialog the Logging button shows (the program makes it
    // after the main window and frees it first). It becomes a window of the
    // console's, so it comes up above the console, which may stay on top of
    // other windows.
    void SetLoggingDialog(TLoggingDialog* dialog);

    QGroupBox* GroupBox1 = nullptr;
    QLabel* StatusLine = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* LogButton = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QLineEdit* editLED = nullptr;
    QPushButton* buttonNCPID = nullptr;
    QPushButton* buttonCIRPID = nullptr;
    QPushButton* button1SPID = nullptr;
    QLineEdit* editHe3Setpoint = nullptr;
    QPushButton* buttonHe3On = nullptr;
    QPushButton* buttonHe3Off = nullptr;
    QLineEdit* editSystemSetpoint = nullptr;
    QPushButton* buttonSystemSetpoint = nullptr;

    // Help context of the window; help topics have names only here.
    int HelpContext = 1;
    QString HelpFile;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // The host's close path; comment goes into the log. Its two halves: the
    // close noted (logged, and later requests await the shut-down), then the
    // steps that call the host and ask for the shut-down.
    void CloseAfterShutDownNow(const QString& comment);
    void NoteCloseAfterShutDown(const QString& comment);
    void ShutDownForTheClose();
    void CloseAtOnce(bool keepCrashRecord);
    // A close at once waits for a host that hangs 5 s at most from when it
    // was asked for (askedMsAgo), and says so when a call waits for the host
    // now; closing names the close.
    void LimitHostWaitsForTheCloseAtOnce(const QString& closing, qint64 askedMsAgo = 0);
    // Without a display: the loop that stands in for the event loop until
    // the console has closed, and the events it serves (no window system's).
    void GoOnWithoutDisplay();
    void ServeWithoutDisplay();
    void StepSimulatorWithoutDisplay();
    [[noreturn]] void EndWithoutDisplay(int exitCode, const QString& lastWords = QString());
    // The engine exists, has a state and is enabled.
    bool EngineControls();
    // A tick, or the close's steps, use the hardware: a close waits for them.
    bool HardwareInUse() const;
    // The close asked for while they ran, once they are done.
    void RunPendingClose();
    void FormActivate();
    bool FormCloseQuery();
    void ReadVersionInfo();
    void SetStatus(const QString& text, TStatusStyle style);
    void SetStayOnTop(bool onTop);
    void RaiseConsole();
    // Tells once that the session bus the console had went away.
    void WatchTheSessionBus();

    QString VersionInfo;
    std::optional<TStatusStyle> m_statusStyle;
    bool m_activated = false;
    bool m_startsOnInstall = false;
    bool m_timerStarted = false;
    int m_tickDepth = 0;
    // The close's steps that call the host (ShutDownForTheClose) run.
    int m_stepsDepth = 0;
    bool m_closePending = false;
    bool m_closeWindowPending = false;
    bool m_closed = false;
    bool m_closeAfterLoop = false;
    bool m_keepCrashRecord = false;
    bool m_closedWhileControlling = false;
    TConsoleEnding m_ending;
    bool m_displayGone = false;
    bool m_hadSessionBus = false;
    QElapsedTimer m_sinceSimulatorStep;
    TLoggingDialog* m_loggingDialog = nullptr;
    std::unique_ptr<TWindowEngineTimer> m_timer;
    std::unique_ptr<TEngineCycle> m_cycle;
    std::unique_ptr<platform::MessageWindow> m_window;
    std::unique_ptr<platform::MessageWindow> m_classWindow;
};
