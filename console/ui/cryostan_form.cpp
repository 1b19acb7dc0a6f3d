#include "console/ui/cryostan_form.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/log_fields.h"
#include "console/monitors/monitor_support.h"
#include "console/session_bus_need.h"
#include "console/state_engine.h"
#include "console/ui/help_context.h"
#include "console/ui/logging_dialog.h"
#include "console/ui/relay_window.h"
#include "console/ui/single_instance.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/tessaro_interface.h"
#include "hostlink/tessaro_messg.h"
#include "platform/bus_call.h"
#include "platform/errors.h"
#include "platform/event_loops.h"
#include "platform/number_text.h"
#include "platform/registry.h"
#include "platform/session_bus.h"
#include "platform/termination_signal.h"
#include "platform/window_messages.h"
#include "widgets/display_loss.h"
#include "widgets/modal_ui.h"
#include "widgets/popup_edit_box.h"
#include "widgets/termination.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#ifndef QUELVO_FILE_VERSION
#define QUELVO_FILE_VERSION ""
#endif

namespace {

constexpr int kClientWidth = 226;
constexpr int kClientHeight = 369;
// The debug row's height: hidden without the configuration's Debug switch.
constexpr int kDebugRowHeight = 125;
constexpr int kMinTimerMs = 16;
const QString kConfigurationKey = QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration");

// Without a display the loop that stands in for the event loop looks this
// often for the host's calls and a tick that fell due.
constexpr int kServeWithoutDisplayMs = 10;

// How long a close at once waits for a host that does not answer.
constexpr int kCloseAtOnceHostWaitMs = 5000;

void SayOnStandardError(const QString& text) {
    std::fprintf(stderr, "cryostan: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Modal questions once the display is gone: nobody can answer them, so the
// answer is the one that changes nothing (Cancel, else Abort, No or OK), and
// the question goes to standard error.
class TModalUiWithoutDisplay : public ui::IModalUi {
public:
    int MessageDlg(const QString& text, ui::TMsgDlgType, int buttons) override {
        const int answer = (buttons & ui::mbCancel)  ? ui::mrCancel
                           : (buttons & ui::mbAbort) ? ui::mrAbort
                           : (buttons & ui::mbNo)    ? ui::mrNo
                                                     : ui::mrOk;
        SayOnStandardError(QStringLiteral("without a display: %1").arg(ui::ExpandLineBreaks(text)));
        return answer;
    }
    int ExecDialog(QDialog&) override { return ui::mrCancel; }
};

// The message window once the display is gone: a message goes to standard
// error and is answered at once, Abort where it offers it (a failure that
// asks whether to go on), else OK, so that nothing waits for a button.
void AnswerMessageWithoutDisplay() {
    TNonBlockingMessageLogic& message = NonBlockingMessageLogic();
    if (!message.Visible())
        return;
    SayOnStandardError(
        QStringLiteral("without a display: %1 %2").arg(message.FirstLine, message.Lines.join(QLatin1Char(' '))));
    if (message.AbortVisible)
        message.AbortButtonClick();
    else
        message.OKButtonClick();
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& caption, const QRect& r,
                    const QString& hint = QString()) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

} // namespace

void LetWindowMessagesRun() {
    if (ui::DisplayConnectionBroken())
        return;
    // What was posted (calls of other programs, repaints) runs first, and the
    // connection is asked again: the event loop's pass then has little left
    // to run before it reaches the window system's events.
    QCoreApplication::sendPostedEvents();
    if (!ui::DisplayConnectionBroken())
        QCoreApplication::processEvents();
}

void TWindowEngineTimer::SetInterval(int ms) { m_timer.setInterval(std::max(ms, kMinTimerMs)); }
int TWindowEngineTimer::Interval() const { return m_timer.interval(); }
void TWindowEngineTimer::Start() { m_timer.start(); }
void TWindowEngineTimer::Stop() { m_timer.stop(); }
bool TWindowEngineTimer::Active() const { return m_timer.isActive(); }

TCryostanForm::TCryostanForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CryostanForm"));
    setWindowTitle(QStringLiteral("Helium-3"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    GroupBox1 = new QGroupBox(QStringLiteral("Status"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 4, 210, 64);
    StatusLine = new QLabel(QStringLiteral("Initializing..."), GroupBox1);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    StatusLine->setGeometry(8, 20, 170, 34);
    StatusLine->setAutoFillBackground(true);
    StatusLine->setWordWrap(true);
    StatusLine->installEventFilter(this);
    editLED = new QLineEdit(GroupBox1);
    editLED->setObjectName(QStringLiteral("editLED"));
    editLED->setGeometry(186, 30, 14, 14);
    editLED->setFrame(false);
    editLED->setReadOnly(true);
    editLED->setFocusPolicy(Qt::NoFocus);

    GroupBox2 = new QGroupBox(QStringLiteral("Control"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 72, 210, 92);
    LogButton = Button(GroupBox2, QStringLiteral("LogButton"), QStringLiteral("Logging"), QRect(16, 22, 178, 25),
                       QStringLiteral("Display the Diagnostics Logging form"));
    Button1 = Button(GroupBox2, QStringLiteral("Button1"), QStringLiteral("Shut Down He3 Engine"),
                     QRect(16, 56, 178, 25), QStringLiteral("Send the State Engine to the StandBy state"));
    CloseButton = Button(this, QStringLiteral("CloseButton"), QStringLiteral("Close"), QRect(24, 184, 80, 25),
                         QStringLiteral("Close the Option"));
    HelpButton = Button(this, QStringLiteral("HelpButton"), QStringLiteral("Help"), QRect(122, 184, 80, 25));
    ui::SetHelpContext(this, HelpContext);
    ui::SetHelpContext(GroupBox1, 4);
    ui::SetHelpContext(LogButton, 5);
    ui::SetHelpContext(Button1, 6);
    ui::SetHelpContext(CloseButton, 7);
    ui::SetHelpContext(HelpButton, 1);

    // The debug row.
    buttonNCPID = Button(this, QStringLiteral("buttonNCPID"), QStringLiteral("No Co PID"), QRect(8, 252, 66, 25));
    buttonCIRPID = Button(this, QStringLiteral("buttonCIRPID"), QStringLiteral("Cir PID"), QRect(80, 252, 66, 25));
    button1SPID = Button(this, QStringLiteral("button1SPID"), QStringLiteral("1 Sh PID"), QRect(152, 252, 66, 25));
    editHe3Setpoint = new QLineEdit(QStringLiteral(". . ."), this);
    editHe3Setpoint->setObjectName(QStringLiteral("editHe3Setpoint"));
    editHe3Setpoint->setGeometry(8, 286, 66, 24);
    buttonHe3On = Button(this, QStringLiteral("buttonHe3On"), QStringLiteral("He3 On"), QRect(80, 286, 66, 25));
    buttonHe3Off = Button(this, QStringLiteral("buttonHe3Off"), QStringLiteral("He3 Off"), QRect(152, 286, 66, 25));
    editSystemSetpoint = new QLineEdit(QStringLiteral(". . . "), this);
    editSystemSetpoint->setObjectName(QStringLiteral("editSystemSetpoint"));
    editSystemSetpoint->setGeometry(8, 320, 66, 24);
    buttonSystemSetpoint =
        Button(this, QStringLiteral("buttonSystemSetpoint"), QStringLiteral("System"), QRect(80, 320, 66, 25));

    EngineTick = new QTimer(this);
    EngineTick->setObjectName(QStringLiteral("EngineTick"));
    EngineTick->setInterval(1000);
    m_timer = std::make_unique<TWindowEngineTimer>(*EngineTick);

    TEngineCycleHooks hooks;
    // Once the display is gone no hook touches a window.
    hooks.StatusLine = [this](const QString& text, TStatusStyle style) {
        if (!m_displayGone)
            SetStatus(text, style);
    };
    hooks.Heartbeat = [this](bool lit) {
        if (m_displayGone)
            return;
        QPalette p = editLED->palette();
        p.setColor(QPalette::Base, lit ? QColor(Qt::green) : palette().color(QPalette::Button));
        editLED->setPalette(p);
    };
    hooks.PostClose = [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); };
    hooks.CloseWindow = [this] { close(); };
    hooks.ProcessMessages = [this] {
        if (m_displayGone)
            ServeWithoutDisplay();
        else
            LetWindowMessagesRun();
    };
    hooks.DropStayOnTop = [this] { SetStayOnTop(false); };
    hooks.StopLogging = [this] {
        if (m_loggingDialog && m_loggingDialog->Logic().LoggingRunning())
            m_loggingDialog->Logic().StartStopButtonClick();
    };
    hooks.HideLoggingDialog = [this] {
        if (m_loggingDialog && !m_displayGone)
            m_loggingDialog->Logic().CancelBtnClick();
    };
    hooks.LogFormVisible = [this] { return !m_displayGone && m_loggingDialog && m_loggingDialog->isVisible(); };
    hooks.LogToForm = [this] {
        if (!m_displayGone && m_loggingDialog && m_loggingDialog->isVisible())
            m_loggingDialog->Logic().LogToForm();
    };
    m_cycle = std::make_unique<TEngineCycle>(*m_timer, hooks);
    SetEngineButtonCaptionHook([this](const QString& caption) {
        if (!m_displayGone)
            Button1->setText(caption);
    });

    connect(EngineTick, &QTimer::timeout, this, &TCryostanForm::EngineCycle);
    connect(LogButton, &QPushButton::clicked, this, &TCryostanForm::LogButtonClick);
    connect(Button1, &QPushButton::clicked, this, &TCryostanForm::Button1Click);
    connect(CloseButton, &QPushButton::clicked, this, &TCryostanForm::CloseButtonClick);
    connect(HelpButton, &QPushButton::clicked, this, &TCryostanForm::HelpButtonClick);
    connect(buttonNCPID, &QPushButton::clicked, this, &TCryostanForm::buttonNCPIDClick);
    connect(buttonCIRPID, &QPushButton::clicked, this, &TCryostanForm::buttonCIRPIDClick);
    connect(button1SPID, &QPushButton::clicked, this, &TCryostanForm::button1SPIDClick);
    connect(buttonHe3On, &QPushButton::clicked, this, &TCryostanForm::buttonHe3OnClick);
    connect(buttonHe3Off, &QPushButton::clicked, this, &TCryostanForm::buttonHe3OffClick);
    connect(buttonSystemSetpoint, &QPushButton::clicked, this, &TCryostanForm::buttonSystemSetpointClick);

    m_window = std::make_unique<platform::MessageWindow>(windowTitle(), [this](quint32 msg, qint64, qint64) -> qint64 {
        if (msg == WM_OPTION_CLOSE)
            CloseFromTessaro();
        return 0;
    });
    m_classWindow = std::make_unique<platform::MessageWindow>(QLatin1String(kConsoleWindowClass),
                                                              [this](quint32 msg, qint64, qint64) -> qint64 {
                                                                  if (msg == WM_RAISE_CONSOLE)
                                                                      RaiseConsole();
                                                                  return 0;
                                                              });
    m_hadSessionBus = m_window->IsPublished();

    FormCreate();
}

TCryostanForm::~TCryostanForm() {
    SetEngineButtonCaptionHook(nullptr);
    EngineTick->stop();
}

void TCryostanForm::FormCreate() {
    EngineTick->stop();
    ResetTheErrorLogger();
    theErrorLogger().MainWindowTop = [this]() -> std::optional<int> {
        if (!isVisible())
            return std::nullopt;
        return frameGeometry().top();
    };
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    HelpFile = QStringLiteral("Quelvo.hlp");
    if (reg.OpenKeyReadOnly(kConfigurationKey)) {
        try {
            HelpFile = reg.ReadString(QStringLiteral("OptionDir")) + QStringLiteral("/Quelvo.hlp");
        } catch (const std::exception&) {
        }
    }
    ReadVersionInfo();
    m_cycle->Version = VersionInfo;
    try {
        FixConfigFile(VersionInfo);
    } catch (const std::exception& e) {
        LogComment(QStringLiteral("Config file not upgraded: %1").arg(QString::fromUtf8(e.what())));
    }
    SetClosingFromTessaro(false);
    m_cycle->CloseButtonPressed = false;
    m_cycle->m_bFirstCycleComplete = false;
    m_cycle->m_iLastState = 0;
    m_cycle->m_iHardwareExceptionCount = 0;
    m_cycle->m_iHardwareErrorCount = 0;
    TStateEngine::InitRegistry();

    const bool debug = DebugMode();
    setFixedSize(kClientWidth, debug ? kClientHeight : kClientHeight - kDebugRowHeight);
    for (QWidget* w : {static_cast<QWidget*>(buttonNCPID), static_cast<QWidget*>(buttonCIRPID),
                       static_cast<QWidget*>(button1SPID), static_cast<QWidget*>(editHe3Setpoint),
                       static_cast<QWidget*>(buttonHe3On), static_cast<QWidget*>(buttonHe3Off),
                       static_cast<QWidget*>(editSystemSetpoint), static_cast<QWidget*>(buttonSystemSetpoint)})
        w->setVisible(debug);
    SetStayOnTop(true);
    editLED->setVisible(debug);
    if (!debug)
        StatusLine->resize(StatusLine->width() + 15, StatusLine->height());
    SetStatus(StatusLine->text(), TStatusStyle::Normal);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TCryostanForm::ReadVersionInfo() { VersionInfo = QStringLiteral(QUELVO_FILE_VERSION); }

void TCryostanForm::SetStatus(const QString& text, TStatusStyle style) {
    // The cycle names the state on every tick; a line that stays is not drawn again.
    if (m_statusStyle == style && StatusLine->text() == text)
        return;
    m_statusStyle = style;
    StatusLine->setText(text);
    QPalette p = StatusLine->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, style == TStatusStyle::Aborted ? QColor(Qt::red) : QColor(0, 128, 0));
    StatusLine->setPalette(p);
    QFont f = StatusLine->font();
    f.setBold(style == TStatusStyle::Aborted);
    StatusLine->setFont(f);
}

void TCryostanForm::SetStayOnTop(bool onTop) {
    if (m_displayGone)
        return;
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown)
        show();
}

void TCryostanForm::RaiseConsole() {
    if (m_displayGone)
        return;
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    if (QWidget* popup = QApplication::activeModalWidget(); popup && popup != this) {
        popup->raise();
        popup->activateWindow();
    }
}

void TCryostanForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QWidget::changeEvent(event);
}

void TCryostanForm::showEvent(QShowEvent* event) {
    // A main window shown at start counts as activated, also where no window
    // manager hands it the focus.
    FormActivate();
    QWidget::showEvent(event);
}

void TCryostanForm::FormActivate() {
    // Only the first activation starts the timer: a later one would start a
    // tick beside a running one.
    if (m_activated)
        return;
    m_activated = true;
    if (!m_startsOnInstall)
        StartEngineTimer(EngineTick->interval());
}

void TCryostanForm::StartEngineTimer(int ms) {
    if (m_timerStarted || m_closed)
        return;
    m_timerStarted = true;
    m_timer->SetInterval(ms);
    EngineTick->start();
}

void TCryostanForm::EngineCycle() {
    // One tick at a time. The timer is off while a tick runs, but a call to
    // the host that waits serves the event loop: a tick due meanwhile (the
    // call came from a button or the close) runs once the call is answered.
    if (m_tickDepth > 0)
        return;
    WatchTheSessionBus();
    if (platform::CallsWaiting() > 0) {
        EngineTick->stop();
        platform::RunOutsideCalls([this] {
            if (!m_closed)
                EngineCycle();
        });
        return;
    }
    ++m_tickDepth;
    try {
        m_cycle->Tick();
    } catch (const std::exception& e) {
        LogComment(QString::fromUtf8(e.what()));
    }
    --m_tickDepth;
    RunPendingClose();
}

bool TCryostanForm::HardwareInUse() const { return m_tickDepth > 0 || m_stepsDepth > 0; }

void TCryostanForm::RunPendingClose() {
    if (HardwareInUse())
        return;
    if (m_closeWindowPending) {
        m_closeWindowPending = false;
        m_closePending = false;
        close();
    } else if (m_closePending) {
        m_closePending = false;
        FormClose();
    }
}

void TCryostanForm::WatchTheSessionBus() {
    if (!m_hadSessionBus || platform::SessionBus().isConnected())
        return;
    m_hadSessionBus = false;
    const TSessionBusNeed need = ConsoleBusNeed();
    SayOnStandardError(need.Lost());
    if (need.LossNeedsWarning() && theStateEngine()) {
        LogComment(need.Lost());
        theErrorLogger().SetError(0, WARNING_MESSAGE, need.Lost(), 15, false);
    }
}

bool TCryostanForm::EngineEnabled() {
    TStateEngine* engine = theStateEngine();
    return engine && engine->Enabled();
}

bool TCryostanForm::EngineCreated() { return theStateEngine() != nullptr; }

void TCryostanForm::CloseConsole() {
    // Inside a tick, or a call that waits, the engine would be freed under
    // the code that uses it.
    platform::RunOutsideCalls([this] {
        if (HardwareInUse())
            m_closePending = true;
        else
            FormClose();
    });
}

void TCryostanForm::ShowDeactivationRefused(const QString& text) {
    RaiseConsole();
    SetStayOnTop(true);
    theErrorLogger().SetError(0, INFO_MESSAGE, text, 10, false);
    SetStayOnTop(false);
}

void TCryostanForm::Button1Click() {
    if (EngineEnabled()) {
        // Hidden, not answered: a waiting failure message must not read as OK.
        NonBlockingMessageLogic().Hide();
        theErrorLogger().bDontShow = true;
        if (ui::ModalUi().MessageDlg(QStringLiteral("Are you sure you want to shut down the He3 system?"),
                                     ui::mtWarning, ui::mbOK | ui::mbCancel) == ui::mrOk) {
            m_cycle->RequestEngineShutDown();
            LogComment(QStringLiteral("User clicked HE3 SHUTDOWN"));
        } else {
            theErrorLogger().bDontShow = false;
        }
    } else if (theHe3ConsoleFlags().He3EngineOff) {
        theHe3ConsoleFlags().He3EngineOff = false;
        if (THe3_Base* hardware = theHe3Hardware())
            hardware->WriteMainTemperatureSetpoint(hardware->ReadMainTemperatureSetpoint());
        Button1->setText(QStringLiteral("Shut Down He3 Engine"));
    }
}

void TCryostanForm::CloseButtonClick() {
    if (EngineEnabled()) {
        ui::ModalUi().MessageDlg(QStringLiteral("Please shut it down first"), ui::mtWarning, ui::mbOK);
    } else if (!ActivatedByHost() || hostlink::HostErrorCount() > 9) {
        m_cycle->CloseButtonPressed = true;
        close();
    } else {
        ui::ModalUi().MessageDlg(QStringLiteral("Deactivate the Quelvo from Nivora Tessaro."), ui::mtWarning, ui::mbOK);
    }
}

void TCryostanForm::TessaroCrashHandler() {
    platform::RunOutsideCalls([this] {
        // A console the host deactivated (Uninstall) has closed already: it
        // only ends.
        if (!m_closed)
            m_cycle->TessaroCrashHandler();
        m_cycle->CloseButtonPressed = true;
        // An engine that controls shuts down first: its tick closes the window
        // once it is no longer enabled. Without one nothing is left to wait for.
        if (!EngineEnabled())
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
}

void TCryostanForm::CloseFromTessaro() {
    // It switches the host's redirections off, which calls the host: never
    // in the middle of another call.
    platform::RunOutsideCalls([this] { CloseAfterShutDownNow(QStringLiteral("Deactivation from Tessaro")); });
}

void TCryostanForm::CloseAfterShutDownNow(const QString& comment) {
    NoteCloseAfterShutDown(comment);
    ShutDownForTheClose();
}

void TCryostanForm::NoteCloseAfterShutDown(const QString& comment) {
    SetClosingFromTessaro(true);
    // Logged before the calls to the host that follow: a request served
    // while they wait (a second signal) is logged as part of this one, so
    // after it.
    LogComment(comment);
}

void TCryostanForm::ShutDownForTheClose() {
    // The steps let the event loop run (a failure is logged, and a log line
    // reads its fields so), and a close at once served meanwhile would free
    // the hardware under them: such a close waits for them, as for a tick.
    ++m_stepsDepth;
    {
        struct TStepsDone {
            int& depth;
            ~TStepsDone() { --depth; }
        } done{m_stepsDepth};
        // Without hardware (failed or aborted creation, after Uninstall)
        // there is nothing to switch off.
        // Each step on its own: a host that is gone fails the first, and the
        // second is the insert's own.
        if (THe3_Base* hardware = theHe3Hardware()) {
            monitors::OnItsOwn([hardware] { hardware->SetRedirectionsEnabled(false); });
            monitors::OnItsOwn([hardware] { hardware->EnableHe3Temp(false); });
        }
        if (EngineEnabled()) {
            m_cycle->RequestEngineShutDown();
        } else {
            // No engine to shut down (or one in stand-by already): the timer
            // may not run any more, so close now rather than wait for a tick.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    }
    RunPendingClose();
}

bool TCryostanForm::EngineControls() {
    TStateEngine* engine = theStateEngine();
    return engine && engine->theState && engine->Enabled();
}

TEndAction TCryostanForm::EndFromOutside(TOutsideEnd request, const QString& what,
                                         const std::function<void(TEndAction)>& announce) {
    // A close at once under way: what comes now (Ctrl+C again and again, a
    // system's SIGTERM) is part of it and starts nothing, so that its wait
    // for the host keeps the bound it named.
    if (m_closeAfterLoop) {
        if (announce)
            announce(TEndAction::PartOfTheCloseAtOnce);
        platform::RunOutsideCalls([what] { LogComment(EndComment(what, TEndAction::PartOfTheCloseAtOnce)); });
        // The close in force is the answer.
        return m_keepCrashRecord ? TEndAction::CloseAtOnceKeepingCrashRecord : TEndAction::CloseAtOnce;
    }
    const TEndAction action =
        m_ending.Decide(request, EngineControls(), ClosingFromTessaro() || m_cycle->CloseButtonPressed);
    if (announce)
        announce(action);
    // Noted before the close that follows it, once no call to the host waits.
    if (action == TEndAction::CloseAtOnce || action == TEndAction::CloseAtOnceKeepingCrashRecord)
        platform::RunOutsideCalls([what, action] { LogComment(EndComment(what, action)); });
    switch (action) {
    case TEndAction::CloseAtOnce: CloseAtOnce(false); break;
    case TEndAction::CloseAtOnceKeepingCrashRecord:
        m_cycle->ClosingAtOnce = true;
        CloseAtOnce(true);
        break;
    case TEndAction::ShutDownThenClose:
        platform::RunOutsideCalls([this, what] {
            // A close at once came first (Ctrl+C again while the host held this up).
            if (m_closed || m_closeAfterLoop)
                return;
            // A person insisting may close at once during the shut-down:
            // the record it leaves holds the set point controlled until now.
            if (TStateEngine* engine = theStateEngine())
                engine->HoldCrashRecord();
            NoteCloseAfterShutDown(EndComment(what, TEndAction::ShutDownThenClose));
            // The steps that call the host follow from the event loop, not
            // from inside the request (a signal's delivery serves the next
            // signal only once it returns): a signal that comes while they
            // wait for a host that hangs (a person insisting) is served then.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    platform::RunOutsideCalls([this] {
                        if (!m_closed && !m_closeAfterLoop)
                            ShutDownForTheClose();
                    });
                },
                Qt::QueuedConnection);
        });
        break;
    case TEndAction::AwaitShutDown:
        platform::RunOutsideCalls([what] { LogComment(EndComment(what, TEndAction::AwaitShutDown)); });
        break;
    case TEndAction::PartOfTheCloseAtOnce: break;
    }
    return action;
}

void TCryostanForm::CloseAtOnce(bool keepCrashRecord) {
    m_keepCrashRecord = keepCrashRecord;
    m_closeAfterLoop = true;
    // Counted from the signal that asks for it, which may have waited for its turn.
    LimitHostWaitsForTheCloseAtOnce(QStringLiteral("closing at once"), platform::TerminationSignalAgeMs());
    CloseConsole();
    NonBlockingMessageLogic().FormClose(); // ends a message window's wait
    platform::ExitEventLoops(0);           // quit() would ask the windows, and the main one refuses
}

void TCryostanForm::LimitHostWaitsForTheCloseAtOnce(const QString& closing, qint64 askedMsAgo) {
    // A host that hangs holds the close up no longer than this: the call
    // under way, and the close's own calls (the host told it has its
    // temperature control back) together.
    // (A negative time would make a deadline that never comes.)
    platform::LimitCallWaits(QDeadlineTimer(std::max<qint64>(0, kCloseAtOnceHostWaitMs - askedMsAgo)));
    // The limit, not what the call under way has left of its own time-out:
    // the close's own calls after it wait within the same limit.
    if (platform::CallsWaiting() > 0)
        SayOnStandardError(QStringLiteral("%1 waits for the host's answer to a call under way, %2 s at most.")
                               .arg(closing)
                               .arg(kCloseAtOnceHostWaitMs / 1000));
}

void TCryostanForm::FinishClose() {
    // A close asked for in the middle of a tick or of a call to the host has
    // not run when the loops ended.
    if (m_closeAfterLoop)
        CloseConsole();
}

void TCryostanForm::DisplayLost(bool atRest) {
    try {
        if (!m_displayGone) {
            m_displayGone = true;
            // Nothing may run the event loop from here on: the window system's
            // part of it ends the process where it stands. Calls to the host
            // block until answered; questions are answered without an operator.
            platform::SetServeCallsWhileWaiting(false);
            LogFieldsMessagePump() = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); };
            ui::SetModalUi(std::make_unique<TModalUiWithoutDisplay>());
            NonBlockingMessageLogic().Changed = [] { AnswerMessageWithoutDisplay(); };
        }
        if (m_closed)
            EndWithoutDisplay(ExitCode());
        const bool shutDownRunning = ClosingFromTessaro() || m_cycle->CloseButtonPressed;
        const TDisplayLossAction action = TDisplayLoss::Decide(EngineControls(), atRest);
        switch (action) {
        case TDisplayLossAction::Close:
            SayOnStandardError(DisplayLossText(action, shutDownRunning));
            LogComment(DisplayLossComment(action));
            FormClose();
            EndWithoutDisplay(0);
        case TDisplayLossAction::GoOnWithoutWindows:
            SayOnStandardError(DisplayLossText(action, shutDownRunning));
            // As for a signal: the engine shut down, the console closed in stand-by.
            if (EndFromOutside(TOutsideEnd::DisplayLost, DisplayLossComment(action)) ==
                TEndAction::CloseAtOnceKeepingCrashRecord)
                EndWithoutDisplay(kExitClosedWhileControlling);
            GoOnWithoutDisplay();
            EndWithoutDisplay(ExitCode(), QStringLiteral("closed without the display."));
        case TDisplayLossAction::MakeSafeAndEndAtOnce: {
            // Calls block from here on: a host that hangs holds the host's
            // steps and the close's own calls up no longer than a close at
            // once does, all of them together.
            LimitHostWaitsForTheCloseAtOnce(QStringLiteral("closing at once without the display"));
            THe3_Base* hardware = theHe3Hardware();
            // A data point's reading may be what was cut off: from here on
            // the log reads what the back-end holds, as between readings.
            if (hardware)
                hardware->m_bReadNow = false;
            const TMadeSafe madeSafe = MakeInsertSafeAtOnce(hardware);
            LogComment(DisplayLossComment(action, madeSafe));
            SayOnStandardError(DisplayLossText(action, shutDownRunning, madeSafe));
            // The engine goes, the host is told; the record stays while it controls.
            m_keepCrashRecord = true;
            FormClose();
            EndWithoutDisplay(ExitCode());
        }
        }
    } catch (...) {
        // Nothing may return into the windowing library: an engine that
        // still controls leaves the insert safe all the same.
        if (THe3_Base* hardware = theHe3Hardware(); hardware && EngineControls()) {
            hardware->m_bReadNow = false;
            platform::LimitCallWaits(QDeadlineTimer(kCloseAtOnceHostWaitMs));
            MakeInsertSafeAtOnce(hardware);
            EndWithoutDisplay(kExitClosedWhileControlling);
        }
    }
    EndWithoutDisplay(1);
}

