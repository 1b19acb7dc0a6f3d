/*
 * Gasvale's main window. It draws the gas-handling diagram (valves, pump, pot, arrows and
 * readings) above a log view, passes the operator's clicks and edits to TGasvaleModel, and
 * repaints from the model's OnRefresh and OnLogChanged callbacks. A single-shot timer drives the
 * model's Tick and is re-armed after every tick at the interval the tick returns. A wizard runs
 * inside RunWizard on that call's stack: while it runs, permissions and the Wizards menu are
 * locked and m_pRunningEngine points at the engine. Termination signals and display loss reach the
 * engine through that pointer, so they can abort the run or finish it without windows before the
 * process ends.
 */
#include "gasmonitor/gasvale_form.h"

#include "gasmonitor/gasvale_hardware.h"
#include "gasmonitor/gasvale_pictures.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/tessaro_interface.h"
#include "platform/atomic_file.h"
#include "platform/delphi_datetime.h"
#include "platform/event_loops.h"
#include "platform/number_text.h"
#include "platform/termination_signal.h"
#include "platform/window_messages.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_event_pump.h"
#include "scripting/script_extension_classes.h"
#include "widgets/application.h"
#include "widgets/display_loss.h"
#include "widgets/modal_ui.h"
#include "widgets/popup_edit_box.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

namespace {

// Serves both as the window title and as the name of the message window that answers
// WM_WIZARD_QUERY.
const char* const kCaption = "Quelvo Maintenance Utility";
// The diagram and its two background images are this tall; the log view takes 429 − 240 = 189
// pixels, so the window is 429 high while the log shows.
constexpr int kDiagramHeight = 240;

// Restarts the acquisition timer when a tick ends, however it ends.
class TTimerRestart {
public:
    // Holds the interval by reference, so the value the tick stores after construction is the one
    // used. The destructor also runs when the tick throws, so the timer is re-armed either way.
    TTimerRestart(QTimer* timer, const int& interval) : m_timer(timer), m_interval(interval) {}
    ~TTimerRestart() {
        // An interval of zero or less leaves the timer stopped; Timer1Timer uses this after a
        // fatal error.
        if (m_interval > 0)
            m_timer->start(m_interval);
    }

private:
    QTimer* m_timer;
    // Refers to the caller's variable, which must outlive this object.
    const int& m_interval;
};

// Places the label at absolute coordinates inside its parent and sets a tooltip only when a hint
// is given.
QLabel* MakeLabel(QWidget* parent, int x, int y, int w, int h, const QString& text, const QString& hint = {}) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    if (!hint.isEmpty())
        l->setToolTip(hint);
    return l;
}

// A label that answers double clicks.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Left empty, the corresponding click does nothing.
    std::function<void()> OnDoubleClick, OnClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override {
        if (OnDoubleClick)
            OnDoubleClick();
    }
    void mousePressEvent(QMouseEvent*) override {
        if (OnClick)
            OnClick();
    }
};

TClickLabel* MakeClickLabel(QWidget* parent, int x, int y, int w, int h, const QString& text, const QString& hint) {
    auto* l = new TClickLabel(text, parent);
    l->setGeometry(x, y, w, h);
    l->setToolTip(hint);
    return l;
}

