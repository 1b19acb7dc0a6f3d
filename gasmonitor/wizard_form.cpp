/*
 * A non-modal Qt dialog that mirrors a TWizardFormLogic object. The constructor builds the
 * widgets, wires their signals to the logic's handlers and installs Refresh as the logic's Changed
 * callback, which the destructor clears again. Refresh copies the logic's fields into the widgets
 * under a re-entry guard, so signals raised by its own updates are not fed back into the logic.
 * User input flows the other way, writing typed text, check states and a browsed file name into
 * the logic. A 250 ms timer calls the logic's Poll until a close is accepted through the logic's
 * Closed or CloseQuery.
 */
#include "gasmonitor/wizard_form.h"

#include "widgets/modal_ui.h"

#include <QCloseEvent>
#include <QFileDialog>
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

TWizardForm::TWizardForm(TWizardFormLogic& logic, QWidget* parent) : QDialog(parent), m_logic(logic) {
    setObjectName(QStringLiteral("WizardForm"));
    setWindowTitle(m_logic.Caption);
    setModal(false);
    // Once a close is accepted the form deletes itself, and the destructor then detaches Changed
    // so the logic no longer calls into a freed form.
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
    // Height 0 keeps the check list out of sight until Refresh sizes it from CheckListRows.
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
    // The user buttons are held by index so that index i maps to l.Buttons[i] in Refresh and to
    // UserButtonClick(i) here.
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
    // Typing writes straight into the logic without a Refresh; Refresh sets the widget text only
    // when it differs, so the cursor does not jump while typing.
    connect(TextEntry, &QLineEdit::textChanged, this, [this](const QString& text) { m_logic.TextEntry = text; });
    connect(CheckListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { CheckItemChanged(item); });

    // The waits are timed on the process clock; the timer only looks at it.
    EvolveTimer = new QTimer(this);
    EvolveTimer->setInterval(250);
    connect(EvolveTimer, &QTimer::timeout, this, [this] { m_logic.Poll(); });
    EvolveTimer->start();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The callback is installed only after every widget exists, so a logic change cannot reach a
    // half-built form; the first Refresh then shows the initial state.
    m_logic.Changed = [this] { Refresh(); };
    Refresh();
}

TWizardForm::~TWizardForm() { m_logic.Changed = nullptr; }

void TWizardForm::Refresh() {
    // Setting widgets emits itemChanged, textChanged and resize signals; without this guard those
    // could re-enter Refresh or report Refresh's own changes back to the logic.
    if (m_bRefreshing)
        return;
    m_bRefreshing = true;
    const TWizardFormLogic& l = m_logic;
    setWindowTitle(l.Caption);
    WizardTitle->setText(l.Title);
    ShowMessage();
    InstructionText->setText(l.InstructionText);
    TextEntry->setVisible(l.TextEntryVisible);
    if (TextEntry->text() != l.TextEntry)
        TextEntry->setText(l.TextEntry);
    BrowseButton->setVisible(l.BrowseVisible);
    ProgressBar->setVisible(l.ProgressVisible);
    // Positions outside 0..100 are clamped, so 130 shows as 100 and -5 as 0.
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
        // Flags are set on every pass because AllowGrayed can change while the captions stay the
        // same.
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        if (l.AllowGrayed)
            flags |= Qt::ItemIsUserTristate;
        item->setFlags(flags);
        const TCheckBoxState s = l.CheckBoxes[size_t(i)].State;
        // Check states are written on every pass, even when the items were not rebuilt.
        item->setCheckState(s == cbChecked ? Qt::Checked : s == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
        item->setSizeHint(QSize(0, kCheckBoxItemHeight));
    }
    CheckListBox1->setEnabled(l.CheckListEnabled);
    // A little room beyond the rows, or the last row wraps into a column of its own.
    CheckListBox1->setFixedHeight(
        l.CheckListRows == 0 ? 0 : l.CheckListRows * kCheckBoxItemHeight + 2 * CheckListBox1->frameWidth() + 4);
    // Each grid cell gets the viewport width divided by CheckBoxColumns, with both guarded against
    // zero; a 500-pixel viewport with 3 columns gives cells 166 wide, and the top-to-bottom
    // wrapping flow fills one column up to the fixed height before starting the next.
    CheckListBox1->setGridSize(
        QSize(std::max(1, CheckListBox1->viewport()->width() / std::max(1, l.CheckBoxColumns)), kCheckBoxItemHeight));
    ApplyFontSize();
    m_bRefreshing = false;
}