void TCryostanForm::GoOnWithoutDisplay() {
    m_sinceSimulatorStep.start();
    while (!m_closed) {
        ServeWithoutDisplay();
        if (m_closed)
            break;
        // The engine timer is still kept, only nothing fires it: the loop does.
        if (EngineTick->isActive() && EngineTick->remainingTime() <= 0) {
            EngineCycle();
            continue;
        }
        // Neither an engine that controls nor a tick to come: nothing is left to do.
        if (!EngineTick->isActive() && !EngineControls()) {
            FormClose();
            break;
        }
        StepSimulatorWithoutDisplay();
        const int due = EngineTick->isActive() ? EngineTick->remainingTime() : kServeWithoutDisplayMs;
        QThread::msleep(static_cast<unsigned long>(std::clamp(due, 1, kServeWithoutDisplayMs)));
    }
}

void TCryostanForm::ServeWithoutDisplay() {
    // The calls of other programs and the work queued for the event loop (a
    // close the tick posted, work that waited for a call) arrive as posted
    // calls; the window system's events stay where they are.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void TCryostanForm::StepSimulatorWithoutDisplay() {
    // A simulated insert goes on by itself as a real one does; its step timer
    // fires no more, so the loop steps it.
    auto* simulator = dynamic_cast<THe3_Sim*>(theHe3Hardware());
    if (!simulator || !simulator->StepTimerActive())
        return;
    // Its timer's interval is real time, whatever clock the console runs on.
    if (m_sinceSimulatorStep.elapsed() < simulator->StepInterval())
        return;
    m_sinceSimulatorStep.restart();
    try {
        simulator->CalcValues();
    } catch (const std::exception& e) {
        LogComment(QString::fromUtf8(e.what()));
    }
}

