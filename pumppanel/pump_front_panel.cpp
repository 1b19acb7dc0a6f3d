/*
 * Builds the front panel's widgets at fixed positions and routes the buttons, check box, edit-box
 * typing and focus changes through Handle into TPumpFrontPanelLogic. After each handled event,
 * Render copies the logic's View into the widgets. The panel is also the logic's host: it asks for
 * and remembers the password, shows messages, ends the application and posts status messages to
 * itself. A 100 ms timer drives polling, and status posts come back through WndProc as queued
 * calls, so each one is handled after the current event finishes.
 */
#include "pumppanel/pump_front_panel.h"

#include "he3hardware/pump_v70.h"
#include "he3hardware/pump_v81.h"
#include "platform/process_wide.h"
#include "pumppanel/pie_gauge.h"
#include "pumppanel/pump_password.h"
#include "widgets/application.h"
#include "widgets/modal_ui.h"
#include "widgets/popup_edit_box.h"
#include "widgets/window_caption.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace {

// Once accepted, the password is not asked again until the program ends.
std::atomic<bool>& PasswordAccepted() {
    // The flag is allocated once and never freed, so it outlives static destruction. Its first use
    // also enrolls a reset with the process-wide objects that sets it back to false.
    static std::atomic<bool>* accepted = [] {
        platform::detail::EnrollProcessWide([] { ResetPumpPasswordAccepted(); });
        return new std::atomic<bool>(false);
    }();
    return *accepted;
}

// Any type other than exactly "V70", including an empty one, gives the V81 driver.
std::unique_ptr<TPump> MakePump(const QString& pumpType) {
    if (pumpType == QLatin1String("V70"))
        return std::make_unique<TPumpV70>();
    return std::make_unique<TPumpV81>();
}

// Sets the fixed geometry and returns the same pointer, so creation, placement and assignment fit
// in one expression.
template <typename W>
W* Place(W* widget, int x, int y, int w, int h) {
    widget->setGeometry(x, y, w, h);
    return widget;
}

} // namespace

bool PumpPasswordAccepted() { return PasswordAccepted(); }
void ResetPumpPasswordAccepted() { PasswordAccepted() = false; }

// The order matters: FormCreate measures widgets that BuildControls made, and Render needs both
// the widgets and the state that Create leaves in View. A null factory falls back to MakePump.
TPumpFrontPanel::TPumpFrontPanel(TPumpFrontPanelLogic::TPumpFactory makePump, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    BuildControls();
    FormCreate();
    m_logic.Create(makePump ? makePump : TPumpFrontPanelLogic::TPumpFactory(&MakePump));
    Render();
    // This interval replaces the 2500 ms set while building the controls, so the pump is polled
    // ten times a second.
    Timer1->setInterval(100);
    Timer1->start();
}

TPumpFrontPanel::~TPumpFrontPanel() = default;

