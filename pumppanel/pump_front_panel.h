#pragma once
// Spinbench's main window: start, stop, speed and current set points, soft
// start, and the live status of the turbo pump. Its decisions live in
// TPumpFrontPanelLogic; this class shows them and feeds it the operator's
// events.

#include "pumppanel/pump_front_panel_logic.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TPieGauge;
class TPopUpEditBox;

class TPumpFrontPanel : public QWidget, private IPumpPanelHost {
    Q_OBJECT
public:
    // Creates the pump of the configured controller type. A factory may be
    // given for tests; by default "V70" makes the single-letter driver and
    // any other type the window-protocol driver.
    explicit TPumpFrontPanel(TPumpFrontPanelLogic::TPumpFactory makePump = {}, QWidget* parent = nullptr);
    ~TPumpFrontPanel() override;

    TPumpFrontPanelLogic& Logic() { return m_logic; }
    // The window procedure of the messages the window sends itself.
    qint64 WndProc(quint32 msg, qint64 wParam, qint64 lParam);
    // Fires the timer once (tests).
    void Timer1Timer();

    QGroupBox* GroupBox5 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* SetSpeedEditBox = nullptr;
    QPushButton* OK = nullptr;
    QLabel* Label2 = nullptr;
    TPieGauge* FreqGauge = nullptr;
    QLabel* SpeedLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* Details = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* RegCurrEditBox = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* CurrentEditBox = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* SoftStartCheckBox = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* PowerEditBox = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* TempEditBox = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IPumpPanelHost
    bool CheckPumpPassword() override;
    bool PopUpShowing() const override;
    void ShowMessage(const QString& text) override;
    void Terminate() override;
    void PostPumpStatus() override;

    void BuildControls();
    void FormCreate();
    // Runs an event handler; an exception goes to the error box.
    void Handle(const std::function<void()>& handler);
    void Render();
    void ShowDetailGroups(bool show);
    void DetailsClick();

    TPumpFrontPanelLogic m_logic{*this};
    TPopUpEditBox* m_popUp = nullptr;
    int m_narrowWidth = 0;
};

// Whether the operator entered the password in this run; a reset of the
// process-wide objects forgets it (tests).
bool PumpPasswordAccepted();
void ResetPumpPasswordAccepted();
