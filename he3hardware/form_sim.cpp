#include "he3hardware/form_sim.h"

#include "platform/process_wide.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

QLineEdit* ReadOnlyBox(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setReadOnly(true);
    QFont font = box->font();
    font.setBold(true);
    box->setFont(font);
    return box;
}

QCheckBox* ShowOnlyCheck(const QString& caption, QWidget* parent) {
    auto* check = new QCheckBox(caption, parent);
    // Only the model ticks these.
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    check->setFocusPolicy(Qt::NoFocus);
    return check;
}

// Not owning: a window left at program end is not freed after the application object.
// A window, so Qt's guard keeps it rather than a ProcessWide slot; its free
// is enrolled with the other process-wide objects all the same.
QPointer<TFormSim>& FormSimSlot() {
    static QPointer<TFormSim> form;
    [[maybe_unused]] static const int enrolment = platform::detail::EnrollProcessWide([] { FreeFormSim(); });
    return form;
}

} // namespace

TFormSim::TFormSim(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Cryostan Simulator Values"));
    auto* grid = new QGridLayout(this);
    auto row = [&](int r, int c, const char* caption, QLineEdit*& box) {
        box = ReadOnlyBox(this);
        grid->addWidget(new QLabel(QString::fromLatin1(caption), this), r, c);
        grid->addWidget(box, r, c + 1);
    };
    row(0, 0, "User Setpoint:", Edit_UserSetpoint);
    row(1, 0, "System Setpoint:", Edit_SystemSetpoint);
    row(2, 0, "System Temp:", Edit_SystemTemp);
    row(3, 0, "Temp Status:", Edit_SystemStatus);
    checkboxHe3PID = ShowOnlyCheck(QStringLiteral("He3 PID Enabled"), this);
    grid->addWidget(checkboxHe3PID, 4, 0, 1, 2);
    row(5, 0, "He3 Setpoint:", Edit_He3Setpoint);
    row(6, 0, "He3 Temp:", Edit_He3Temp);
    row(7, 0, "He3 Status:", Edit_He3Status);

    row(0, 2, "Pump State:", Edit_PumpState);
    row(1, 2, "Speed Setting:", Edit_PumpSpeedSetting);
    row(2, 2, "Pump Speed:", Edit_PumpSpeed);
    checkboxSupply = ShowOnlyCheck(QStringLiteral("Supply"), this);
    checkboxBypass = ShowOnlyCheck(QStringLiteral("Bypass"), this);
    grid->addWidget(checkboxSupply, 3, 2, 1, 2);
    grid->addWidget(checkboxBypass, 4, 2, 1, 2);
    row(5, 2, "Chember:", editChamber);

    resize(368, 220);
}

void TFormSim::Observe(THe3_Sim& sim) {
    QPointer<TFormSim> self(this);
    sim.SetDisplayObserver([self](const TSimDisplay& display) {
        if (self)
            self->ShowValues(display);
    });
    ShowValues(sim.Display());
}

void TFormSim::ShowValues(const TSimDisplay& d) {
    Edit_UserSetpoint->setText(d.UserSetpoint);
    Edit_SystemSetpoint->setText(d.SystemSetpoint);
    Edit_SystemTemp->setText(d.SystemTemp);
    Edit_SystemStatus->setText(d.SystemStatus);
    checkboxHe3PID->setChecked(d.He3PIDChecked);
    Edit_He3Setpoint->setText(d.He3Setpoint);
    Edit_He3Temp->setText(d.He3Temp);
    Edit_He3Status->setText(d.He3Status);
    Edit_PumpState->setText(d.PumpState);
    Edit_PumpSpeedSetting->setText(d.PumpSpeedSetting);
    Edit_PumpSpeed->setText(d.PumpSpeed);
    checkboxSupply->setChecked(d.SupplyChecked);
    checkboxBypass->setChecked(d.BypassChecked);
    editChamber->setText(d.Chamber);
    Edit_SystemSetpoint->setEnabled(d.SystemBoxesEnabled);
    Edit_SystemTemp->setEnabled(d.SystemBoxesEnabled);
    Edit_He3Setpoint->setEnabled(d.He3BoxesEnabled);
    Edit_He3Temp->setEnabled(d.He3BoxesEnabled);
}

TFormSim* FormSim() { return FormSimSlot().data(); }

TFormSim* CreateFormSim(THe3_Sim& sim, bool bShow) {
    FreeFormSim();
    auto* form = new TFormSim();
    FormSimSlot() = form;
    form->Observe(sim);
    if (bShow)
        form->show();
    return form;
}

void FreeFormSim() {
    delete FormSimSlot().data();
    FormSimSlot() = nullptr;
}