// A script adds to the message line by line, often thousands of lines: the
// memo takes only the added text, since setting the whole text again for
// each line makes a long run quadratic.
void TWizardForm::ShowMessage() {
    const QString& message = m_logic.Message;
    const qsizetype shown = m_iShownMessageLength;
    // A changed MessageSetCount means the message was set anew rather than appended to, so equal
    // lengths alone do not skip the update.
    if (m_iShownMessageSet == m_logic.MessageSetCount && message.size() == shown)
        return;
    // A CR shown last and a LF added first are one line break in a text set at once.
    const bool addsToShown =
        m_iShownMessageSet == m_logic.MessageSetCount && message.size() > shown &&
        !(shown > 0 && message[shown - 1] == QLatin1Char('\r') && message[shown] == QLatin1Char('\n'));
    if (addsToShown) {
        QTextCursor end(MessageMemo->document());
        end.movePosition(QTextCursor::End);
        // Only the tail beyond the shown length is inserted; with 10 characters shown and 14 in
        // the message, the last 4 are inserted.
        end.insertText(message.sliced(shown));
    } else {
        MessageMemo->setPlainText(message);
    }
    MessageMemo->moveCursor(QTextCursor::End);
    // The length and set count recorded here are what the next call compares against.
    m_iShownMessageLength = message.size();
    m_iShownMessageSet = m_logic.MessageSetCount;
}

void TWizardForm::ApplyFontSize() {
    // Without FontSizeSet the memo keeps the 16-pixel Arial font from the constructor.
    if (!m_logic.FontSizeSet)
        return;
    // A new font lays the whole message out again: only when its size changes.
    const int points = TWizardFormLogic::MessageFontPoints(MessageMemo->height(), m_logic.myRelativeFontSize);
    if (MessageMemo->font().pointSize() == points)
        return;
    QFont f = MessageMemo->font();
    f.setPointSize(points);
    MessageMemo->setFont(f);
}

void TWizardForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The grid width and font size depend on the widget sizes, so they are recomputed after each
    // resize.
    Refresh();
}

void TWizardForm::CheckItemChanged(QListWidgetItem* item) {
    // Refresh's own setCheckState calls would otherwise be reported to the logic as clicks.
    if (m_bRefreshing)
        return;
    const Qt::CheckState s = item->checkState();
    // The row is used as the CheckBoxes index because Refresh adds the items in that order.
    m_logic.CheckBoxClicked(CheckListBox1->row(item), s == Qt::Checked            ? cbChecked
                                                      : s == Qt::PartiallyChecked ? cbGrayed
                                                                                  : cbUnchecked);
}

void TWizardForm::BrowseButtonClick() {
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
        // Parts are read in name and pattern pairs, so "Data |*.dat|All |*.*" gives "Data (*.dat)"
        // and "All (*.*)"; an odd trailing part is dropped.
        for (int i = 0; i + 1 < parts.size(); i += 2)
            filters << parts[i].trimmed() + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
        dialog.setNameFilters(filters);
    }
    // A cancel or an empty selection leaves TextEntry as it was.
    if (ui::ModalUi().ExecDialog(dialog) != ui::mrOk || dialog.selectedFiles().isEmpty())
        return;
    // Refresh then copies the name into the line edit, whose textChanged writes the same value
    // back into the logic.
    m_logic.TextEntry = dialog.selectedFiles().front();
    Refresh();
}

void TWizardForm::closeEvent(QCloseEvent* event) {
    // CloseQuery is asked only while the logic is not yet closed; stopping the timer keeps Poll
    // from running after the close is accepted and the form deletes itself.
    if (m_logic.Closed() || m_logic.CloseQuery()) {
        EvolveTimer->stop();
        event->accept();
    } else {
        event->ignore();
    }
}

void TWizardForm::reject() {
    // Escape closes the dialog the way the title bar does.
    close();
}
