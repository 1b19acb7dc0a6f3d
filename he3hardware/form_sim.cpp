#include "he3hardware/form_sim.h"

#include "he3hardware/pump_state.h"
#include "hostlink/kyro_types.h"
#include "platform/process_wide.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

QLineEdit* ReadOnlyBox(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setReadOnly(true);
    QFont font = box->font();
    font.setBold(true);
    box->setFont(font);
    return box;
}

// Room for the widest text a box shows (a pump state, a temperature status,
// a chamber state) in its bold font: a line edit whose text is wider scrolls
// to the text's end, and the operator reads "re Hi-Vac". Measured as the line
// edit lays its text out: the text, its bearings, the edit's margins and frame.
int WidestTextWidth(const QLineEdit* box) {
    QStringList texts{QStringLiteral("Pre Hi-Vac")};
    for (int state = 0; state < kPumpStateCount; ++state)
        texts << PumpStatusText(state);
    for (int status = 0; status < 16; ++status)
        texts << TemperatureStatusStr(status);
    const QFontMetrics fm(box->font());
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, fm.horizontalAdvance(text));
    constexpr int kEditMargins = 2 * 2;
    widest += 1 + std::max(0, -fm.minLeftBearing()) + std::max(0, -fm.minRightBearing()) + kEditMargins;
    QStyleOptionFrame frame;
    frame.initFrom(box);
    frame.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box);
    return box->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(widest, fm.height()), box).width();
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

    const int boxWidth = WidestTextWidth(editChamber);
    for (QLineEdit* box : findChildren<QLineEdit*>())
        box->setMinimumWidth(boxWidth);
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
