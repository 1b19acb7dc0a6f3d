/*
 * Holds the panel's decisions without widgets. Each handler reads or drives the pump and writes
 * the resulting texts, enables, focus and default button into View, which the window renders
 * afterwards. The host supplies the password check, messages, termination and queued status posts.
 * Timer1Timer refreshes the error display and posts a status message, and OnPumpStatusMsg then
 * reads the pump. Typed set points are parsed when a box is left and are sent only by OKClick,
 * after the password check.
 */
#include "pumppanel/pump_front_panel_logic.h"

#include "he3hardware/pump_controller_type.h"
#include "platform/errors.h"
#include "platform/number_text.h"

#include <algorithm>

namespace {

// Exactly these four states replace the status labels with the error label.
bool ShowsError(TPumpState state) {
    return state == PumpFailure || state == RS232Failure || state == BadResponse || state == NoResponse;
}

} // namespace

void TPumpFrontPanelLogic::Create(const TPumpFactory& makePump) {
    try {
        m_sPumpType = GetPumpControllerType();
        itsPump = makePump(m_sPumpType);
        // An RS232Failure right after construction is reported but does not stop the start. Init
        // still runs, and any exception from here on is caught below.
        if (itsPump->GetState() == RS232Failure)
            m_host.ShowMessage(QStringLiteral("Turbex.dll could not be loaded."));
        itsPump->Init(0);
        View.SetSpeedEditBox = QString::number(itsPump->GetRegSpeed());
        SetSpeedModified = false;
        const TPumpState state = itsPump->GetState();
        if (state == PumpStopped) {
            View.StartEnabled = true;
            View.DefaultButton = pbStart;
            View.StopEnabled = false;
        } else if (state == PumpNormalOperation) {
            View.StartEnabled = false;
            View.StopEnabled = true;
            View.DefaultButton = pbStop;
        }
    } catch (const std::exception& e) {
        View.OKEnabled = false;
        View.StartEnabled = false;
        View.StopEnabled = false;
        const auto* own = dynamic_cast<const Exception*>(&e);
        m_host.ShowMessage(own ? own->Message() : QString::fromUtf8(e.what()));
        m_host.Terminate();
    }
}

void TPumpFrontPanelLogic::Timer1Timer() {
    if (!itsPump)
        return;
    const TPumpState state = itsPump->GetState();
    UpdateStatusDisplay();
    // No status is posted while the pump does not answer or the serial link has failed, so the
    // last readings stay on screen.
    if (state != NoResponse && state != RS232Failure)
        m_host.PostPumpStatus();
}

void TPumpFrontPanelLogic::UpdateStatusDisplay() {
    if (!itsPump)
        return;
    const TPumpState state = itsPump->GetState();
    if (ShowsError(state)) {
        View.StatusLabelsVisible = false;
        View.ErrorLabelVisible = true;
        View.ErrorLabel = PumpStatusText(state);
    } else {
        View.StatusLabelsVisible = true;
        View.ErrorLabelVisible = false;
    }
}

void TPumpFrontPanelLogic::OnPumpStatusMsg() {
    if (!itsPump || m_host.PopUpShowing())
        return;
    const TPumpState state = itsPump->GetState();
    if (state != PumpStopped) {
        const std::int32_t speed = itsPump->GetSpeed();
        View.SpeedLabel = QString::number(speed) + QStringLiteral(" kRPM");
        // A speed of 90 with a maximum of 75 fills the whole gauge, and a negative speed shows it
        // empty.
        View.GaugeProgress = std::clamp(speed, 0, View.GaugeMaximum);
    } else {
        itsPump->GetSpeed(); // keeps the reading fresh
        View.SpeedLabel = QStringLiteral("0 kRPM");
        View.GaugeProgress = 0;
    }
    View.TempEditBox = QString::number(itsPump->GetTemperature());
    UpdateStatusDisplay();
    // After a pump failure, both Start and Stop are enabled, with Stop focused and default.
    if (state == PumpFailure) {
        View.StartEnabled = true;
        View.StopEnabled = true;
        View.FocusButton = pbStop;
        View.DefaultButton = pbStop;
    }
    View.Label5 = PumpStatusText(state);
    if (DetailsEnabled) {
        const std::int32_t current = itsPump->GetCurrent();
        // Power is current times voltage divided by 1000; for example, 500 and 24 give 12.
        View.PowerEditBox = platform::FormatGeneral(current * double(itsPump->GetVoltage()) / 1000.0);
        View.CurrentEditBox = QString::number(current);
    }
}

