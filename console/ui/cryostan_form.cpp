#include "console/ui/cryostan_form.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "console/log_fields.h"
#include "console/monitors/monitor_support.h"
#include "console/state_engine.h"
#include "console/ui/help_context.h"
#include "console/ui/logging_dialog.h"
#include "console/ui/relay_window.h"
#include "console/ui/single_instance.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_console_flags.h"
#include "hostlink/tessaro_interface.h"
#include "hostlink/tessaro_messg.h"
#include "platform/bus_call.h"
#include "platform/errors.h"
#include "platform/number_text.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "widgets/modal_ui.h"
#include "widgets/popup_edit_box.h"
#include "widgets/termination.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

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
    hooks.StatusLine = [this](const QString& text, TStatusStyle style) { SetStatus(text, style); };
    hooks.Heartbeat = [this](bool lit) {
        QPalette p = editLED->palette();
        p.setColor(QPalette::Base, lit ? QColor(Qt::green) : palette().color(QPalette::Button));
        editLED->setPalette(p);
    };
    hooks.PostClose = [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); };
    hooks.CloseWindow = [this] { close(); };
    hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
    hooks.DropStayOnTop = [this] { SetStayOnTop(false); };
    hooks.StopLogging = [this] {
        if (m_loggingDialog && m_loggingDialog->Logic().LoggingRunning())
            m_loggingDialog->Logic().StartStopButtonClick();
    };
    hooks.HideLoggingDialog = [this] {
        if (m_loggingDialog)
            m_loggingDialog->Logic().CancelBtnClick();
    };
    hooks.LogFormVisible = [this] { return m_loggingDialog && m_loggingDialog->isVisible(); };
    hooks.LogToForm = [this] {
        if (m_loggingDialog && m_loggingDialog->isVisible())
            m_loggingDialog->Logic().LogToForm();
    };
    m_cycle = std::make_unique<TEngineCycle>(*m_timer, hooks);
    SetEngineButtonCaptionHook([this](const QString& caption) { Button1->setText(caption); });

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
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown)
        show();
}

void TCryostanForm::RaiseConsole() {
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
    if (m_closeWindowPending) {
        m_closeWindowPending = false;
        m_closePending = false;
        close();
    } else if (m_closePending) {
        m_closePending = false;
        FormClose();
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
        if (m_tickDepth > 0)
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
    SetClosingFromTessaro(true);
    // Without hardware (failed or aborted creation, after Uninstall) there is
    // nothing to switch off.
    // Each step on its own: a host that is gone fails the first, and the
    // second is the insert's own.
    if (THe3_Base* hardware = theHe3Hardware()) {
        monitors::OnItsOwn([hardware] { hardware->SetRedirectionsEnabled(false); });
        monitors::OnItsOwn([hardware] { hardware->EnableHe3Temp(false); });
    }
    LogComment(comment);
    if (EngineEnabled()) {
        m_cycle->RequestEngineShutDown();
    } else {
        // No engine to shut down (or one in stand-by already): the timer may
        // not run any more, so close now rather than wait for a tick.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

bool TCryostanForm::EngineControls() {
    TStateEngine* engine = theStateEngine();
    return engine && engine->theState && engine->Enabled();
}

TEndAction TCryostanForm::EndFromOutside(TOutsideEnd request, const QString& what) {
    const TEndAction action =
        m_ending.Decide(request, EngineControls(), ClosingFromTessaro() || m_cycle->CloseButtonPressed);
    switch (action) {
    case TEndAction::CloseAtOnce: CloseAtOnce(false); break;
    case TEndAction::CloseAtOnceKeepingCrashRecord: CloseAtOnce(true); break;
    case TEndAction::ShutDownThenClose:
        platform::RunOutsideCalls([this, what] {
            if (m_closed)
                return;
            // A person insisting may close at once during the shut-down:
            // the record it leaves holds the set point controlled until now.
            if (TStateEngine* engine = theStateEngine())
                engine->HoldCrashRecord();
            CloseAfterShutDownNow(what + QStringLiteral(" - shutting down before closing"));
        });
        break;
    case TEndAction::AwaitShutDown:
        platform::RunOutsideCalls([what] { LogComment(what + QStringLiteral(" - closing after the shut-down")); });
        break;
    }
    return action;
}

void TCryostanForm::CloseAtOnce(bool keepCrashRecord) {
    m_keepCrashRecord = keepCrashRecord;
    m_closeAfterLoop = true;
    CloseConsole();
    NonBlockingMessageLogic().FormClose(); // ends a message window's wait
    ui::ExitEventLoops(0);                 // quit() would ask the windows, and the main one refuses
}

void TCryostanForm::FinishClose() {
    // A close asked for in the middle of a tick or of a call to the host has
    // not run when the loops ended.
    if (m_closeAfterLoop)
        CloseConsole();
}

bool TCryostanForm::FormCloseQuery() {
    if (m_cycle->CloseButtonPressed || ClosingFromTessaro())
        return true;
    showMinimized();
    return false;
}

void TCryostanForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (m_tickDepth > 0) {
        // The tick closes the window when it returns.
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
    ui::ExitEventLoops(0); // quit() would ask the windows, and the main one refuses
}

void TCryostanForm::FormClose() {
    if (m_closed)
        return;
    m_closed = true;
    EngineTick->stop();
    // Only an engine that still controls leaves its record for the next
    // console: one that reached stand-by meanwhile was shut down as asked.
    const bool keepCrashRecord = m_keepCrashRecord && EngineControls();
    if (keepCrashRecord) {
        LogComment(QStringLiteral("Closed while the He3 engine controls; the crash record stays"));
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
    TPopUpEditBox box(this);
    box.Reset();
    box.SetLimits(0.3, 400);
    box.SetValue(platform::FormatGeneral(hardware->GetActiveTempSetPoint()));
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
