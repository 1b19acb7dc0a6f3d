#pragma once
// What the gas monitor's main window decides, without widgets: the start
// (hardware type and host model), the acquisition steps over the hardware
// object with the host reconnection of the Nivora model, the report log and
// its cycle line, the diagram's pictures, arrows and error texts, the
// automatic pump stop, manual control (permissions, questions, valves, pump
// and the value pop-ups) and the answer to the console's wizard question.
// The window shows this state and passes the operator's input on.

#include "he3hardware/he3_base.h"
#include "he3hardware/pump_state.h"
#include "widgets/popup_edit_box_logic.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

inline constexpr quint32 WM_WIZARD_QUERY = 0x0500;

class TGasvaleModel {
public:
    // Creates the hardware object of a type; raises to refuse.
    using THardwareFactory = std::function<std::unique_ptr<THe3_Base>(int hardwareType, int tessaroType)>;

    TGasvaleModel();

    // ---- Log -----------------------------------------------------------
    // A cycle line replaces the cycle line before it; other lines carry the
    // short date and long time.
    void LogMessage(const QString& text, bool cycleLine = false);
    const QStringList& LogLines() const { return m_Log; }
    std::function<void()> OnLogChanged;

    // ---- The console's question ----------------------------------------
    qint64 WizardQuery(qint64 wParam) const;

    // ---- Start -----------------------------------------------------------
    // The first activation: the hardware type, and the host model from the
    // program's path. The Nivora installation needs the host application
    // connected; without it `FatalError` is set.
    void Activate();

    // ---- Acquisition ---------------------------------------------------
    // Creates the hardware object (`FatalError` set when the program must
    // end) and initialises it or only finds its settings, by the console's state.
    void CreateHe3Object();
    // One tick: creates the hardware when there is none, then performs one
    // step. Answers the interval to the next tick in ms (-1: the program ends).
    int Tick();
    // Runs after each full cycle (the window redraws there).
    std::function<void()> OnRefresh;

    // ---- Diagram decisions ---------------------------------------------
    QString PotPicture() const; // "" keeps the picture as it is
    // The valve pictures from the last readings (the supply and tank valves
    // lie horizontally, the bypass and fill valves stand upright) and the
    // pump button's start or stop picture.
    struct TPictures {
        QString SupplyValve, TankValve, ByPassValve, FillValve, PumpButton;
    };
    TPictures Pictures() const;
    struct TArrows {
        bool ValvesToPot = false;
        bool ValvesToPotLeft = false; // "LEFT_ARROW", else "RIGHT_ARROW"
        bool TurboToFillPort = false;
        bool DiaPumpToSupply = false;
        bool FillPortToDiaPump = false;
        bool Overloaded = false; // "Pump might be overloaded"
        bool Unchanged = false;  // both valves open at high pressure, slow pump
    };
    TArrows Arrows() const;
    // The text of the hardware error label; "" hides it.
    QString HardwareErrorText() const;
    // The pump error label's text; "" hides it.
    QString PumpErrorText() const;
    bool PumpAnimated() const;
    // What a redraw decides before it shows the readings: a stopped pump ends
    // the operator's override, the automatic pump stop, a pump failure's
    // switch of the pump button. Runs before OnRefresh after each full cycle.
    void DecideRedraw();
    // The automatic pump stop and the probe-in reset; answers True when it stopped the pump.
    bool CheckProbeOut();
    // The first redraw logs " Done initializing".
    void NoteRefresh();
    // With pump control allowed, a pump failure switches the pump button to
    // its stop picture and the stop after it back; answers True on a switch.
    bool FollowPumpFailure();
    // A value with that many decimals and the regional separator; "---" when
    // it cannot be written.
    static QString FixedText(double value, int decimals);

    // ---- Printed report ------------------------------------------------
    // The lines of the printed report in order: four empty lines, the title
    // "       Veltrane Gasvale Log" (bold), an empty line, then every log line
    // after nine blanks. The printer keeps every blank.
    struct TPrintLine {
        QString Text;
        bool Bold = false;
    };
    QList<TPrintLine> PrintedReport() const;

    // ---- Manual control ------------------------------------------------
    enum TPermission { pmValves, pmPump, pmSetPoints };
    bool Allowed(TPermission p) const { return m_bAllowed[p]; }
    // A click on a permission item: allowing asks first while the console
    // controls the insert; withdrawing never asks. After a change of pump
    // control the pump button's picture follows the pump state.
    void TogglePermission(TPermission p);
    // A wizard starts: every permission withdrawn.
    void WithdrawPermissions();
    // True with the permission; else the refusal is shown and False answered.
    bool CheckPermission(TPermission p);

    enum TValve { vSupply, vBypass, vFill, vTank };
    // Double click on a valve picture; answers True when a valve was written.
    bool ValveDoubleClick(TValve valve);
    // The pump button; answers True when the pump was started or stopped.
    bool PumpButtonClick();

    enum TValueEdit { vePumpSpeed, veHeaterCurrent, veHe3SetPoint, veSystemSetPoint, veExcitation };
    struct TValueRequest {
        QString Title;
        TNumericType Numeric = ntReal;
        double Low = 0, High = 0;
        QString Value;
    };
    // Asks the operator (the value pop-up); answers ui::mrOk or ui::mrCancel
    // with the box's value in `value`.
    std::function<int(const TValueRequest& request, QString& value)> AskValue;
    // Stops (True) and restarts (False) the acquisition timer around a pop-up.
    std::function<void(bool pause)> PauseAcquisition;
    // A value label's double click or a pop-up menu item.
    void EditValue(TValueEdit edit);
    // The pop-up menu's items are enabled only with set-point permission.
    bool PopupMenuEnabled() const { return Allowed(pmSetPoints); }

    // ---- Settings and state --------------------------------------------
    THardwareFactory HardwareFactory;
    int m_iTessaroType = 1;
    int m_iHardwareType = 1;
    bool DebugMode = false;
    bool WizardRunning = false;
    bool FatalError = false;
    QString FatalMessage;

    bool m_bRefreshRunning = false;
    bool m_bPumpOverride = false;
    bool m_bPumpShutdown = true;
    bool m_bONImage = true;
    bool m_bWasFailure = false;
    int m_iTessaroError = 0;
    double m_dSystemTemperature = 0, m_dNeckTemperature = 0, m_dHe3Temperature = 0, m_dHe3HeaterCurrent = 0,
           m_dHe3Pressure = 0, m_dHe3Resistance = 0, m_dSystemSetpoint = 0;
    TTempStatusCode m_tTemperatureStatus{};
    QString m_sTemperatureStatusString;
    bool m_bHe3PIDEnabled = false, m_bHe3ProbeInserted = false, m_bHe3SupplyValveOpen = false,
         m_bHe3TankValveOpen = false, m_bHe3FillValveOpen = false, m_bHe3BypassValveOpen = false;
    int m_iChamberStatus = 0;
    TPumpState m_tPumpState = PumpStopped;
    QString m_sReadPumpStatusString;
    int m_iPumpSpeed = 0, m_iPumpTemperature = 0;
    int m_iReadDataCount = 0;
    int m_iCycleCount = 0;
    bool m_bCycleLineON = false;

private:
    void ReadStep(THe3_Base& hw);
    void EndOfCycle(THe3_Base& hw);
    void ReconnectHost();
    // Runs the pop-up; answers True on OK with the accepted value.
    bool Ask(const TValueRequest& request, QString& value);

    QStringList m_Log;
    bool m_bAllowed[3] = {false, false, false};
};
