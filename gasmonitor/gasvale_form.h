#pragma once
// Gasvale's main window "Quelvo Maintenance Utility": the gas-handling
// diagram of the helium-3 insert drawn from TGasvaleModel, manual control
// of valves and pump, the wizard menu and the report log. Registers under
// its caption so that the console can ask whether a wizard runs.

#include "gasmonitor/gasvale_model.h"

#include <QMainWindow>
#include <QStringList>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTimer;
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
    // Appends the report to a file; False (nothing written) when it cannot.
    bool AppendReport(const QString& fileName) const;
    QPlainTextEdit* LogViewer() const { return m_pLogViewer; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void OnTimer1();
    void RefreshPicture();
    void ShowLog();
    bool CheckPermission(QAction* permission);
    void TogglePermission(QAction* item, const QString& question);
    void ToggleValve(bool supply);
    void ToggleManualValve(bool fill);
    void PumpButtonClick();
    void SetPicture(QLabel* label, const QString& name);

    TGasvaleModel m_Model;
    QStringList m_WizardFiles;
    QTimer* m_pTimer1 = nullptr;
    bool m_bActivated = false;
    std::unique_ptr<platform::MessageWindow> m_pMessageWindow;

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
    QAction *m_pAllowValve = nullptr, *m_pAllowPump = nullptr, *m_pAllowSetPoints = nullptr, *m_pViewLog = nullptr;
};
