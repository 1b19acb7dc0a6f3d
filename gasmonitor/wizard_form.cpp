#include "gasmonitor/wizard_form.h"

#include "console/ui/modal_ui.h"
#include "gasmonitor/gasvale_hardware.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "scripting/basic_script_engine.h"
#include "scripting/script_errors.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickMs = 250;
constexpr double kMsPerDay = 86400000.0;

const QString kAbortedText = QStringLiteral(" *** Aborted by user ***");

// Message texts write a line break as the two characters backslash and r.
QString WithLineBreaks(const QString& text)
{
    QString s = text;
    return s.replace(QLatin1String("\\r"), QLatin1String("\n"));
}

} // namespace

// ============================================================== logic

TWizardFormLogic::TWizardFormLogic(TBasicScriptEngine* engine) : m_pWizardHandler(engine) {}

qint64 TWizardFormLogic::NowMs() const
{
    return platform::Clock().MonotonicMs();
}

int TWizardFormLogic::EngineEventToWaitFor() const
{
    return m_pWizardHandler ? m_pWizardHandler->GetEventToWaitFor() : 0;
}

bool TWizardFormLogic::EngineWaitsFor(int event) const
{
    return EngineEventToWaitFor() == event;
}

bool TWizardFormLogic::ScriptVariable(const QString& name, QString& value) const
{
    if (!m_pWizardHandler)
        return false;
    try {
        value = m_pWizardHandler->GetDataValue(m_pWizardHandler->GetData(name)).AsText();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TWizardFormLogic::Initialize()
{
    m_EventGotten = 0;
    ProgBarUnderUserCtrl = false;
    const int at = Caption.indexOf(QLatin1String(".wsc"));
    Title = at < 0 ? QString() : Caption.left(at);
    m_NextTickMs = NowMs() + kTickMs;
    Notify();
}

void TWizardFormLogic::SetMessage(const QString& text)
{
    WaitMessagePrinted = false;
    Message = WithLineBreaks(text);
    Notify();
}

void TWizardFormLogic::AddToMessage(const QString& text)
{
    WaitMessagePrinted = false;
    Message += WithLineBreaks(text);
    Notify();
}

void TWizardFormLogic::SetFontSize(double r)
{
    myRelativeFontSize = std::fabs(r - std::trunc(r));
    FontSizeSet = true;
    Notify();
}

int TWizardFormLogic::MessageFontPoints(int areaHeight, double fraction)
{
    return std::max(12, int(std::lround(areaHeight * fraction)));
}

void TWizardFormLogic::SetProgressBar(double percent)
{
    if (percent < 0 || percent > 100) {
        ProgBarUnderUserCtrl = false;
        ProgressVisible = false;
    } else {
        ProgBarUnderUserCtrl = true;
        ProgressVisible = true;
        ProgressPosition = int(std::lround(percent));
    }
    Notify();
}

void TWizardFormLogic::SetProgressBarVisible(bool visible)
{
    if (ProgBarUnderUserCtrl)
        return;
    const bool timedWait = myTimeOut > 0 && (m_State == wsWaitingForButton || m_State == wsWaitingForEvent);
    const bool timerWait = m_State == wsWaitingForTimer && myDeltaTime > 0;
    ProgressVisible = visible && (timedWait || timerWait);
    Notify();
}

void TWizardFormLogic::StartWait(TWizardState state, double days)
{
    m_State = state;
    myInitTimeMs = NowMs();
    myEndTimeMs = myInitTimeMs + qint64(std::llround(days * kMsPerDay));
}

void TWizardFormLogic::WaitForNextButton()
{
    TimeBeepMs = NowMs();
    StartWait(wsWaitingForButton, myTimeOut);
    QString msg;
    if (!ScriptVariable(QStringLiteral("WaitForButtonMsg"), msg))
        InstructionText.clear();
    else if (!msg.isEmpty())
        InstructionText = msg;
    Notify();
}

QString TWizardFormLogic::WaitForString(const QString& prompt, const QString& defaultText)
{
    TimeBeepMs = NowMs();
    StartWait(wsWaitingForButton, myTimeOut);
    TextEntryVisible = true;
    InstructionText = prompt;
    TextEntry = defaultText;
    Notify();
    return TextEntry;
}

void TWizardFormLogic::ShowBrowseButton(const QString& pattern)
{
    const QFileInfo info(pattern);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot);   // with its dot
    BrowseDefaultExt = ext.mid(1);
    const int slash = pattern.lastIndexOf(QLatin1Char('/'));
    BrowseInitialDir = slash < 0 ? QString() : pattern.left(slash + 1);
    if (!pattern.contains(QLatin1Char('*')))
        BrowseFileName = name;
    else
        BrowseFilter = ext + QStringLiteral(" files |*") + ext + QStringLiteral("|All files |*.*");
    BrowseVisible = true;
    Notify();
}

void TWizardFormLogic::ShowWaitMessage(const QString& variable)
{
    if (WaitMessagePrinted)
        return;
    QString msg;
    if (!ScriptVariable(variable, msg))
        InstructionText.clear();
    else if (!msg.isEmpty())
        InstructionText = msg;
    WaitMessagePrinted = true;
}

void TWizardFormLogic::WaitForTimer(quint32 seconds)
{
    myDeltaTime = seconds / 86400.0;
    StartWait(wsWaitingForTimer, myDeltaTime);
    ShowWaitMessage(QStringLiteral("WaitForTimerMsg"));
    Notify();
}

void TWizardFormLogic::WaitForEvent(int)
{
    TicksCount = 0;
    StartWait(wsWaitingForEvent, myTimeOut);
    ShowWaitMessage(QStringLiteral("WaitForEventMsg"));
    Notify();
}

int TWizardFormLogic::CheckForNextButton()
{
    if (ProcessMessages)
        ProcessMessages();
    Poll();
    if (m_State == wsAborting)
        return weAborted;
    if (OKButtonPressed) {
        OKButtonPressed = false;
        return weOK;
    }
    return 0;
}

int TWizardFormLogic::AddButton(const QString& label)
{
    if (UserButtonsCount >= kMaxUserButtons)
        return 0;
    TUserButton& b = Buttons[UserButtonsCount];
    b.Caption = label;
    b.Enabled = true;
    b.Visible = true;
    b.Tag = LastButtonHandle;
    ++UserButtonsCount;
    Notify();
    return LastButtonHandle++;
}

void TWizardFormLogic::LabelButton(int handle, const QString& label)
{
    for (int i = 0; i < UserButtonsCount; ++i) {
        if (Buttons[i].Tag == handle)
            Buttons[i].Caption = label;
    }
    Notify();
}

void TWizardFormLogic::DeleteButton(int handle)
{
    if (handle == -1) {
        for (int i = 0; i < UserButtonsCount; ++i) {
            Buttons[i].Enabled = false;
            Buttons[i].Visible = false;
        }
        LastButtonHandle -= UserButtonsCount;
        UserButtonsCount = 0;
        Notify();
        return;
    }
    int place = -1;
    for (int i = 0; i < UserButtonsCount && place < 0; ++i) {
        if (Buttons[i].Tag == handle)
            place = i;
    }
    if (place < 0)
        throw EWizScriptRunError(QStringLiteral("Unable to delete button: invalid handle %1").arg(handle));
    for (int i = place; i + 1 < UserButtonsCount; ++i) {
        Buttons[i].Tag = Buttons[i + 1].Tag;
        Buttons[i].Caption = Buttons[i + 1].Caption;
    }
    TUserButton& last = Buttons[UserButtonsCount - 1];
    last.Enabled = false;
    last.Visible = false;
    --UserButtonsCount;
    --LastButtonHandle;
    Notify();
}

void TWizardFormLogic::ResizeCheckList()
{
    CheckListRows = std::min(int(CheckBoxes.size()), kCheckBoxRows);
}

int TWizardFormLogic::AddCheckBox(const QString& caption)
{
    const int count = int(CheckBoxes.size());
    if (count >= kMaxCheckBoxes)
        throw EWizScriptRunError(QStringLiteral("Too many check boxes"));
    CheckBoxColumns = count >= kCheckBoxRows ? count / kCheckBoxRows + 1 : 1;
    CheckBoxes.push_back({caption, cbUnchecked});
    ResizeCheckList();
    Notify();
    return count;
}

void TWizardFormLogic::SetCheckBoxMode(int mode)
{
    CheckListEnabled = (mode & 1) != 0;
    m_CBEnableMultiple = (mode & 2) != 0;
    AllowGrayed = (mode & 4) != 0;
    Notify();
}

void TWizardFormLogic::DeleteCheckBox(int n)
{
    if (n == -1) {
        CheckBoxes.clear();
        CheckListRows = 0;
    } else if (n >= 0 && n < int(CheckBoxes.size())) {
        CheckBoxes.erase(CheckBoxes.begin() + n);
        ResizeCheckList();
    } else {
        return;
    }
    Notify();
}

int TWizardFormLogic::GetChecked(int n) const
{
    if (n == -1) {
        for (size_t i = 0; i < CheckBoxes.size(); ++i) {
            if (CheckBoxes[i].State == cbChecked)
                return int(i);
        }
        return -1;
    }
    if (n < 0 || n >= int(CheckBoxes.size()))
        throw EWizScriptRunError(QStringLiteral("Undefined Checkbox %1").arg(n));
    return CheckBoxes[size_t(n)].State;
}

void TWizardFormLogic::SetCheckBoxState(int n, TCheckBoxState state)
{
    if (n == -1) {
        for (TCheckBox& box : CheckBoxes)
            box.State = state;
    } else if (n < -1) {
        throw EWizScriptRunError(QStringLiteral("List index out of bounds (%1)").arg(n));
    } else if (n < int(CheckBoxes.size())) {
        CheckBoxes[size_t(n)].State = state;
    } else {
        return;
    }
    Notify();
}

void TWizardFormLogic::CheckBoxClicked(int n, TCheckBoxState state)
{
    if (n < 0 || n >= int(CheckBoxes.size()))
        return;
    CheckBoxes[size_t(n)].State = state;
    if (!m_CBEnableMultiple) {
        for (size_t i = 0; i < CheckBoxes.size(); ++i) {
            if (int(i) != n)
                CheckBoxes[i].State = cbUnchecked;
        }
    }
    Notify();
}

void TWizardFormLogic::Beep(double duration, int frequency)
{
    // A beep that fails must not stop the dialog's timer.
    try {
        if (THe3_Base* hw = gasvale::theHe3Hardware())
            hw->GPIB_Beep(duration, frequency);
    } catch (const std::exception&) {
    }
}

void TWizardFormLogic::SoundAlarm()
{
    Beep(2.0, 1000);
    SoundingAlarm = true;
}

void TWizardFormLogic::StopAlarm()
{
    SoundingAlarm = false;
}

void TWizardFormLogic::Stop()
{
    OKButtonPressed = false;
    ProgressVisible = false;
    m_State = wsIdle;
    SetProgressBarVisible(false);
    FBeepInterval = 0;
    Close();
}

void TWizardFormLogic::Close()
{
    m_bClosed = true;
    Notify();
}

int TWizardFormLogic::QueryEvent(int event)
{
    Poll();
    const int got = m_EventGotten;
    if (got == 0)
        return 0;
    const bool anyButton = event == weAnyButton && ((got >= weFirstButtonHandle && got < LastButtonHandle) || got == weOK);
    if (!(got == event || anyButton || got == weTimeOut || got == weAborted || event == weAnyEvent))
        return 0;
    m_EventGotten = 0;
    m_State = wsOperating;
    QString msg;
    InstructionText = ScriptVariable(QStringLiteral("WaitForEventMsg"), msg) ? msg : QStringLiteral("Please Wait");
    Notify();
    return got;
}

void TWizardFormLogic::EvolveTimer()
{
    const qint64 now = NowMs();
    TicksCount = (TicksCount + 1) % TicksPerSecond;
    if (m_State == wsWaitingForButton && FBeepInterval > 0 && now - TimeBeepMs > qint64(FBeepInterval) * 1000) {
        if (SoundingAlarm)
            Beep(2.0, 1000);
        else
            Beep(0.5, 500);
        TimeBeepMs = now;
    }
    switch (m_State) {
    case wsIdle:
        OKButtonPressed = false;
        OKIsDefault = true;
        break;
    case wsWaitingForTimer:
        if (now > myEndTimeMs)
            m_EventGotten = weTimerDone;
        else if (myDeltaTime > 0 && !ProgBarUnderUserCtrl)
            ProgressPosition = int(std::lround((now - myInitTimeMs) * 100.0 / (myDeltaTime * kMsPerDay)));
        break;
    case wsWaitingForButton:
        SetProgressBarVisible(false);
        if (myTimeOut >= 0 && now > myEndTimeMs)
            m_EventGotten = weTimeOut;
        break;
    case wsWaitingForEvent:
        if (TicksCount == 0) {
            if (myTimeOut >= 0 && now > myEndTimeMs) {
                m_EventGotten = weTimeOut;
            } else if (myTimeOut > 0) {
                ProgressPosition = int(std::lround((now - myInitTimeMs) * 100.0 / (myTimeOut * kMsPerDay)));
                SetProgressBarVisible(true);
            }
        }
        break;
    case wsAborting:
        m_EventGotten = weAborted;
        InstructionText = kAbortedText;
        break;
    case wsOperating: break;
    }
}

void TWizardFormLogic::Poll()
{
    if (m_bClosed || m_bTicking)
        return;
    const qint64 now = NowMs();
    if (m_NextTickMs < 0 || now + kTickMs < m_NextTickMs)   // first poll, or another clock was installed
        m_NextTickMs = now + kTickMs;
    if (now < m_NextTickMs)
        return;
    qint64 ticks = (now - m_NextTickMs) / kTickMs + 1;
    m_NextTickMs += ticks * kTickMs;
    ticks = std::min<qint64>(ticks, TicksPerSecond);
    m_bTicking = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{m_bTicking};
    for (qint64 i = 0; i < ticks; ++i)
        EvolveTimer();
    Notify();
}

void TWizardFormLogic::OKButtonClick()
{
    SoundingAlarm = false;
    if (m_State == wsAborting) {
        Notify();
        return;
    }
    TextEntryVisible = false;
    BrowseVisible = false;
    switch (m_State) {
    case wsWaitingForButton:
        if (EngineWaitsFor(weOK) || EngineWaitsFor(weAnyButton))
            m_EventGotten = weOK;
        break;
    case wsWaitingForTimer:
        if (ui::ModalUi().MessageDlg(QStringLiteral("Waiting for timer. Abort the wait and continue?"),
                                     ui::mtConfirmation, ui::mbYes | ui::mbNo) == ui::mrYes)
            m_EventGotten = weTimeOut;
        break;
    case wsOperating: OKButtonPressed = true; break;
    default: break;
    }
    Notify();
}

void TWizardFormLogic::UserButtonClick(int place)
{
    SoundingAlarm = false;
    if (place >= 0 && place < UserButtonsCount && m_State == wsWaitingForButton) {
        const int tag = Buttons[place].Tag;
        if (EngineWaitsFor(weAnyButton) || EngineWaitsFor(tag))
            m_EventGotten = tag;
    }
    Notify();
}

void TWizardFormLogic::AbortButtonClick()
{
    if (m_State == wsIdle)
        return;
    if (ui::ModalUi().MessageDlg(QStringLiteral("This will abort the current operation. Really Abort?"),
                                 ui::mtWarning, ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    m_State = wsAborting;
    m_EventGotten = weAborted;
    Notify();
}

bool TWizardFormLogic::CloseQuery()
{
    if (m_bClosed)
        return true;
    if (m_State != wsIdle) {
        if (ui::ModalUi().MessageDlg(QStringLiteral("This will abort the current operation. Really Abort?"),
                                     ui::mtWarning, ui::mbYes | ui::mbNo) != ui::mrYes)
            return false;
        m_EventGotten = weAborted;
        m_State = wsAborting;
        InstructionText = kAbortedText;
    }
    Close();
    return true;
}

// ============================================================== widget

TWizardForm::TWizardForm(TWizardFormLogic& logic, QWidget* parent) : QDialog(parent), m_logic(logic)
{
    setObjectName(QStringLiteral("WizardForm"));
    setWindowTitle(m_logic.Caption);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(514, 321);

    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(16);

    WizardTitle = new QLineEdit(this);
    WizardTitle->setObjectName(QStringLiteral("WizardTitle"));
    WizardTitle->setReadOnly(true);
    WizardTitle->setFrame(false);
    QFont titleFont = arial;
    titleFont.setBold(true);
    WizardTitle->setFont(titleFont);

    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setFrameShape(QFrame::NoFrame);
    CheckListBox1->setFlow(QListView::TopToBottom);
    CheckListBox1->setWrapping(true);
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setSpacing(0);
    CheckListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CheckListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CheckListBox1->setFixedHeight(0);

    MessageMemo = new QPlainTextEdit(this);
    MessageMemo->setObjectName(QStringLiteral("MessageMemo"));
    MessageMemo->setReadOnly(true);
    MessageMemo->setFrameShape(QFrame::NoFrame);
    MessageMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MessageMemo->setFont(arial);

    InstructionText = new QLabel(this);
    InstructionText->setObjectName(QStringLiteral("InstructionText"));
    InstructionText->setFont(arial);
    TextEntry = new QLineEdit(this);
    TextEntry->setObjectName(QStringLiteral("TextEntry"));
    TextEntry->hide();
    BrowseButton = new QPushButton(QStringLiteral("Browse"), this);
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    BrowseButton->setAutoDefault(false);
    BrowseButton->hide();

    AbortButton = new QPushButton(QStringLiteral("Abort"), this);
    AbortButton->setObjectName(QStringLiteral("AbortButton"));
    AbortButton->setAutoDefault(false);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->hide();
    Button1 = new QPushButton(this);
    Button2 = new QPushButton(this);
    Button3 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3->setObjectName(QStringLiteral("Button3"));
    m_ExtraButtons[0] = Button1;
    m_ExtraButtons[1] = Button2;
    m_ExtraButtons[2] = Button3;
    for (QPushButton* b : m_ExtraButtons) {
        b->setAutoDefault(false);
        b->hide();
    }
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);

    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(TextEntry, 1);
    entryRow->addWidget(BrowseButton);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(AbortButton);
    bottom->addWidget(ProgressBar, 1);
    bottom->addStretch(0);
    bottom->addWidget(Button3);
    bottom->addWidget(Button2);
    bottom->addWidget(Button1);
    bottom->addWidget(OKButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WizardTitle);
    layout->addWidget(CheckListBox1);
    layout->addWidget(MessageMemo, 1);
    layout->addWidget(InstructionText);
    layout->addLayout(entryRow);
    layout->addLayout(bottom);

    connect(OKButton, &QPushButton::clicked, this, [this] { m_logic.OKButtonClick(); });
    connect(AbortButton, &QPushButton::clicked, this, [this] { m_logic.AbortButtonClick(); });
    for (int i = 0; i < kMaxUserButtons; ++i)
        connect(m_ExtraButtons[i], &QPushButton::clicked, this, [this, i] { m_logic.UserButtonClick(i); });
    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
    connect(TextEntry, &QLineEdit::textChanged, this, [this](const QString& text) { m_logic.TextEntry = text; });
    connect(CheckListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { CheckItemChanged(item); });

    // The waits are timed on the process clock; the timer only looks at it.
    EvolveTimer = new QTimer(this);
    EvolveTimer->setInterval(250);
    connect(EvolveTimer, &QTimer::timeout, this, [this] { m_logic.Poll(); });
    EvolveTimer->start();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_logic.Changed = [this] { Refresh(); };
    Refresh();
}

TWizardForm::~TWizardForm()
{
    m_logic.Changed = nullptr;
}

void TWizardForm::Refresh()
{
    if (m_bRefreshing)
        return;
    m_bRefreshing = true;
    const TWizardFormLogic& l = m_logic;
    setWindowTitle(l.Caption);
    WizardTitle->setText(l.Title);
    if (MessageMemo->toPlainText() != l.Message) {
        MessageMemo->setPlainText(l.Message);
        MessageMemo->moveCursor(QTextCursor::End);
    }
    InstructionText->setText(l.InstructionText);
    TextEntry->setVisible(l.TextEntryVisible);
    if (TextEntry->text() != l.TextEntry)
        TextEntry->setText(l.TextEntry);
    BrowseButton->setVisible(l.BrowseVisible);
    ProgressBar->setVisible(l.ProgressVisible);
    ProgressBar->setValue(std::clamp(l.ProgressPosition, 0, 100));
    for (int i = 0; i < kMaxUserButtons; ++i) {
        m_ExtraButtons[i]->setText(l.Buttons[i].Caption);
        m_ExtraButtons[i]->setEnabled(l.Buttons[i].Enabled);
        m_ExtraButtons[i]->setVisible(l.Buttons[i].Visible);
    }
    OKButton->setDefault(l.OKIsDefault);

    // Check boxes: rebuilt when their number or captions changed, states always.
    const bool same = CheckListBox1->count() == int(l.CheckBoxes.size()) && [&] {
        for (int i = 0; i < CheckListBox1->count(); ++i) {
            if (CheckListBox1->item(i)->text() != l.CheckBoxes[size_t(i)].Caption)
                return false;
        }
        return true;
    }();
    if (!same) {
        CheckListBox1->clear();
        for (const auto& box : l.CheckBoxes)
            CheckListBox1->addItem(box.Caption);
    }
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        QListWidgetItem* item = CheckListBox1->item(i);
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        if (l.AllowGrayed)
            flags |= Qt::ItemIsUserTristate;
        item->setFlags(flags);
        const TCheckBoxState s = l.CheckBoxes[size_t(i)].State;
        item->setCheckState(s == cbChecked ? Qt::Checked : s == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
        item->setSizeHint(QSize(0, kCheckBoxItemHeight));
    }
    CheckListBox1->setEnabled(l.CheckListEnabled);
    // A little room beyond the rows, or the last row wraps into a column of its own.
    CheckListBox1->setFixedHeight(l.CheckListRows == 0 ? 0
                                                       : l.CheckListRows * kCheckBoxItemHeight
                                                             + 2 * CheckListBox1->frameWidth() + 4);
    CheckListBox1->setGridSize(
        QSize(std::max(1, CheckListBox1->viewport()->width() / std::max(1, l.CheckBoxColumns)), kCheckBoxItemHeight));
    ApplyFontSize();
    m_bRefreshing = false;
}

void TWizardForm::ApplyFontSize()
{
    if (!m_logic.FontSizeSet)
        return;
    QFont f = MessageMemo->font();
    f.setPointSize(TWizardFormLogic::MessageFontPoints(MessageMemo->height(), m_logic.myRelativeFontSize));
    MessageMemo->setFont(f);
}

void TWizardForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    Refresh();
}

void TWizardForm::CheckItemChanged(QListWidgetItem* item)
{
    if (m_bRefreshing)
        return;
    const Qt::CheckState s = item->checkState();
    m_logic.CheckBoxClicked(CheckListBox1->row(item), s == Qt::Checked            ? cbChecked
                                                      : s == Qt::PartiallyChecked ? cbGrayed
                                                                                  : cbUnchecked);
}

void TWizardForm::BrowseButtonClick()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(m_logic.BrowseDefaultExt);
    if (!m_logic.BrowseInitialDir.isEmpty())
        dialog.setDirectory(m_logic.BrowseInitialDir);
    if (!m_logic.BrowseFileName.isEmpty())
        dialog.selectFile(m_logic.BrowseFileName);
    if (!m_logic.BrowseFilter.isEmpty()) {
        // "Name |pattern|Name |pattern" as the file dialog's filter list.
        const QStringList parts = m_logic.BrowseFilter.split(QLatin1Char('|'));
        QStringList filters;
        for (int i = 0; i + 1 < parts.size(); i += 2)
            filters << parts[i].trimmed() + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
        dialog.setNameFilters(filters);
    }
    if (ui::ModalUi().ExecDialog(dialog) != ui::mrOk || dialog.selectedFiles().isEmpty())
        return;
    m_logic.TextEntry = dialog.selectedFiles().front();
    Refresh();
}

void TWizardForm::closeEvent(QCloseEvent* event)
{
    if (m_logic.Closed() || m_logic.CloseQuery()) {
        EvolveTimer->stop();
        event->accept();
    } else {
        event->ignore();
    }
}

void TWizardForm::reject()
{
    // Escape closes the dialog the way the title bar does.
    close();
}
