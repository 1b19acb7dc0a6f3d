#pragma once
// Gasvale's main window "Quelvo Maintenance Utility": the gas-handling
// diagram of the helium-3 insert drawn from TGasvaleModel, manual control
// of valves and pump, the wizard menu and the report log. Registers under
// its caption so that the console can ask whether a wizard runs.

#include "gasmonitor/gasvale_display_loss.h"
#include "gasmonitor/gasvale_model.h"
#include "platform/signal_insistence.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTextDocument;
class QTimer;
class TPopUpEditBox;
class TRunnableEngine;
namespace platform {
class MessageWindow;
}

class TGasvaleForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TGasvaleForm(QWidget* parent = nullptr);
    ~TGasvaleForm() override;

    TGasvaleModel& Model() { return m_Model; }
    QString OptionDir;
    // The wizard files found at creation (name and extension).
    const QStringList& WizardFiles() const { return m_WizardFiles; }
    QMenu* WizardsMenu() const { return m_pWizardsMenu; }
    // Runs the wizard file number `index`, as its menu item does.
    void RunWizard(int index);
    // The report text: 50 "-", the date line, every log line.
    QString ReportText() const;
    // The printed report in the log view's font at 14 points.
    std::unique_ptr<QTextDocument> ReportDocument() const;
    // Appends the report to a file; False (nothing written) when it cannot.
    bool AppendReport(const QString& fileName) const;
    QPlainTextEdit* LogViewer() const { return m_pLogViewer; }
    // The acquisition timer and one firing of it (tests drive the ticks).
    QTimer* Timer1() const { return m_pTimer1; }
    void Timer1Timer();
    // The He3 temperature label's menu: "Set Point", "Excitation Volts".
    QMenu* PopupMenu1() const { return m_pPopupMenu1; }
    // The value pop-up the window asks its values with.
    TPopUpEditBox* PopUpEditBox() const { return m_pPopUp; }
    QAction* PermissionItem(TGasvaleModel::TPermission p) const;
    // From now on SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, a
    // closed terminal) close the window as File > Exit does: a running wizard
    // is aborted first (its abort code runs; only Ctrl+C a second or more
    // after the first signal ends it at once), then the report is
    // written and, when EndsProgram is set, the program ends.
    void CloseOnTerminationSignals();
    bool EndsProgram = false;
    // The display went away (its X server ended), reported from inside the
    // event loop, which ends the process once this returns: never returns.
    // Without a running wizard Gasvale closes at once; with one it goes on
    // without windows and without the event loop until the wizard's abort
    // code has run to its end, then closes (gasvale_display_loss.h).
    // Standard error says which.
    [[noreturn]] void DisplayLost();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void RefreshPicture();
    void ShowLog();
    void TogglePermission(TGasvaleModel::TPermission p);
    void ShowPermissions();
    void ShowPumpButtonPicture();
    void ShowValvePictures();
    void ValveDoubleClick(TGasvaleModel::TValve valve);
    void PumpButtonClick();
    int AskValue(const TGasvaleModel::TValueRequest& request, QString& value);
    void SetPicture(QLabel* label, const QString& name);
    void TerminationSignal(int signal);
    // The model's side of a wizard run's end, however it ends.
    void EndWizardRun();
    // Without the display: the windows are left as they are, questions are
    // answered none, signals and other programs' messages are served from
    // the waits (ServeWithoutWindows), and the simulator steps there.
    void GoOnWithoutWindows();
    void ServeWithoutWindows();
    void SignalWithoutWindows(int signal);
    // The close's steps, none of which needs a window: the report, the
    // hardware freed, the host released; once.
    void FinishClose();

    TGasvaleModel m_Model;
    QStringList m_WizardFiles;
    QTimer* m_pTimer1 = nullptr;
    QTimer* m_pAnimationTimer = nullptr;
    int m_iAnimationFrame = 0;
    bool m_bActivated = false;
    bool m_bTimerPaused = false; // the timer ran when a value pop-up stopped it
    std::unique_ptr<platform::MessageWindow> m_pMessageWindow;
    TRunnableEngine* m_pRunningEngine = nullptr; // the wizard's engine while it runs
    bool m_bCloseAfterWizard = false;
    bool m_bAbortAsked = false;
    platform::SignalInsistence m_Signalled;
    bool m_bClosed = false; // the close's steps ran
    TGasvaleDisplayLoss m_DisplayLoss;
    QElapsedTimer m_SinceSimulatorStep;

    QLabel *m_pSupplyValveImage = nullptr, *m_pTankValveImage = nullptr, *m_pByPassValveImage = nullptr,
           *m_pFillValveImage = nullptr, *m_pPotImage = nullptr;
    QLabel *m_pValvesToPotArrow = nullptr, *m_pTurboToFillPortArrow = nullptr, *m_pDiaPumpToSupplyArrow = nullptr,
           *m_pFillPortToDiaPumpArrow = nullptr;
    QLabel *m_pPressureLabel = nullptr, *m_pNeckTempLabel = nullptr, *m_pPumpTempLabel = nullptr,
           *m_pHe3HtrCurrentLabel = nullptr, *m_pKYROBlockTempLabel = nullptr, *m_pHe3ThermTempLabel = nullptr,
           *m_pPumpSpeedLabel = nullptr;
    QLabel *m_pLabelPumpStatus = nullptr, *m_pLabelHe3Status = nullptr, *m_pLabelTempStatus = nullptr,
           *m_pLabelProbe = nullptr;
    QLabel *m_pGPIBErrorLabel = nullptr, *m_pPumpErrorLabel = nullptr, *m_pCANErrorLabel = nullptr;
    QLabel *m_pPumpAnimation = nullptr, *m_pImage3 = nullptr;
    QPlainTextEdit* m_pLogViewer = nullptr;
    QWidget* m_pDiagram = nullptr;
    QMenu* m_pWizardsMenu = nullptr;
    QMenu* m_pSetupMenu = nullptr;
    QMenu* m_pPopupMenu1 = nullptr;
    TPopUpEditBox* m_pPopUp = nullptr;
    QAction *m_pAllowValve = nullptr, *m_pAllowPump = nullptr, *m_pAllowSetPoints = nullptr, *m_pViewLog = nullptr;
};