// Flushed at once because the process may end right after, through EndProcessWithoutDisplay,
// before buffered output is written.
void SayOnStandardError(const QString& text) {
    std::fprintf(stderr, "gasvale: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Modal questions once the display is gone: nobody can answer them, so each
// answers none, as a withdrawn question does, and goes to standard error.
class TModalUiWithoutDisplay : public ui::IModalUi {
public:
    // Line breaks in the text are expanded so that the whole question fits on one line of standard
    // error.
    int MessageDlg(const QString& text, ui::TMsgDlgType, int) override {
        SayOnStandardError(QStringLiteral("without a display: %1 (answered none)").arg(ui::ExpandLineBreaks(text)));
        return ui::mrNone;
    }
    // The dialog is never shown; callers that wait for mrOk simply go no further.
    int ExecDialog(QDialog&) override { return ui::mrNone; }
};

} // namespace

TGasvaleForm::TGasvaleForm(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QLatin1String(kCaption));
    setObjectName(QStringLiteral("GasvaleForm"));
    m_pTimer1 = new QTimer(this);
    // Single-shot: Timer1Timer re-arms it only after a tick has finished, so a slow Tick can never
    // overlap the next one.
    m_pTimer1->setSingleShot(true);
    connect(m_pTimer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // FormCreate
    OptionDir = gasvale::ReadOptionDir();
    // Must follow ReadOptionDir, because BuildMenus lists the wizards from OptionDir's Wizards
    // folder.
    BuildControls();
    BuildMenus();
    // A fixed border with the system menu and minimise, centred on the
    // desktop; the window follows its contents (the log view shown or not)
    // and the operator cannot resize it.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    m_Model.WizardRunning = false;
    m_Model.DebugMode = gasvale::ReadDebugFlag();
    m_Model.OnLogChanged = [this] { ShowLog(); };
    m_Model.OnRefresh = [this] { RefreshPicture(); };
    m_pPopUp = new TPopUpEditBox(this);
    m_Model.AskValue = [this](const TGasvaleModel::TValueRequest& request, QString& value) {
        return AskValue(request, value);
    };
    // Resuming restarts the timer only if it was running when paused. start() without an argument
    // reuses the last interval set.
    m_Model.PauseAcquisition = [this](bool pause) {
        if (pause) {
            m_bTimerPaused = m_pTimer1->isActive();
            m_pTimer1->stop();
        } else if (m_bTimerPaused) {
            m_bTimerPaused = false;
            m_pTimer1->start();
        }
    };
    // Routes log lines from other gas-monitor code into the model's log; the destructor removes
    // this hook before the form is gone.
    gasvale::SetMainWindowLog([this](const QString& text) { m_Model.LogMessage(text); });
    m_Model.LogMessage(QStringLiteral(" --- Gasvale starting ---"));
    m_Model.LogMessage(QStringLiteral(" Please wait while initializing hardware ..."));

    // Answers WM_WIZARD_QUERY with the model's WizardQuery for wParam and every other message with
    // 0.
    m_pMessageWindow = std::make_unique<platform::MessageWindow>(
        QLatin1String(kCaption), [this](quint32 msg, qint64 wParam, qint64) -> qint64 {
            return msg == WM_WIZARD_QUERY ? m_Model.WizardQuery(wParam) : 0;
        });
}

TGasvaleForm::~TGasvaleForm() {
    m_pTimer1->stop();
    // The global hooks are cleared so that nothing calls into a destroyed form.
    gasvale::SetMainWindowLog(nullptr);
    gasvale::SetTheHe3Hardware(nullptr);
}

void TGasvaleForm::BuildControls() {
    auto* central = new QWidget(this);
    central->setAutoFillBackground(true);
    QPalette pal = central->palette();
    pal.setColor(QPalette::Window, Qt::white);
    central->setPalette(pal);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pDiagram = new QWidget(central);
    // Every child below is placed at fixed pixel positions inside this 404×240 area; PIPES is
    // created after LAYOUT and so draws above it.
    m_pDiagram->setFixedSize(404, kDiagramHeight);
    auto* layoutImage = MakeLabel(m_pDiagram, 0, 0, 404, kDiagramHeight, {});
    layoutImage->setObjectName(QStringLiteral("LayoutImage"));
    layoutImage->setPixmap(GasvalePicture(QStringLiteral("LAYOUT")));
    auto* pipesImage = MakeLabel(m_pDiagram, 0, 0, 404, kDiagramHeight, {});
    pipesImage->setObjectName(QStringLiteral("PipesImage"));
    pipesImage->setPixmap(GasvalePicture(QStringLiteral("PIPES")));

    // Each valve label only forwards its double click to the model with the valve's id; the model
    // decides whether anything changes.
    auto* supply = MakeClickLabel(m_pDiagram, 244, 50, 32, 20, {}, QStringLiteral("Supply Valve"));
    supply->OnDoubleClick = [this] { ValveDoubleClick(TGasvaleModel::vSupply); };
    m_pSupplyValveImage = supply;
    auto* tank = MakeClickLabel(m_pDiagram, 69, 20, 32, 20, {}, QStringLiteral("Tank Valve"));
    tank->OnDoubleClick = [this] { ValveDoubleClick(TGasvaleModel::vTank); };
    m_pTankValveImage = tank;
    auto* bypass = MakeClickLabel(m_pDiagram, 190, 90, 20, 32, {}, QStringLiteral("Bypass Valve"));
    bypass->OnDoubleClick = [this] { ValveDoubleClick(TGasvaleModel::vBypass); };
    m_pByPassValveImage = bypass;
    auto* fill = MakeClickLabel(m_pDiagram, 240, 165, 20, 32, {}, QStringLiteral("Fill Valve"));
    fill->OnDoubleClick = [this] { ValveDoubleClick(TGasvaleModel::vFill); };
    m_pFillValveImage = fill;
    m_pTankValveImage->setObjectName(QStringLiteral("TankValveImage"));
    m_pSupplyValveImage->setObjectName(QStringLiteral("SupplyValveImage"));
    m_pByPassValveImage->setObjectName(QStringLiteral("ByPassValveImage"));
    m_pFillValveImage->setObjectName(QStringLiteral("FillValveImage"));
    // Called once all four valve labels exist, because it sets a picture on each of them.
    ShowValvePictures();
    m_pPotImage = MakeLabel(m_pDiagram, 327, 122, 36, 56, {});
    m_pPotImage->setObjectName(QStringLiteral("PotImage"));
    SetPicture(m_pPotImage, QStringLiteral("EMPTY_POT"));
    MakeLabel(m_pDiagram, 30, 222, 70, 16, QStringLiteral("Diaphragm"), QStringLiteral("Diaphragm Pump"))
        ->setObjectName(QStringLiteral("Image13"));

    // The valves-to-pot arrow gets no picture here; RefreshPicture picks its direction.
    m_pValvesToPotArrow = MakeLabel(m_pDiagram, 290, 44, 28, 14, {});
    m_pTurboToFillPortArrow = MakeLabel(m_pDiagram, 254, 125, 28, 14, {});
    m_pDiaPumpToSupplyArrow = MakeLabel(m_pDiagram, 64, 100, 28, 14, {});
    m_pFillPortToDiaPumpArrow = MakeLabel(m_pDiagram, 110, 204, 28, 14, {});
    m_pTurboToFillPortArrow->setPixmap(GasvalePicture(QStringLiteral("RIGHT_ARROW")));
    m_pDiaPumpToSupplyArrow->setPixmap(GasvalePicture(QStringLiteral("RIGHT_ARROW")));
    m_pFillPortToDiaPumpArrow->setPixmap(GasvalePicture(QStringLiteral("LEFT_ARROW")));
    for (QLabel* a : {m_pValvesToPotArrow, m_pTurboToFillPortArrow, m_pDiaPumpToSupplyArrow, m_pFillPortToDiaPumpArrow})
        a->hide();

    auto valueLabel = [this](int x, int y, const QString& name, const QString& hint) {
        // Shows "---" until the first refresh writes a reading.
        TClickLabel* label = MakeClickLabel(m_pDiagram, x, y, 80, 16, QStringLiteral("---"), hint);
        label->setObjectName(name);
        return label;
    };
    auto editOnDoubleClick = [this](TClickLabel* label, TGasvaleModel::TValueEdit edit) {
        // The edit kind is captured by value, so each label keeps its own edit after the helper
        // returns.
        label->OnDoubleClick = [this, edit] { m_Model.EditValue(edit); };
    };
    m_pPressureLabel = valueLabel(150, 125, QStringLiteral("PressureLabel"), QStringLiteral("He3 Pressure"));
    MakeLabel(m_pDiagram, 150, 140, 40, 16, QStringLiteral("Torr"));
    auto* neck = valueLabel(310, 82, QStringLiteral("NeckTempLabel"), QStringLiteral("Neck Temperature"));
    // The neck and KYRO block readings both edit the system set point.
    editOnDoubleClick(neck, TGasvaleModel::veSystemSetPoint);
    m_pNeckTempLabel = neck;
    m_pPumpTempLabel = valueLabel(4, 150, QStringLiteral("PumpTempLabel"), QStringLiteral("Turbo Pump Temperature"));
    auto* htr = valueLabel(310, 184, QStringLiteral("He3HtrCurrentLabel"), QStringLiteral("He3 Heater Current"));
    editOnDoubleClick(htr, TGasvaleModel::veHeaterCurrent);
    m_pHe3HtrCurrentLabel = htr;
    auto* block = valueLabel(310, 5, QStringLiteral("KYROBlockTempLabel"), QStringLiteral("KYRO System Temperature"));
    editOnDoubleClick(block, TGasvaleModel::veSystemSetPoint);
    m_pKYROBlockTempLabel = block;
    auto* therm = valueLabel(310, 200, QStringLiteral("He3ThermTempLabel"), QStringLiteral("He3 Platform Temperature"));
    editOnDoubleClick(therm, TGasvaleModel::veHe3SetPoint);
    m_pHe3ThermTempLabel = therm;
    auto* speed = valueLabel(4, 134, QStringLiteral("PumpSpeedLabel"), QStringLiteral("Turbo Pump Speed"));
    editOnDoubleClick(speed, TGasvaleModel::vePumpSpeed);
    m_pPumpSpeedLabel = speed;

    m_pPopupMenu1 = new QMenu(this);
    m_pPopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* setPoint = m_pPopupMenu1->addAction(QStringLiteral("Set Point"), this,
                                                 [this] { m_Model.EditValue(TGasvaleModel::veHe3SetPoint); });
    QAction* excitation = m_pPopupMenu1->addAction(QStringLiteral("Excitation Volts"), this,
                                                   [this] { m_Model.EditValue(TGasvaleModel::veExcitation); });
    // Enabled state is worked out afresh each time the menu is about to show, so it follows the
    // model's current state.
    connect(m_pPopupMenu1, &QMenu::aboutToShow, this, [this, setPoint, excitation] {
        setPoint->setEnabled(m_Model.PopupMenuEnabled());
        excitation->setEnabled(m_Model.PopupMenuEnabled());
    });
    // Only the He3 platform temperature label opens this menu.
    therm->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(therm, &QWidget::customContextMenuRequested, this,
            [this, therm](const QPoint& pos) { m_pPopupMenu1->popup(therm->mapToGlobal(pos)); });

    m_pLabelPumpStatus = MakeLabel(m_pDiagram, 4, 166, 140, 16, QStringLiteral("..."));
    m_pLabelHe3Status = MakeLabel(m_pDiagram, 200, 5, 100, 16, QStringLiteral("..."));
    m_pLabelTempStatus = MakeLabel(m_pDiagram, 200, 21, 100, 16, QStringLiteral("..."));
    m_pLabelProbe = MakeLabel(m_pDiagram, 310, 100, 80, 16, QStringLiteral("Probe Out"));
    m_pLabelProbe->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    m_pGPIBErrorLabel = MakeLabel(m_pDiagram, 4, 222 - 18, 290, 16, {});
    m_pPumpErrorLabel = MakeLabel(m_pDiagram, 4, 186, 180, 16, {});
    m_pCANErrorLabel = MakeLabel(m_pDiagram, 4, 222 - 36, 290, 16, {});
    // Error and probe labels start hidden; RefreshPicture shows them when there is text or the
    // probe is out.
    for (QLabel* l : {m_pGPIBErrorLabel, m_pPumpErrorLabel, m_pCANErrorLabel, m_pLabelProbe}) {
        l->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
        l->hide();
    }
    m_pPumpAnimation = MakeLabel(m_pDiagram, 12, 90, 40, 40, {});
    m_pPumpAnimation->setObjectName(QStringLiteral("PumpAnimation"));
    m_pPumpAnimation->setPixmap(TurboPumpFrame(0));
    // The blades turn while the pump runs.
    m_pAnimationTimer = new QTimer(this);
    // Four frames at 120 ms each turn the blades once every 480 ms.
    m_pAnimationTimer->setInterval(120);
    connect(m_pAnimationTimer, &QTimer::timeout, this, [this] {
        m_iAnimationFrame = (m_iAnimationFrame + 1) % 4;
        m_pPumpAnimation->setPixmap(TurboPumpFrame(m_iAnimationFrame));
    });
    // The pump button appears only once pump control is allowed (see TogglePermission).
    auto* button = MakeClickLabel(m_pDiagram, 4, 70, 44, 22, {}, {});
    button->setObjectName(QStringLiteral("Image3"));
    button->OnClick = [this] { PumpButtonClick(); };
    m_pImage3 = button;
    ShowPumpButtonPicture();
    m_pImage3->hide();

    m_pLogViewer = new QPlainTextEdit(central);
    m_pLogViewer->setObjectName(QStringLiteral("LogViewer"));
    m_pLogViewer->setReadOnly(true);
    m_pLogViewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pLogViewer->setFixedHeight(429 - kDiagramHeight);
    layout->addWidget(m_pDiagram);
    layout->addWidget(m_pLogViewer);
    setCentralWidget(central);
}

void TGasvaleForm::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    // The report is appended to the chosen file rather than replacing it; an empty name means the
    // dialog was cancelled.
    file->addAction(QStringLiteral("Save Report"), this, [this] {
        const QString name =
            QFileDialog::getSaveFileName(this, QStringLiteral("Save Log File As:"), QStringLiteral("GasvaleLog.txt"),
                                         QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
        if (!name.isEmpty())
            AppendReport(name);
    });
    file->addAction(QStringLiteral("Print Report"), this, [this] {
        QPrinter printer;
        printer.setDocName(QStringLiteral("Gasvale Log"));
        QPrintDialog dialog(&printer, this);
        // The dialog goes through ModalUi, so a withdrawn or displayless UI answers something
        // other than mrOk and nothing is printed.
        if (ui::ModalUi().ExecDialog(dialog) != ui::mrOk)
            return;
        ReportDocument()->print(&printer);
    });
    // Goes through closeEvent, which refuses while a wizard runs.
    file->addAction(QStringLiteral("Exit"), this, [this] { close(); });

    m_pWizardsMenu = menuBar()->addMenu(QStringLiteral("Wizards"));
    QDir wizards(OptionDir + QStringLiteral("/Wizards"));
    // Sorted by name; only names ending in .wsc, in any case, become items. The item's index into
    // m_WizardFiles is what RunWizard receives.
    const QStringList files = wizards.entryList(QDir::Files, QDir::Name);
    for (const QString& f : files) {
        if (!f.endsWith(QLatin1String(".wsc"), Qt::CaseInsensitive))
            continue;
        const int index = int(m_WizardFiles.size());
        m_WizardFiles << f;
        QString caption = f.left(f.size() - 4);
        // "A&B.wsc" becomes the caption "A&&B", so Qt shows the ampersand instead of treating it
        // as a shortcut marker.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        m_pWizardsMenu->addAction(caption, this, [this, index] { RunWizard(index); });
    }

    m_pSetupMenu = menuBar()->addMenu(QStringLiteral("Setup"));
    m_pSetupMenu->addAction(QStringLiteral("Pump Resonances"))->setVisible(false);
    // Both the Setup menu and its only item are hidden.
    m_pSetupMenu->menuAction()->setVisible(false);

    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    m_pAllowValve = options->addAction(QStringLiteral("Allow Valve Control"));
    m_pAllowPump = options->addAction(QStringLiteral("Allow Pump Control"));
    m_pAllowSetPoints = options->addAction(QStringLiteral("Allow Temp. Set Points"));
    m_pViewLog = options->addAction(QStringLiteral("View Log"));
    for (QAction* a : {m_pAllowValve, m_pAllowPump, m_pAllowSetPoints, m_pViewLog})
        a->setCheckable(true);
    m_pViewLog->setChecked(true);
    connect(m_pAllowValve, &QAction::triggered, this, [this] { TogglePermission(TGasvaleModel::pmValves); });
    connect(m_pAllowPump, &QAction::triggered, this, [this] { TogglePermission(TGasvaleModel::pmPump); });
    connect(m_pAllowSetPoints, &QAction::triggered, this, [this] { TogglePermission(TGasvaleModel::pmSetPoints); });
    // Hiding the log makes the fixed-size layout shrink the window to the diagram's height.
    connect(m_pViewLog, &QAction::triggered, this, [this](bool checked) {
        m_pLogViewer->setVisible(checked);
        layout()->activate(); // the window is as tall as what it shows
    });
}

QAction* TGasvaleForm::PermissionItem(TGasvaleModel::TPermission p) const {
    switch (p) {
    case TGasvaleModel::pmValves: return m_pAllowValve;
    case TGasvaleModel::pmPump: return m_pAllowPump;
    case TGasvaleModel::pmSetPoints: break;
    }
    // pmSetPoints, and any value outside the three, maps to the set-points item.
    return m_pAllowSetPoints;
}

void TGasvaleForm::TogglePermission(TGasvaleModel::TPermission p) {
    const bool before = m_Model.Allowed(p);
    m_Model.TogglePermission(p);
    ShowPermissions();
    // The pump button's picture and visibility follow the pump permission only when it actually
    // changed.
    if (p == TGasvaleModel::pmPump && m_Model.Allowed(p) != before) {
        ShowPumpButtonPicture();
        m_pImage3->setVisible(m_Model.Allowed(p));
    }
}

// The check marks show the model's permissions (a click flips the mark
// before the model has decided).
void TGasvaleForm::ShowPermissions() {
    for (auto p : {TGasvaleModel::pmValves, TGasvaleModel::pmPump, TGasvaleModel::pmSetPoints})
        PermissionItem(p)->setChecked(m_Model.Allowed(p));
}

void TGasvaleForm::ShowPumpButtonPicture() { SetPicture(m_pImage3, m_Model.Pictures().PumpButton); }

void TGasvaleForm::ShowValvePictures() {
    const TGasvaleModel::TPictures pictures = m_Model.Pictures();
    SetPicture(m_pSupplyValveImage, pictures.SupplyValve);
    SetPicture(m_pTankValveImage, pictures.TankValve);
    SetPicture(m_pByPassValveImage, pictures.ByPassValve);
    SetPicture(m_pFillValveImage, pictures.FillValve);
}

void TGasvaleForm::ValveDoubleClick(TGasvaleModel::TValve valve) {
    // Redraws only when the model reports that the valve changed.
    if (m_Model.ValveDoubleClick(valve))
        RefreshPicture();
}

void TGasvaleForm::PumpButtonClick() {
    if (!m_Model.PumpButtonClick())
        return;
    ShowPumpButtonPicture();
    RefreshPicture();
}

int TGasvaleForm::AskValue(const TGasvaleModel::TValueRequest& request, QString& value) {
    // Reset clears the previous question's state before the new title, limits and value are set.
    m_pPopUp->Reset();
    m_pPopUp->SetTitle(request.Title);
    m_pPopUp->SetNumeric(request.Numeric);
    m_pPopUp->SetLimits(request.Low, request.High);
    m_pPopUp->SetValue(request.Value);
    const int result = m_pPopUp->ShowModal();
    // The edited value is copied back whatever the result; the caller decides from the result
    // whether to use it.
    value = m_pPopUp->Value();
    return result;
}

void TGasvaleForm::SetPicture(QLabel* label, const QString& name) { label->setPixmap(GasvalePicture(name)); }

void TGasvaleForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The host check and the first tick belong to the first activation only:
    // a later activation during a wizard must not end the program.
    if (m_bActivated)
        return;
    m_bActivated = true;
    // Centres the whole frame, title bar included, on the screen's available area.
    if (const QScreen* desktop = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(desktop->availableGeometry().center());
        move(frame.topLeft());
    }
    m_Model.Activate();
    // The message is shown, the application is marked terminated, and the close is deferred until
    // after showEvent. Because the application is marked terminated, closeEvent neither refuses
    // nor writes the report.
    if (m_Model.FatalError) {
        ui::ModalUi().MessageDlg(m_Model.FatalMessage, ui::mtError, ui::mbOK);
        ui::ApplicationTerminate();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // The first tick comes one second after the window first shows.
    m_pTimer1->start(1000);
}

void TGasvaleForm::Timer1Timer() {
    m_pTimer1->stop();
    int next = 1000;
    TTimerRestart restart(m_pTimer1, next);
    // For example, a return of 500 re-arms the timer for 500 ms after this tick ends; 0 or less
    // leaves it stopped.
    next = m_Model.Tick();
    if (m_Model.FatalError) {
        // Zero keeps TTimerRestart from re-arming the timer while the program shuts down.
        next = 0;
        ui::ModalUi().MessageDlg(m_Model.FatalMessage, ui::mtError, ui::mbOK);
        ui::ApplicationTerminate();
        close();
    }
}

void TGasvaleForm::RefreshPicture() {
    const TGasvaleModel& m = m_Model;
    ShowValvePictures();

    const TGasvaleModel::TArrows arrows = m.Arrows();
    // The valves-to-pot and pump-to-supply arrows change only when the model reports a change; the
    // two others are set on every refresh.
    if (!arrows.Unchanged) {
        m_pValvesToPotArrow->setPixmap(
            GasvalePicture(arrows.ValvesToPotLeft ? QStringLiteral("LEFT_ARROW") : QStringLiteral("RIGHT_ARROW")));
        m_pValvesToPotArrow->setVisible(arrows.ValvesToPot);
        m_pDiaPumpToSupplyArrow->setVisible(arrows.DiaPumpToSupply);
    }
    m_pTurboToFillPortArrow->setVisible(arrows.TurboToFillPort);
    m_pFillPortToDiaPumpArrow->setVisible(arrows.FillPortToDiaPump);

    m_pLabelPumpStatus->setText(m.m_sReadPumpStatusString);
    const QString pumpError = m.PumpErrorText();
    // A pump error starting with "Pump: " keeps the last speed and temperature on screen instead
    // of writing new numbers.
    if (!pumpError.startsWith(QLatin1String("Pump: "))) {
        m_pPumpSpeedLabel->setText(QString::number(m.m_iPumpSpeed) + QStringLiteral(" kRPM"));
        m_pPumpTempLabel->setText(QString::number(m.m_iPumpTemperature) + QStringLiteral(" C"));
    }
    m_pPumpErrorLabel->setText(pumpError);
    m_pPumpErrorLabel->setVisible(!pumpError.isEmpty());

    const QString hwError = m.HardwareErrorText();
    m_pGPIBErrorLabel->setText(hwError);
    m_pGPIBErrorLabel->setVisible(!hwError.isEmpty());

    if (m.PumpAnimated()) {
        // Started only when idle, because restarting an active timer would reset its interval and
        // stall the animation while refreshes keep coming.
        if (!m_pAnimationTimer->isActive())
            m_pAnimationTimer->start();
        m_pPumpAnimation->setToolTip(platform::FormatGeneral(m.m_iPumpSpeed, platform::GeneralFormat{3, 1e-5}) +
                                     QStringLiteral(" kRPM"));
    } else {
        m_pAnimationTimer->stop();
    }
    const QString pot = m.PotPicture();
    // An empty name keeps the pot picture it has.
    if (!pot.isEmpty())
        SetPicture(m_pPotImage, pot);

    // The temperature status goes to the He3 label while the He3 PID is enabled and to the system
    // label otherwise; the unused one shows "...".
    if (m.m_bHe3PIDEnabled) {
        m_pLabelHe3Status->setText(m.m_sTemperatureStatusString);
        m_pLabelTempStatus->setText(QStringLiteral("..."));
    } else {
        m_pLabelHe3Status->setText(QStringLiteral("..."));
        m_pLabelTempStatus->setText(m.m_sTemperatureStatusString);
    }
    m_pLabelProbe->setVisible(!m.m_bHe3ProbeInserted);

    auto kelvin = [](double v) {
        const QString text = TGasvaleModel::FixedText(v, 2);
        // " K" is added only to finite values; a non-finite value shows FixedText's output alone.
        return std::isfinite(v) ? text + QStringLiteral(" K") : text;
    };
    m_pNeckTempLabel->setText(kelvin(m.m_dNeckTemperature));
    m_pKYROBlockTempLabel->setText(kelvin(m.m_dSystemTemperature));
    m_pHe3ThermTempLabel->setText(m.m_bHe3ProbeInserted ? kelvin(m.m_dHe3Temperature) : QStringLiteral("---"));
    // The current is multiplied by 1000 for display in microamps: 0.25 becomes "250 uA". A
    // non-finite result shows "---".
    const double microamps = m.m_dHe3HeaterCurrent * 1000;
    m_pHe3HtrCurrentLabel->setText(std::isfinite(microamps)
                                       ? TGasvaleModel::FixedText(microamps, 0) + QStringLiteral(" uA")
                                       : QStringLiteral("---"));
    m_pPressureLabel->setText(TGasvaleModel::FixedText(m.m_dHe3Pressure, 1));
    ShowPumpButtonPicture();
}

void TGasvaleForm::ShowLog() {
    // The whole log is replaced each time, then the view scrolls to its last line.
    m_pLogViewer->setPlainText(m_Model.LogLines().join(QLatin1Char('\n')));
    m_pLogViewer->moveCursor(QTextCursor::End);
}

void TGasvaleForm::RunWizard(int index) {
    if (index < 0 || index >= m_WizardFiles.size())
        return;
    // Any non-empty refusal text stops the run before an engine is created.
    if (const QString refusal = gasvale::WizardRefusal(); !refusal.isEmpty()) {
        ui::ModalUi().MessageDlg(refusal, ui::mtInformation, ui::mbOK);
        return;
    }
    const QString engineCaption = QStringLiteral("ZV Scripting Engine");
    // The engine lives on this call's stack; m_pRunningEngine points to it only until EndWizardRun
    // clears it in TCleanUp.
    std::unique_ptr<TRunnableEngine> created;
    try {
        created = std::make_unique<TRunnableEngine>();
    } catch (const std::exception& e) {
        ui::ModalUi().MessageBox(QString::fromUtf8(e.what()), engineCaption, ui::mtError, ui::mbOK);
        // Failing to create the engine closes the window; a failure to link extensions only
        // cancels this run.
        close();
        return;
    }
    TRunnableEngine& engine = *created;
    m_Model.LogMessage(QStringLiteral(" Loading Extensions"));
    try {
        engine.LinkExtensions(ReadScriptExtensionList());
    } catch (const std::exception& e) {
        ui::ModalUi().MessageBox(QString::fromUtf8(e.what()), engineCaption, ui::mtError, ui::mbOK);
        return;
    }
    const QString path = OptionDir + QStringLiteral("/Wizards/") + m_WizardFiles[index];
    m_Model.LogMessage(QStringLiteral("Compiling Script ") + path);
    // OK reads the script again, for example after the file has been corrected; any other answer
    // gives up and logs the failure.
    for (;;) {
        try {
            engine.ReadScript(path);
            break;
        } catch (const std::exception& e) {
            if (ui::ModalUi().MessageBox(QString::fromUtf8(e.what()), QStringLiteral("MRCalWizard"), ui::mtError,
                                         ui::mbOK | ui::mbCancel) != ui::mrOk) {
                m_Model.LogMessage(QStringLiteral("Failed to compile ") + path);
                return;
            }
        }
    }
    const QList<QAction*> permissions{m_pAllowValve, m_pAllowPump, m_pAllowSetPoints};
    // The operator's permissions are taken away and their items disabled for the whole run;
    // TCleanUp enables them again.
    m_Model.WithdrawPermissions();
    ShowPermissions();
    for (QAction* a : permissions)
        a->setEnabled(false);
    m_Model.WizardRunning = true;
    m_pRunningEngine = &engine;
    m_pWizardsMenu->setEnabled(false);
    m_pImage3->hide();
    // The clean-up runs however the run ends.
    struct TCleanUp {
        TGasvaleForm* form;
        QList<QAction*> permissions;
        ~TCleanUp() {
            form->m_pWizardsMenu->setEnabled(true);
            for (QAction* a : permissions)
                a->setEnabled(true);
            form->EndWizardRun();
            // Asked to close meanwhile: once this run has returned.
            if (form->m_bCloseAfterWizard)
                QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
        }
    } cleanUp{this, permissions};
    // False means no script extension was listed; TCleanUp still undoes the run state.
    if (!engine.RunScript(QString())) {
        m_Model.LogMessage(QStringLiteral(" Wizard not run: no script extension listed in ZVScripting.ini"));
        return;
    }
    m_Model.LogMessage(engine.m_bAborted ? QStringLiteral("Wizard Aborted.") : QStringLiteral("Wizard Completed."));
}

void TGasvaleForm::EndWizardRun() {
    // Errors from stopping the pump are swallowed: this runs inside TCleanUp's destructor, and an
    // exception leaving a destructor would end the program through std::terminate.
    try {
        if (THe3_Base* hw = gasvale::theHe3Hardware())
            hw->StopPump();
    } catch (const std::exception&) {
    }
    m_Model.WizardRunning = false;
    m_pRunningEngine = nullptr;
}

std::unique_ptr<QTextDocument> TGasvaleForm::ReportDocument() const {
    // One block per report line in the log view's font at 14 pt, bold where the model marks the
    // line.
    auto doc = std::make_unique<QTextDocument>();
    QFont font = m_pLogViewer->font();
    font.setPointSize(14);
    doc->setDefaultFont(font);
    // Lines go in as text, not markup: every blank and '<' is printed as it is.
    QTextCursor cursor(doc.get());
    bool first = true;
    for (const TGasvaleModel::TPrintLine& line : m_Model.PrintedReport()) {
        if (!first)
            cursor.insertBlock();
        first = false;
        QTextCharFormat format;
        format.setFont(font);
        format.setFontWeight(line.Bold ? QFont::Bold : QFont::Normal);
        cursor.insertText(line.Text, format);
    }
    return doc;
}

QString TGasvaleForm::ReportText() const {
    const platform::TDateTime now = platform::Now();
    // A line of 50 dashes and a date-and-time stamp head each report, so reports appended to one
    // file stay apart; lines end in CR LF.
    QString text = QString(50, QLatin1Char('-')) + QStringLiteral("\r\n");
    text += QStringLiteral("Written on ") + platform::FormatShortDate(now) + QStringLiteral(" at ") +
            platform::FormatLongTime(now) + QStringLiteral("\r\n");
    for (const QString& line : m_Model.LogLines())
        text += line + QStringLiteral("\r\n");
    return text;
}

bool TGasvaleForm::AppendReport(const QString& fileName) const {
    // The report goes in whole or not at all: a full disk leaves no torn
    // report for the next one to follow.
    if (const auto written = platform::AppendRecord(fileName, ReportText().toUtf8()); written.Failed()) {
        qWarning().noquote() << QStringLiteral("Report not written to %1: %2").arg(fileName, written.Reason());
        return false;
    }
    return true;
}

void TGasvaleForm::CloseOnTerminationSignals() {
    // Replaces any earlier handler; GoOnWithoutWindows later installs its own.
    platform::OnTerminationSignal([this](int signal) { TerminationSignal(signal); });
}

void TGasvaleForm::TerminationSignal(int signal) {
    // The arrival time lets m_Signalled tell a first request from a repeated, insisting one.
    const platform::SignalMeaning meaning = m_Signalled.Take(signal, platform::TerminationSignalArrivalMs());
    // With no wizard running, any signal closes the window as Exit does.
    if (!m_pRunningEngine) {
        close();
        return;
    }
    // closeEvent would refuse while the run lasts, so TCleanUp closes the window once the run has
    // returned.
    m_bCloseAfterWizard = true;
    // A question of the wizard's dialog on screen ("Really Abort?") holds
    // the run where it stands until it is answered, and nobody may be there
    // to answer it: it closes, so that the abort code starts now, before a
    // person's Ctrl+C again could end the run without it.
    ui::ModalUi().Withdraw();
    // Only a person insisting (Ctrl+C again) ends the abort code; any other
    // signal lets it run.
    if (!m_bAbortAsked) {
        m_bAbortAsked = true;
        m_pRunningEngine->RequestAbort();
    } else if (meaning == platform::SignalMeaning::Insisting) {
        m_pRunningEngine->Terminate();
    }
}

void TGasvaleForm::closeEvent(QCloseEvent* event) {
    // Refused while a wizard runs, unless the application was already marked terminated after a
    // fatal error.
    if (m_Model.WizardRunning && !ui::ApplicationTerminated()) {
        ui::ModalUi().MessageDlg(QStringLiteral("A Wizard is running. Please stop it before closing the application"),
                                 ui::mtWarning, ui::mbOK);
        event->ignore();
        return;
    }
    m_pTimer1->stop();
    FinishClose();
    event->accept();
    // The main window's close ends the program, whatever other window shows.
    if (EndsProgram)
        platform::ExitEventLoops(0);
}

void TGasvaleForm::FinishClose() {
    // Runs at most once: closeEvent and DisplayLost can both get here.
    if (m_bClosed)
        return;
    m_bClosed = true;
    // After a fatal error no report is appended to GasvaleWizards.log.
    if (!ui::ApplicationTerminated())
        AppendReport(QStringLiteral("GasvaleWizards.log"));
    gasvale::SetTheHe3Hardware(nullptr);
    hostlink::gasmonitor::ReleaseHost();
}

// Never returns. It reports the loss, switches to displayless modal questions, finishes any wizard
// run through a pump that serves signals, window messages and the simulator without an event loop,
// then closes and ends the process with 0. Any exception ends it with 1 instead.
void TGasvaleForm::DisplayLost() {
    try {
        TRunnableEngine* const engine = m_pRunningEngine;
        // Read before anything changes: whether the abort code is already running picks the
        // wording of the loss texts.
        const bool aborting = engine && engine->Aborting();
        const TGasvaleDisplayLossAction action = TGasvaleDisplayLoss::Decide(engine != nullptr);
        SayOnStandardError(TGasvaleDisplayLoss::LossText(action, aborting));
        // Switched before logging, because OnLogChanged would otherwise redraw the log view on a
        // display that is gone.
        GoOnWithoutWindows();
        m_Model.LogMessage(TGasvaleDisplayLoss::Comment(action, aborting));
        if (engine) {
            // The run's callers further down the stack never go on: the
            // wizard is carried to its end from here, as RunWizard would.
            TScriptEventPumpWithoutEventLoop pump([this] { ServeWithoutWindows(); });
            try {
                engine->FinishRunWithoutWindows(pump);
                m_Model.LogMessage(engine->m_bAborted ? QStringLiteral("Wizard Aborted.")
                                                      : QStringLiteral("Wizard Completed."));
            } catch (const std::exception& e) {
                SayOnStandardError(QStringLiteral("the wizard's run failed: %1").arg(QString::fromUtf8(e.what())));
            }
            // Recorded before EndWizardRun, whose pump stop could still throw internally, so that
            // the end text reports how the run itself ended.
            const bool aborted = engine->m_bAborted;
            EndWizardRun();
            FinishClose();
            SayOnStandardError(m_DisplayLoss.EndText(aborted));
        } else {
            FinishClose();
        }
        // Ended as a signal ends Gasvale.
        ui::EndProcessWithoutDisplay(0);
    } catch (...) {
        // Nothing may return into the window system.
        ui::EndProcessWithoutDisplay(1);
    }
}

void TGasvaleForm::GoOnWithoutWindows() {
    // From here on, modal questions are answered with mrNone and written to standard error instead
    // of being shown.
    ui::SetModalUi(std::make_unique<TModalUiWithoutDisplay>());
    // The model's changes are shown no more: the windows stay as they are.
    m_Model.OnLogChanged = nullptr;
    m_Model.OnRefresh = nullptr;
    if (auto* simulator = dynamic_cast<THe3_Sim*>(gasvale::theHe3Hardware()))
        simulator->SetDisplayObserver(nullptr);
    // Starts the clock that ServeWithoutWindows uses to step the simulator in real time.
    m_SinceSimulatorStep.start();
    // Later signals go to SignalWithoutWindows instead of TerminationSignal, which could try to
    // close the window.
    platform::OnTerminationSignal([this](int signal) { SignalWithoutWindows(signal); });
}

void TGasvaleForm::ServeWithoutWindows() {
    platform::ServeTerminationSignalsWithoutEventLoop();
    // The console asks whether a wizard runs before it takes the insert.
    platform::ServeWindowMessagesWithoutEventLoop();
    // A simulated insert goes on by itself as a real one does; its step
    // timer fires no more, so the waits step it, at its interval of real time.
    auto* simulator = dynamic_cast<THe3_Sim*>(gasvale::theHe3Hardware());
    // For a step interval of 500 ms, 320 ms since the last step returns early; 510 ms steps the
    // simulator and restarts the clock.
    if (!simulator || !simulator->StepTimerActive() || m_SinceSimulatorStep.elapsed() < simulator->StepInterval())
        return;
    m_SinceSimulatorStep.restart();
    try {
        simulator->CalcValues();
    } catch (const std::exception& e) {
        SayOnStandardError(QStringLiteral("simulator step failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

void TGasvaleForm::SignalWithoutWindows(int signal) {
    const platform::SignalMeaning meaning = m_Signalled.Take(signal, platform::TerminationSignalArrivalMs());
    // No abort request is made here, because DisplayLost already aborts the run. Only the first
    // insisting signal ends the abort code at once.
    const bool endAtOnce = m_DisplayLoss.TakeSignal(meaning);
    SayOnStandardError(m_DisplayLoss.SignalText(platform::TerminationSignalName(signal), meaning));
    if (endAtOnce && m_pRunningEngine)
        m_pRunningEngine->Terminate();
}
