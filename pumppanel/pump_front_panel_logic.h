#pragma once
// What the front panel decides, without widgets: the pump it drives, what
// each control shows and which actions it allows. The window feeds it the
// operator's events and shows the view it keeps.

#include "he3hardware/pump_base.h"

#include <QString>
#include <functional>
#include <memory>

enum TPanelButton { pbNone, pbOK, pbStart, pbStop };

// What the controls show.
struct TPumpPanelView {
    bool StatusLabelsVisible = true; // Label4 and Label5
    QString Label5 = QStringLiteral("---");
    bool ErrorLabelVisible = false;
    QString ErrorLabel = QStringLiteral("ErrorLabel");
    QString SpeedLabel = QStringLiteral("---");
    int GaugeMaximum = 75;
    int GaugeProgress = 0;
    QString SetSpeedEditBox = QStringLiteral("0");
    QString RegCurrEditBox = QStringLiteral("---");
    QString CurrentEditBox = QStringLiteral("---");
    QString PowerEditBox = QStringLiteral("---");
    QString TempEditBox = QStringLiteral("---");
    bool OKEnabled = true;
    bool StartEnabled = true;
    bool StopEnabled = true;
    TPanelButton DefaultButton = pbOK;
    TPanelButton FocusButton = pbNone; // set by an action, taken by the window
};

// What the panel needs from its window and program.
class IPumpPanelHost {
public:
    virtual ~IPumpPanelHost() = default;
    // The password gate: true once the operator entered the password in this run.
    virtual bool CheckPumpPassword() = 0;
    virtual bool PopUpShowing() const = 0;
    virtual void ShowMessage(const QString& text) = 0;
    // Ends the program (creation failed).
    virtual void Terminate() = 0;
    // Posts WM_PUMP_STATUS to the own window.
    virtual void PostPumpStatus() = 0;
};

class TPumpFrontPanelLogic {
public:
    using TPumpFactory = std::function<std::unique_ptr<TPump>(const QString& pumpType)>;

    explicit TPumpFrontPanelLogic(IPumpPanelHost& host) : m_host(host) {}

    // The pump of the configured controller type, set up for the panel.
    // Any exception disables the pump buttons, is shown and ends the program.
    void Create(const TPumpFactory& makePump);
    void Timer1Timer();
    void UpdateStatusDisplay();
    void OnPumpStatusMsg();
    void OnPumpOpParamMsg();
    void StartButtonClick();
    void StopButtonClick();
    void OKClick();
    void DetailsClick();
    // The operator changed a box's text.
    void SetSpeedEditBoxChange(const QString& text);
    void RegCurrEditBoxChange(const QString& text);
    void SetSpeedEditBoxEnter() { SetSpeedHasFocus = true; }
    void RegCurrEditBoxEnter() { RegCurrHasFocus = true; }
    // The box lost the focus: its text becomes the new value (EConvertError
    // when it is no integer).
    void SetSpeedEditBoxExit();
    void RegCurrEditBoxExit();
    void SoftStartCheckBoxClick(bool checked);
    void DeadTimeCheckBoxClick();

    TPump* Pump() const { return itsPump.get(); }
    const QString& PumpType() const { return m_sPumpType; }
    bool IsDetailsEnabled() const { return DetailsEnabled; }
    TPumpPanelView View;

private:
    IPumpPanelHost& m_host;
    std::unique_ptr<TPump> itsPump;
    QString m_sPumpType;
    bool SetSpeedHasFocus = false;
    bool DetailsEnabled = false;
    bool RegCurrHasFocus = false;
    // Whether the operator changed a box since the program last filled it.
    bool SetSpeedModified = false;
    bool RegCurrModified = false;
    std::int32_t NewSetSpeedValue = 0;
    std::int32_t NewCurrValue = 0;
};

// Messages the window sends itself.
constexpr unsigned WM_PUMP_STATUS = 0x80C8;
constexpr unsigned WM_PUMP_OPPARAM = 0x80C9;