void TPumpFrontPanelLogic::OnPumpOpParamMsg() {
    if (!itsPump || m_host.PopUpShowing())
        return;
    const std::int32_t regSpeed = itsPump->GetRegSpeed();
    View.GaugeMaximum = std::max(regSpeed, 1);
    // A box the operator is editing is not overwritten, and its modified flag stays set.
    if (!SetSpeedHasFocus) {
        View.SetSpeedEditBox = QString::number(regSpeed);
        SetSpeedModified = false;
    }
    if (DetailsEnabled && !RegCurrHasFocus) {
        // The box shows ten times the pump's regulated-current reading; for example, 25 shows as
        // 250.
        View.RegCurrEditBox = QString::number(itsPump->GetRegCurrent() * 10);
        RegCurrModified = false;
    }
}

void TPumpFrontPanelLogic::StartButtonClick() {
    if (!itsPump || !m_host.CheckPumpPassword())
        return;
    itsPump->StartPump();
    UpdateStatusDisplay();
    // Only states that compare at or below PumpTuning switch the buttons; any later state leaves
    // them as they were.
    if (itsPump->GetState() <= PumpTuning) {
        View.StartEnabled = false;
        View.StopEnabled = true;
        View.FocusButton = pbStop;
        View.DefaultButton = pbStop;
    }
}

void TPumpFrontPanelLogic::StopButtonClick() {
    if (!itsPump || !m_host.CheckPumpPassword())
        return;
    itsPump->StopPump();
    UpdateStatusDisplay();
    if (itsPump->GetState() <= PumpTuning) {
        View.StartEnabled = true;
        View.FocusButton = pbStart;
        View.DefaultButton = pbStart;
        View.StopEnabled = false;
    }
}

void TPumpFrontPanelLogic::OKClick() {
    if (!itsPump)
        return;
    // The boxes are parsed first, as if focus had left them, so text still being edited is taken.
    SetSpeedEditBoxExit();
    if (DetailsEnabled)
        RegCurrEditBoxExit();
    View.DefaultButton = itsPump->GetState() != PumpStopped ? pbStop : pbStart;
    try {
        // A set point is sent only when its box was typed in since the last send or refresh from
        // the pump.
        if (m_host.CheckPumpPassword() && SetSpeedModified) {
            itsPump->SetSpeed(NewSetSpeedValue);
            View.SetSpeedEditBox = QString::number(NewSetSpeedValue);
            SetSpeedModified = false;
            NewSetSpeedValue = itsPump->GetRegSpeed();
        }
        if (m_host.CheckPumpPassword() && RegCurrModified) {
            itsPump->SetCurrent(NewCurrValue);
            View.RegCurrEditBox = QString::number(NewCurrValue);
            RegCurrModified = false;
            NewCurrValue = itsPump->GetRegCurrent();
        }
        UpdateStatusDisplay();
    } catch (...) {
        // A set point the pump did not take shows in its next readings.
    }
}

void TPumpFrontPanelLogic::DetailsClick() { DetailsEnabled = !DetailsEnabled; }

void TPumpFrontPanelLogic::SetSpeedEditBoxChange(const QString& text) {
    View.SetSpeedEditBox = text;
    // Typing marks the box as modified and focused, which keeps pump refreshes from overwriting
    // it, and makes OK the default button.
    SetSpeedModified = true;
    SetSpeedHasFocus = true;
    View.DefaultButton = pbOK;
}

void TPumpFrontPanelLogic::RegCurrEditBoxChange(const QString& text) {
    View.RegCurrEditBox = text;
    RegCurrModified = true;
    RegCurrHasFocus = true;
    View.DefaultButton = pbOK;
}

// Only a box the operator changed is read: the current box shows "---"
// until the pump's set point is known, which is no number.
void TPumpFrontPanelLogic::SetSpeedEditBoxExit() {
    SetSpeedHasFocus = false;
    if (SetSpeedModified)
        NewSetSpeedValue = platform::ParseInt(View.SetSpeedEditBox);
}

void TPumpFrontPanelLogic::RegCurrEditBoxExit() {
    RegCurrHasFocus = false;
    if (RegCurrModified)
        NewCurrValue = platform::ParseInt(View.RegCurrEditBox);
}

void TPumpFrontPanelLogic::SoftStartCheckBoxClick(bool checked) {
    if (itsPump && m_host.CheckPumpPassword())
        itsPump->WriteSoftStart(checked);
}

// Only asks for the password; nothing is done with the answer.
void TPumpFrontPanelLogic::DeadTimeCheckBoxClick() { m_host.CheckPumpPassword(); }