void TPumpFrontPanel::BuildControls() {
    setWindowTitle(QStringLiteral("Spinbench 2.0"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // The size is fixed; FormCreate and DetailsClick later change only the width.
    setFixedSize(362, 213);

    GroupBox5 = Place(new QGroupBox(QStringLiteral("Main Controls"), this), 5, 3, 165, 202);
    Label4 = Place(new QLabel(QStringLiteral("Status:"), GroupBox5), 10, 20, 40, 16);
    Label5 = Place(new QLabel(QStringLiteral("---"), GroupBox5), 52, 20, 105, 16);
    Label1 = Place(new QLabel(QStringLiteral("Set Speed (kRPM)"), GroupBox5), 10, 44, 140, 16);
    SetSpeedEditBox = Place(new QLineEdit(QStringLiteral("0"), GroupBox5), 10, 62, 80, 22);
    OK = Place(new QPushButton(QStringLiteral("OK"), GroupBox5), 98, 61, 56, 24);
    Label2 = Place(new QLabel(QStringLiteral("Speed"), GroupBox5), 10, 92, 60, 16);
    FreqGauge = Place(new TPieGauge(GroupBox5), 10, 108, 60, 60);
    FreqGauge->SetForeColor(Qt::red);
    FreqGauge->SetMaxValue(75);
    FreqGauge->SetProgress(0);
    FreqGauge->setToolTip(QStringLiteral("Frequency"));
    SpeedLabel = Place(new QLabel(QStringLiteral("---"), GroupBox5), 74, 130, 84, 16);
    SpeedLabel->setAlignment(Qt::AlignCenter);
    // ErrorLabel lies over the status labels' row. Render shows one or the other, following the
    // flags the logic keeps opposite.
    ErrorLabel = Place(new QLabel(QStringLiteral("ErrorLabel"), GroupBox5), 6, 15, 153, 26);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setAutoFillBackground(true);
    ErrorLabel->setStyleSheet(QStringLiteral("QLabel { background-color: red; color: white; }"));
    QFont errorFont(QStringLiteral("Arial"), 10);
    errorFont.setBold(true);
    ErrorLabel->setFont(errorFont);
    ErrorLabel->hide();
    StartButton = Place(new QPushButton(QStringLiteral("Start"), GroupBox5), 8, 172, 48, 24);
    StopButton = Place(new QPushButton(QStringLiteral("Stop"), GroupBox5), 59, 172, 48, 24);
    Details = Place(new QPushButton(QStringLiteral("Details"), GroupBox5), 110, 172, 48, 24);
    OK->setDefault(true);

    // Labels wide enough for "Reg.Current (mA)" in the default font, with a gap
    // before the edit boxes.
    GroupBox1 = Place(new QGroupBox(QStringLiteral("Turbo Pump Current"), this), 184, 2, 169, 81);
    Label7 = Place(new QLabel(QStringLiteral("Reg.Current (mA)"), GroupBox1), 8, 22, 100, 16);
    RegCurrEditBox = Place(new QLineEdit(QStringLiteral("---"), GroupBox1), 110, 19, 52, 22);
    Label8 = Place(new QLabel(QStringLiteral("Current (mA)"), GroupBox1), 8, 52, 100, 16);
    CurrentEditBox = Place(new QLineEdit(QStringLiteral("---"), GroupBox1), 110, 49, 52, 22);
    CurrentEditBox->setReadOnly(true);

    GroupBox3 = Place(new QGroupBox(QStringLiteral("Pump Power"), this), 181, 90, 172, 111);
    SoftStartCheckBox = Place(new QCheckBox(QStringLiteral("Soft Start Enabled"), GroupBox3), 8, 20, 150, 18);
    Label6 = Place(new QLabel(QStringLiteral("Power (W)"), GroupBox3), 8, 52, 100, 16);
    PowerEditBox = Place(new QLineEdit(QStringLiteral("---"), GroupBox3), 110, 49, 54, 22);
    PowerEditBox->setReadOnly(true);
    Label3 = Place(new QLabel(QStringLiteral("Temperature (C)"), GroupBox3), 8, 82, 100, 16);
    TempEditBox = Place(new QLineEdit(QStringLiteral("---"), GroupBox3), 110, 79, 54, 22);
    TempEditBox->setReadOnly(true);

    Timer1 = new QTimer(this);
    Timer1->setInterval(2500);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // Every click runs through Handle, so an exception goes to the error box and the widgets are
    // rendered again from View afterwards.
    connect(StartButton, &QPushButton::clicked, this, [this] { Handle([this] { m_logic.StartButtonClick(); }); });
    connect(StopButton, &QPushButton::clicked, this, [this] { Handle([this] { m_logic.StopButtonClick(); }); });
    connect(OK, &QPushButton::clicked, this, [this] { Handle([this] { m_logic.OKClick(); }); });
    connect(Details, &QPushButton::clicked, this, [this] { Handle([this] { DetailsClick(); }); });
    connect(SoftStartCheckBox, &QCheckBox::clicked, this,
            [this](bool checked) { Handle([this, checked] { m_logic.SoftStartCheckBoxClick(checked); }); });
    // Only the operator's typing counts as a change of a box.
    connect(SetSpeedEditBox, &QLineEdit::textEdited, this,
            [this](const QString& text) { Handle([this, text] { m_logic.SetSpeedEditBoxChange(text); }); });
    connect(RegCurrEditBox, &QLineEdit::textEdited, this,
            [this](const QString& text) { Handle([this, text] { m_logic.RegCurrEditBoxChange(text); }); });
    // Focus changes of both set-point boxes reach eventFilter, which tells the logic when editing
    // of a box starts and ends.
    SetSpeedEditBox->installEventFilter(this);
    RegCurrEditBox->installEventFilter(this);
}

void TPumpFrontPanel::FormCreate() {
    // Narrow as the main controls, yet wide enough for the caption in the title bar.
    m_narrowWidth = std::max(GroupBox5->x() + GroupBox5->width() + 12, ui::CaptionFitWidth(windowTitle()));
    setFixedWidth(m_narrowWidth);
    ShowDetailGroups(false);
}

bool TPumpFrontPanel::eventFilter(QObject* watched, QEvent* event) {
    // Only focus-in and focus-out of the two set-point boxes go to the logic. The event itself is
    // then left to the base class's filter.
    const bool in = event->type() == QEvent::FocusIn;
    const bool out = event->type() == QEvent::FocusOut;
    if (in || out) {
        if (watched == SetSpeedEditBox)
            Handle([this, in] { in ? m_logic.SetSpeedEditBoxEnter() : m_logic.SetSpeedEditBoxExit(); });
        else if (watched == RegCurrEditBox)
            Handle([this, in] { in ? m_logic.RegCurrEditBoxEnter() : m_logic.RegCurrEditBoxExit(); });
    }
    return QWidget::eventFilter(watched, event);
}

void TPumpFrontPanel::Handle(const std::function<void()>& handler) {
    // GuardedDispatch gets a callable that returns true. Render runs after it in either case, so
    // View changes made before an exception still show.
    ui::GuardedDispatch([&] {
        handler();
        return true;
    });
    Render();
}

void TPumpFrontPanel::Timer1Timer() {
    Handle([this] { m_logic.Timer1Timer(); });
}

// wParam and lParam are ignored. Any message other than the two pump messages answers 0 and has no
// effect.
qint64 TPumpFrontPanel::WndProc(quint32 msg, qint64, qint64) {
    if (msg == WM_PUMP_STATUS)
        Handle([this] { m_logic.OnPumpStatusMsg(); });
    else if (msg == WM_PUMP_OPPARAM)
        Handle([this] { m_logic.OnPumpOpParamMsg(); });
    return 0;
}

void TPumpFrontPanel::DetailsClick() {
    m_logic.DetailsClick();
    // The window is hidden while its width changes and shown again only if it was visible, so a
    // panel not yet shown stays hidden.
    const bool visible = isVisible();
    hide();
    // The wide form ends 12 pixels past GroupBox1: 184 + 169 + 12 = 365.
    setFixedWidth(m_logic.IsDetailsEnabled() ? GroupBox1->x() + GroupBox1->width() + 12 : m_narrowWidth);
    ShowDetailGroups(m_logic.IsDetailsEnabled());
    if (visible)
        show();
}

// The narrow window may be wider than the main controls (for its caption):
// the detail groups beside them must not show a slice there.
void TPumpFrontPanel::ShowDetailGroups(bool show) {
    GroupBox1->setVisible(show);
    GroupBox3->setVisible(show);
}

void TPumpFrontPanel::Render() {
    // This is a reference, not a copy, so clearing FocusButton below changes the logic's View
    // itself.
    TPumpPanelView& v = m_logic.View;
    Label4->setVisible(v.StatusLabelsVisible);
    Label5->setVisible(v.StatusLabelsVisible);
    Label5->setText(v.Label5);
    ErrorLabel->setVisible(v.ErrorLabelVisible);
    ErrorLabel->setText(v.ErrorLabel);
    SpeedLabel->setText(v.SpeedLabel);
    FreqGauge->SetMaxValue(v.GaugeMaximum);
    FreqGauge->SetProgress(v.GaugeProgress);
    // Setting a box's own text again would move the operator's cursor.
    const auto show = [](QLineEdit* box, const QString& text) {
        if (box->text() != text)
            box->setText(text);
    };
    show(SetSpeedEditBox, v.SetSpeedEditBox);
    show(RegCurrEditBox, v.RegCurrEditBox);
    show(CurrentEditBox, v.CurrentEditBox);
    show(PowerEditBox, v.PowerEditBox);
    show(TempEditBox, v.TempEditBox);
    OK->setEnabled(v.OKEnabled);
    StartButton->setEnabled(v.StartEnabled);
    StopButton->setEnabled(v.StopEnabled);
    // At most one of the three buttons becomes the default, the one DefaultButton names.
    OK->setDefault(v.DefaultButton == pbOK);
    StartButton->setDefault(v.DefaultButton == pbStart);
    StopButton->setDefault(v.DefaultButton == pbStop);
    if (v.FocusButton == pbStart)
        StartButton->setFocus();
    else if (v.FocusButton == pbStop)
        StopButton->setFocus();
    // Focus is a one-shot request; clearing it keeps later renders, such as every timer tick, from
    // pulling focus back to the button.
    v.FocusButton = pbNone;
}

bool TPumpFrontPanel::CheckPumpPassword() {
    // The pop-up is made on demand and deleted at the end of every call, so PopUpShowing is true
    // only while ShowModal runs.
    if (!m_popUp)
        m_popUp = new TPopUpEditBox(this);
    // Once the password has been accepted in this run, the call returns true without asking.
    if (!PasswordAccepted()) {
        m_popUp->SetLimits(kPumpPasswordMinLength, kPumpPasswordMaxLength);
        m_popUp->SetMasked(true);
        m_popUp->SetValue(QString());
        m_popUp->SetTitle(QStringLiteral("He3 Turbo Pump Password"));
        m_popUp->SetQuestion(QStringLiteral("Please enter the password"));
        m_popUp->SetNumeric(ntText);
        // A cancelled box, a refused password and an invalid stored setting all leave the flag
        // false. Only the invalid setting shows a message.
        if (m_popUp->ShowModal() == ui::mrOk) {
            switch (VerifyPumpPassword(m_popUp->Value())) {
            case TPasswordCheck::Accepted: PasswordAccepted() = true; break;
            case TPasswordCheck::SettingInvalid:
                ShowMessage(QStringLiteral("The stored turbo pump password is not valid. "
                                           "Set a new one with spinbench --set-password."));
                break;
            case TPasswordCheck::Refused: break;
            }
        }
    }
    delete m_popUp;
    m_popUp = nullptr;
    return PasswordAccepted();
}

bool TPumpFrontPanel::PopUpShowing() const { return m_popUp && m_popUp->isVisible(); }

void TPumpFrontPanel::ShowMessage(const QString& text) { ui::ShowMessage(text); }

void TPumpFrontPanel::Terminate() { ui::ApplicationTerminate(); }

// The queued call runs on a later pass of the event loop, after the current timer handler and its
// Render. If the panel is gone by then, the QPointer is null and nothing happens.
void TPumpFrontPanel::PostPumpStatus() {
    QPointer<TPumpFrontPanel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->WndProc(WM_PUMP_STATUS, 0, 0);
        },
        Qt::QueuedConnection);
}