void TCryostanForm::EndWithoutDisplay(int exitCode, const QString& lastWords) {
    if (!lastWords.isEmpty())
        SayOnStandardError(lastWords);
    // What the close posted last (the host's closed notice) leaves before the process does.
    ui::EndProcessWithoutDisplay(exitCode);
}

bool TCryostanForm::FormCloseQuery() {
    if (m_cycle->CloseButtonPressed || ClosingFromTessaro())
        return true;
    showMinimized();
    return false;
}

void TCryostanForm::closeEvent(QCloseEvent* event) {
    if (m_displayGone) {
        // No window to take off a screen: only the close runs, as it would
        // with the window (a close refused stays refused, without minimising).
        event->ignore();
        if (!m_cycle->CloseButtonPressed && !ClosingFromTessaro())
            return;
        if (HardwareInUse())
            m_closeWindowPending = true;
        else
            FormClose();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (HardwareInUse()) {
        // The tick (or the close's steps) closes the window when it returns.
        m_closeWindowPending = true;
        event->ignore();
        return;
    }
    if (platform::CallsWaiting() > 0) {
        event->ignore();
        platform::RunOutsideCalls([this] { close(); });
        return;
    }
    FormClose();
    event->accept();
    // The main window's close ends the program, whatever other window shows.
    NonBlockingMessageLogic().FormClose();
    platform::ExitEventLoops(0); // quit() would ask the windows, and the main one refuses
}

void TCryostanForm::FormClose() {
    if (m_closed)
        return;
    m_closed = true;
    EngineTick->stop();
    // Only an engine that still controls leaves its record for the next
    // console: one that reached stand-by meanwhile was shut down as asked.
    const bool keepCrashRecord = m_keepCrashRecord && EngineControls();
    m_closedWhileControlling = keepCrashRecord;
    if (m_keepCrashRecord && !keepCrashRecord) {
        // The close at once was told as one that keeps the record.
        const QString done = QStringLiteral("the He3 insert reached stand-by meanwhile: closed in order, the crash "
                                            "record deleted.");
        SayOnStandardError(done);
        LogComment(done);
    }
    if (keepCrashRecord) {
        // Only an end from outside closes while the engine controls (a
        // person insisting, the display gone in the middle of a step), and
        // each asked for a shut-down: the console started next finishes it.
        theStateEngine()->NoteShutDownAsked();
        LogComment(QStringLiteral("Closed while the He3 engine controls; the crash record stays, and the console "
                                  "started next finishes the shut-down"));
        theStateEngine()->KeepCrashRecord = true;
    }
    try {
        SetTheStateEngine(nullptr);
    } catch (const std::exception& e) {
        LogComment(QString::fromUtf8(e.what()));
    }
    NotifyHostClosed();
    // A console that ends before its engine took the insert over (a signal
    // in its first second, a failed start, a creation that never came)
    // leaves the record of the console before it as it found it.
    if (!keepCrashRecord) {
        try {
            TStateEngine::DeleteAnsweredCrashRecord();
        } catch (const std::exception&) {
        }
    }
    hostlink::ReleaseHost();
}

void TCryostanForm::NotifyHostClosed() {
    try {
        qint32 handle = 0;
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (reg.OpenKeyReadOnly(kConfigurationKey) && reg.ValueExists(QStringLiteral("OptionHandle")))
            handle = reg.ReadInteger(QStringLiteral("OptionHandle"));
        hostlink::PostToHostWindow(WM_OPTION_CLOSED, 0, handle);
    } catch (const std::exception&) {
    }
}

void TCryostanForm::SetLoggingDialog(TLoggingDialog* dialog) {
    m_loggingDialog = dialog;
    if (dialog)
        dialog->setParent(this, dialog->windowFlags());
}

void TCryostanForm::LogButtonClick() {
    if (!m_loggingDialog)
        return;
    if (m_loggingDialog->isVisible()) {
        m_loggingDialog->raise();
        m_loggingDialog->activateWindow();
    } else {
        m_loggingDialog->ShowDialog();
    }
}

void TCryostanForm::HelpButtonClick() {
    // The help file's topics ("Intro") are named only; nothing opens.
}

bool TCryostanForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StatusLine) {
        if (event->type() == QEvent::MouseButtonPress)
            ShiftState = static_cast<QMouseEvent*>(event)->modifiers();
        else if (event->type() == QEvent::MouseButtonDblClick) {
            ShiftState = static_cast<QMouseEvent*>(event)->modifiers();
            StatusLineDblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TCryostanForm::StatusLineDblClick() {
    if (!ShiftState.testFlag(Qt::AltModifier) || !ShiftState.testFlag(Qt::ControlModifier))
        return;
    THe3_Base* hardware = theHe3Hardware();
    if (!hardware)
        return;
    // A set point that could not come back to the engine is refused before
    // the host controller is given it: it would hold it as the host's own.
    const TSessionBusNeed bus = ConsoleBusNeed();
    if (!bus.TakesSetPoints()) {
        ui::ModalUi().MessageDlg(
            bus.SetPointRefusal(platform::FormatGeneral(hardware->GetActiveTempSetPoint(), platform::kSingleFormat) +
                                QStringLiteral(" K")),
            ui::mtWarning, ui::mbOK);
        return;
    }
    TPopUpEditBox box(this);
    box.Reset();
    box.SetLimits(0.3, 400);
    box.SetValue(platform::FormatGeneral(hardware->GetActiveTempSetPoint(), platform::kSingleFormat));
    box.SetTitle(QStringLiteral("Cryostan Fake SetPoint"));
    box.SetQuestion(QStringLiteral("Please enter new setpoint"));
    box.SetNumeric(ntReal);
    if (box.ShowModal() != ui::mrOk)
        return;
    try {
        const double value = platform::ParseDouble(box.Value());
        if (THe3_Base* h = theHe3Hardware())
            h->WriteMainTemperatureSetpoint(static_cast<float>(value));
    } catch (const EConvertError&) {
    }
}

void TCryostanForm::buttonNCPIDClick() {
    if (THe3_Base* hardware = theHe3Hardware()) {
        hardware->SetHe3PIDParameters(He3Config().NoCoolingPIDParam);
        LogComment(QStringLiteral("PID Parameters set to NoCoolingPIDParam"));
    }
}

void TCryostanForm::buttonCIRPIDClick() {
    if (THe3_Base* hardware = theHe3Hardware()) {
        hardware->SetHe3PIDParameters(He3Config().CirculatingPIDParam);
        LogComment(QStringLiteral("PID Parameters set to CirculatingPIDParam"));
    }
}

void TCryostanForm::button1SPIDClick() {
    if (THe3_Base* hardware = theHe3Hardware()) {
        hardware->SetHe3PIDParameters(He3Config().OneShotPIDParam);
        LogComment(QStringLiteral("PID Parameters set to OneShotPIDParam"));
    }
}

void TCryostanForm::buttonHe3OnClick() {
    const double value = platform::ParseDouble(editHe3Setpoint->text());
    if (THe3_Base* hardware = theHe3Hardware())
        hardware->SetHe3TempSetPoint(value);
}

void TCryostanForm::buttonHe3OffClick() {
    if (THe3_Base* hardware = theHe3Hardware())
        hardware->SetHe3PIDEnabled(false);
    editHe3Setpoint->clear();
}

void TCryostanForm::buttonSystemSetpointClick() {
    const double value = platform::ParseDouble(editSystemSetpoint->text());
    if (THe3_Base* hardware = theHe3Hardware())
        hardware->SetDirectTemperatureSetPoint(value);
}
