/*
 * Builds the logging dialog's three pages and keeps them in step with TLoggingDialogLogic.
 * Operator actions reach the logic through signal connections, and the logic calls back through
 * Changed and ErrorLogChanged. On Changed, Refresh copies the logic's whole state into the widgets
 * and shows or hides the dialog. On ErrorLogChanged, RefreshErrorGrid adds the error logger's new
 * entries to the table. The process-wide error logger reaches the logic through the callback that
 * ConnectErrorLogger installs, and the destructor clears every callback that captures this dialog.
 * m_refreshing marks the span in which Refresh writes the widgets, so the signals those writes
 * fire are not taken as the operator's.
 */
#include "console/ui/logging_dialog.h"

#include "console/error_logger.h"
#include "console/ui/help_context.h"
#include "hostlink/diagnostics_log.h"
#include "widgets/modal_ui.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Field rows on the Fields page, one per check box and edit box of the two 14-entry arrays, laid
// out as two columns of 7.
constexpr int kRows = 14;
// Rows the error table starts with; RefreshErrorGrid adds rows only when the logic's
// ErrorLogRowCount is larger.
constexpr int kRowStep = 20;

} // namespace

// ---- TBrowseFilesDialog ------------------------------------------------------

TBrowseFilesDialog::TBrowseFilesDialog(QWidget* parent, const QString& start)
    : QFileDialog(parent, QStringLiteral("Select Diagnostics Log File Name"), start,
                  QStringLiteral("Tessaro Data Files (*.dat);;All Files (*.*)")) {
    setObjectName(QStringLiteral("BrowseFilesDlg"));
    // Qt's own dialog on every desktop: it is the one that can refuse a name
    // and stay open.
    setOption(QFileDialog::DontUseNativeDialog);
    // No overwrite prompt: choosing a file that exists returns its name without asking.
    setOption(QFileDialog::DontConfirmOverwrite);
    // Save mode lets the operator type the name of a file that does not exist yet.
    setAcceptMode(QFileDialog::AcceptSave);
    // A typed name without an extension gets .log added.
    setDefaultSuffix(QStringLiteral("log"));
}

// Runs when the operator confirms a name; returning without calling the base accept keeps the
// dialog open with the name still there to edit.
void TBrowseFilesDialog::accept() {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
        const QFileInfo file(chosen.first());
        // The log is written only into a folder that exists: the operator
        // chooses another name here instead of losing the dialog.
        if (!file.isDir() && !file.absoluteDir().exists()) {
            // For example, /data/new/run.log with no folder /data/new gets a message naming
            // /data/new, and the dialog stays open. A chosen folder is not checked and goes on to
            // the base accept.
            ui::ModalUi().MessageBox(
                QStringLiteral("The folder %1 does not exist: choose a file name in a folder that exists.")
                    .arg(QDir::toNativeSeparators(file.absolutePath())),
                windowTitle(), ui::mtWarning, ui::mbOK);
            return;
        }
    }
    // An empty selection, a folder, or a name in a folder that exists ends the dialog the usual
    // way.
    QFileDialog::accept();
}

// ---- TLoggingDialog ----------------------------------------------------------

namespace {

// Maps an entry's severity to the 14-pixel icon in the error table's first column; any other
// severity gets an empty pixmap and a blank cell.
QPixmap SeverityPixmap(QStyle* style, TSeverity severity) {
    switch (severity) {
    case INFO_MESSAGE: return style->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(14, 14);
    case WARNING_MESSAGE: return style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14);
    // All three error severities share the critical icon.
    case ERROR_MESSAGE:
    case FATAL_ERROR_MESSAGE:
    case FATAL_ERROR_RETRY_MESSAGE: return style->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(14, 14);
    case INSTRUCTIONAL_MESSAGE: {
        // An information mark in red: the operator has something to do.
        QPixmap pixmap(14, 14);
        // Filled transparent so only the red disc shows against the row's background.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::red);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(0, 0, 14, 14);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 14, 14), Qt::AlignCenter, QStringLiteral("i"));
        return pixmap;
    }
    default: return QPixmap();
    }
}

} // namespace

// Builds the widgets, wires each control to the logic, installs the logic's callbacks and attaches
// the error logger. It ends with a Refresh, so the widgets start from the logic's state.
TLoggingDialog::TLoggingDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LoggingDialog"));
    setWindowTitle(QStringLiteral("LoggingDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui::SetHelpContext(this, 13);
    setFixedSize(457, 333);

    LoggNoteBook = new QTabWidget(this);
    LoggNoteBook->setObjectName(QStringLiteral("LoggNoteBook"));

    // General page.
    General = new QWidget;
    General->setObjectName(QStringLiteral("General"));
    ui::SetHelpContext(General, 15);
    auto* fileGroup = new QGroupBox(QStringLiteral("Diagnostics File Parameters"), General);
    DataFileNameBox = new QLineEdit;
    DataFileNameBox->setObjectName(QStringLiteral("DataFileNameBox"));
    // The operator cannot type a name here; the box only shows the logic's DataFileName.
    DataFileNameBox->setReadOnly(true);
    BrowseButton = new QPushButton(QStringLiteral("Browse"));
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    ViewButton = new QPushButton(QStringLiteral("View"));
    ViewButton->setObjectName(QStringLiteral("ViewButton"));
    OverwriteCheckBox = new QCheckBox(QStringLiteral("Overwrite existing file"));
    OverwriteCheckBox->setObjectName(QStringLiteral("OverwriteCheckBox"));
    FileSizeEditBox = new QLineEdit;
    FileSizeEditBox->setObjectName(QStringLiteral("FileSizeEditBox"));
    FileSizeEditBox->setFixedWidth(70);
    LogOnGroup = new QGroupBox(QStringLiteral("Log ..."));
    LogOnGroup->setObjectName(QStringLiteral("LogOnGroup"));
    // The ids 0 (On Events) and 1 (Every) are the values of the logic's LogOnIndex.
    LogOnButtons = new QButtonGroup(this);
    auto* onEvents = new QRadioButton(QStringLiteral("On Events"));
    auto* every = new QRadioButton(QStringLiteral("Every               Seconds"));
    LogOnButtons->addButton(onEvents, 0);
    LogOnButtons->addButton(every, 1);
    // A child of the Every button rather than an item of a layout, so it moves with that button.
    IntervalEditBox = new QLineEdit(every);
    IntervalEditBox->setObjectName(QStringLiteral("IntervalEditBox"));
    // The interval box sits in the gap of the second item's caption.
    const int gapStart = every->fontMetrics().horizontalAdvance(QStringLiteral("Every ")) + 22;
    IntervalEditBox->setGeometry(gapStart, 0, 44, 20);
    every->setMinimumHeight(22);

    auto* logOnLayout = new QVBoxLayout(LogOnGroup);
    logOnLayout->addWidget(onEvents);
    logOnLayout->addWidget(every);

    auto* fileLayout = new QGridLayout(fileGroup);
    fileLayout->addWidget(new QLabel(QStringLiteral("Diagnostics File Name:")), 0, 0, 1, 3);
    fileLayout->addWidget(DataFileNameBox, 1, 0, 1, 3);
    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(BrowseButton);
    fileButtons->addWidget(ViewButton);
    fileButtons->addStretch();
    fileButtons->addWidget(OverwriteCheckBox);
    fileLayout->addLayout(fileButtons, 2, 0, 1, 3);
    auto* sizeLayout = new QHBoxLayout;
    sizeLayout->addWidget(new QLabel(QStringLiteral("Maximum File Size")));
    sizeLayout->addWidget(FileSizeEditBox);
    sizeLayout->addWidget(new QLabel(QStringLiteral("KBytes")));
    sizeLayout->addStretch();
    fileLayout->addLayout(sizeLayout, 3, 0, 1, 3);
    fileLayout->addWidget(LogOnGroup, 4, 0, 1, 2);
    auto* generalLayout = new QVBoxLayout(General);
    generalLayout->addWidget(fileGroup);
    generalLayout->addStretch();

    // Fields page.
    Fields = new QWidget;
    Fields->setObjectName(QStringLiteral("Fields"));
    ui::SetHelpContext(Fields, 16);
    auto* items = new QGroupBox(QStringLiteral("Items"), Fields);
    auto* itemsLayout = new QGridLayout(items);
    itemsLayout->setVerticalSpacing(2);
    itemsLayout->setHorizontalSpacing(4);
    // Row r takes its caption, object names and help context from LogFieldRows. Rows 0–6 go in
    // grid columns 0 and 1, rows 7–13 in columns 2 and 3, each on grid row r % 7; row 9 lands on
    // grid row 2, beside row 2.
    for (int row = 0; row < kRows; ++row) {
        const TLogFieldRow& r = LogFieldRows()[row];
        CheckBoxes[row] = new QCheckBox(QString::fromLatin1(r.Caption));
        CheckBoxes[row]->setObjectName(QString::fromLatin1(r.CheckBoxName));
        ui::SetHelpContext(CheckBoxes[row], r.HelpContext);
        EditBoxes[row] = new QLineEdit;
        EditBoxes[row]->setObjectName(QString::fromLatin1(r.EditBoxName));
        // The value boxes only display the logic's Values.
        EditBoxes[row]->setReadOnly(true);
        EditBoxes[row]->setFixedWidth(58);
        const int column = row < 7 ? 0 : 2;
        itemsLayout->addWidget(CheckBoxes[row], row % 7, column);
        itemsLayout->addWidget(EditBoxes[row], row % 7, column + 1);
        // clicked, unlike toggled, is not emitted by Refresh's setChecked, so only the operator's
        // clicks reach CheckBoxClick.
        connect(CheckBoxes[row], &QCheckBox::clicked, this,
                [this, row](bool checked) { m_logic.CheckBoxClick(row, checked); });
    }
    auto* fieldsLayout = new QVBoxLayout(Fields);
    fieldsLayout->setContentsMargins(4, 4, 4, 4);
    fieldsLayout->addWidget(items);
    fieldsLayout->addStretch();

    // Error page.
    ErrorLogSheet = new QWidget;
    ErrorLogSheet->setObjectName(QStringLiteral("ErrorLogSheet"));
    ui::SetHelpContext(ErrorLogSheet, 17);
    // Four columns: severity icon, date, time and entry text.
    ErrorLog = new QTableWidget(kRowStep, 4, ErrorLogSheet);
    ErrorLog->setObjectName(QStringLiteral("ErrorLog"));
    ErrorLog->horizontalHeader()->hide();
    ErrorLog->verticalHeader()->hide();
    // Rows are 16 px until RefreshErrorGrid sets each entry's height from its line count.
    ErrorLog->verticalHeader()->setDefaultSectionSize(16);
    ErrorLog->verticalHeader()->setMinimumSectionSize(1);
    // A display only: no editing, no selection and no focus.
    ErrorLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ErrorLog->setSelectionMode(QAbstractItemView::NoSelection);
    ErrorLog->setFocusPolicy(Qt::NoFocus);
    ErrorLog->setWordWrap(false);
    // Starting widths; RefreshErrorGrid widens the date, time and text columns when an entry is
    // wider.
    const int widths[4] = {17, 16, 20, 431};
    for (int c = 0; c < 4; ++c)
        ErrorLog->setColumnWidth(c, widths[c]);
    auto* errorLayout = new QVBoxLayout(ErrorLogSheet);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(ErrorLog);
    // The filter catches the table's Show event and scrolls to the newest entry once the table's
    // height is known.
    ErrorLog->installEventFilter(this);

    LoggNoteBook->addTab(General, QStringLiteral("General"));
    LoggNoteBook->addTab(Fields, QStringLiteral("Fields"));
    LoggNoteBook->addTab(ErrorLogSheet, QStringLiteral("Error Log"));

    StartStopButton = new QPushButton(QStringLiteral("Start"));
    StartStopButton->setObjectName(QStringLiteral("StartStopButton"));
    StartStopButton->setToolTip(QStringLiteral("Start Logging"));
    ui::SetHelpContext(StartStopButton, 14);
    OKBtn = new QPushButton(QStringLiteral("OK"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    HelpBtn = new QPushButton(QStringLiteral("&Help"));
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartStopButton);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LoggNoteBook, 1);
    layout->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, [this] { m_logic.OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { m_logic.CancelBtnClick(); });
    connect(StartStopButton, &QPushButton::clicked, this, [this] { m_logic.StartStopButtonClick(); });
    connect(BrowseButton, &QPushButton::clicked, this, [this] { m_logic.BrowseButtonClick(); });
    connect(ViewButton, &QPushButton::clicked, this, [this] { m_logic.ViewButtonClick(); });
    // Help keeps its context and topic; there is no help viewer to open.
    connect(HelpBtn, &QPushButton::clicked, this, [] {});
    // Refresh's setChecked fires toggled too; the m_refreshing check keeps that write from being
    // stored as the operator's choice.
    connect(OverwriteCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_logic.OverwriteChecked = on;
    });
    // idClicked comes only from the operator, so this connection needs no guard.
    connect(LogOnButtons, &QButtonGroup::idClicked, this, [this](int id) { m_logic.LogOnIndex = id; });
    // textEdited carries only typing, never Refresh's setText; the typed value is checked later,
    // when the operator leaves the box.
    connect(IntervalEditBox, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_logic.IntervalEditBoxChange(text); });
    connect(FileSizeEditBox, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_logic.FileSizeEditBoxChange(text); });
    // Left with Tab or a click elsewhere: the typed value is checked.
    connect(IntervalEditBox, &QLineEdit::editingFinished, this, [this] { CheckTypedValue(IntervalEditBox); });
    connect(FileSizeEditBox, &QLineEdit::editingFinished, this, [this] { CheckTypedValue(FileSizeEditBox); });
    // Return in a box checks that box before anything else sees it (below).
    IntervalEditBox->installEventFilter(this);
    FileSizeEditBox->installEventFilter(this);
    // Return anywhere else is OK, never Browse, which would otherwise be the
    // default as the first button of the dialog.
    OKBtn->setDefault(true);
    // Refresh's setCurrentIndex fires currentChanged; the guard keeps the logic's PageIndex from
    // being rewritten by it.
    connect(LoggNoteBook, &QTabWidget::currentChanged, this, [this](int index) {
        if (!m_refreshing)
            m_logic.PageIndex = index;
    });

    // The logic asks for a file name through this. It runs the Browse dialog modally from start;
    // nullopt means the dialog was cancelled or nothing was chosen.
    m_logic.BrowseFile = [this](const QString& start) -> std::optional<QString> {
        TBrowseFilesDialog BrowseFilesDlg(this, start);
        if (ui::ModalUi().ExecDialog(BrowseFilesDlg) != QDialog::Accepted || BrowseFilesDlg.selectedFiles().isEmpty())
            return std::nullopt;
        return BrowseFilesDlg.selectedFiles().first();
    };
    m_logic.MessageBox = [](const QString& text, const QString& title) {
        ui::ModalUi().MessageBox(text, title, ui::mtInformation, ui::mbOK);
    };
    // Refused entries get a warning icon under the dialog's title; the logic's other messages get
    // an information icon.
    m_logic.EntryRefused = [](const QString& text) {
        ui::ModalUi().MessageBox(text, QStringLiteral("LoggingDialog"), ui::mtWarning, ui::mbOK);
    };
    // The logic calls these after its state changes. They capture this, so the destructor clears
    // them.
    m_logic.Changed = [this] { Refresh(); };
    m_logic.ErrorLogChanged = [this] { RefreshErrorGrid(); };
    ConnectErrorLogger();
    Refresh();
}

void TLoggingDialog::ConnectErrorLogger() {
    // The logger hands its entry count to the logic, which holds the row count and top row that
    // RefreshErrorGrid and ScrollToNewestEntry read.
    theErrorLogger().RefreshErrorLog = [this](int count) { m_logic.RefreshErrorLog(count); };
}

TLoggingDialog::~TLoggingDialog() {
    // Clears each callback that captures this, so neither the logic nor the process-wide logger
    // calls into a destroyed dialog.
    m_logic.Changed = nullptr;
    m_logic.ErrorLogChanged = nullptr;
    theErrorLogger().RefreshErrorLog = nullptr;
}

// InitializeForm loads the logic's state first; Visible then makes Refresh show and raise the
// dialog.
void TLoggingDialog::ShowDialog() {
    m_logic.InitializeForm();
    m_logic.Visible = true;
    Refresh();
}

void TLoggingDialog::Refresh() {
    // Signals fired by the writes below are ignored by the connections that check this flag.
    m_refreshing = true;
    DataFileNameBox->setText(m_logic.DataFileName);
    OverwriteCheckBox->setChecked(m_logic.OverwriteChecked);
    // Text equal to what the box shows is left alone, because setText would move the caret to the
    // end and drop a selection while the operator types.
    if (IntervalEditBox->text() != m_logic.IntervalText)
        IntervalEditBox->setText(m_logic.IntervalText);
    if (FileSizeEditBox->text() != m_logic.FileSizeText)
        FileSizeEditBox->setText(m_logic.FileSizeText);
    // An index with no button (only ids 0 and 1 exist) checks nothing.
    if (QAbstractButton* button = LogOnButtons->button(m_logic.LogOnIndex))
        button->setChecked(true);
    // These five are enabled together from FileControlsEnabled; View, Overwrite and Start/Stop are
    // not among them.
    for (QWidget* w : {static_cast<QWidget*>(DataFileNameBox), static_cast<QWidget*>(IntervalEditBox),
                       static_cast<QWidget*>(LogOnGroup), static_cast<QWidget*>(FileSizeEditBox),
                       static_cast<QWidget*>(BrowseButton)})
        w->setEnabled(m_logic.FileControlsEnabled);
    StartStopButton->setText(m_logic.StartStopCaption);
    for (int row = 0; row < kRows; ++row) {
        CheckBoxes[row]->setChecked(m_logic.Checked[row]);
        EditBoxes[row]->setText(m_logic.Values[row]);
    }
    LoggNoteBook->setCurrentIndex(m_logic.PageIndex);
    m_refreshing = false;
    // Shown and raised only when the logic wants the dialog visible and it is not; hidden only in
    // the reverse case. Repeated Refresh calls therefore do not raise it again.
    if (m_logic.Visible && !isVisible()) {
        show();
        raise();
    } else if (!m_logic.Visible && isVisible()) {
        hide();
    }
}

void TLoggingDialog::RefreshErrorGrid() {
    // The grid follows every new entry, also while the dialog is hidden.
    TErrorLogger& logger = theErrorLogger();
    // The grid only grows; a smaller count from the logic leaves the extra rows in place.
    if (ErrorLog->rowCount() < m_logic.ErrorLogRowCount)
        ErrorLog->setRowCount(m_logic.ErrorLogRowCount);
    const QFontMetrics metrics(ErrorLog->font());
    // A font set in pixels gives its size directly; otherwise the metrics' line height is used,
    // once per line of an entry.
    const int fontHeight = ErrorLog->font().pixelSize() > 0 ? ErrorLog->font().pixelSize() : metrics.height();
    // A column grows only when the text is wider than it, and then to 1.2 times the text's width:
    // 100 px of text in an 80 px column makes the column 120 px. Columns never shrink.
    auto widen = [&](int column, const QString& text) {
        const int wanted = static_cast<int>(std::lround(metrics.horizontalAdvance(text) * 1.2));
        if (metrics.horizontalAdvance(text) > ErrorLog->columnWidth(column))
            ErrorLog->setColumnWidth(column, wanted);
    };
    // Walks every logger entry, skipping rows that already hold text, so each call adds only the
    // entries that are new since the last call.
    for (int n = 0; n < logger.Count(); ++n) {
        if (ErrorLog->item(n, 3))
            continue; // entries never change
        auto* icon = new QTableWidgetItem;
        icon->setData(Qt::DecorationRole, SeverityPixmap(style(), logger.GetSeverity(n)));
        ErrorLog->setItem(n, 0, icon);
        ErrorLog->setItem(n, 1, new QTableWidgetItem(logger.GetDate(n)));
        ErrorLog->setItem(n, 2, new QTableWidgetItem(logger.GetTime(n)));
        widen(1, logger.GetDate(n));
        widen(2, logger.GetTime(n));
        // Line numbers start at 1. The lines are joined into one cell, one text line each, and
        // only the first line sets the column width.
        const int lines = logger.GetErrorLineCount(n);
        QStringList text;
        for (int line = 1; line <= lines; ++line)
            text << logger.GetErrorLog(n, line);
        ErrorLog->setItem(n, 3, new QTableWidgetItem(text.join(QLatin1Char('\n'))));
        widen(3, text.value(0));
        // The height follows the line count, so every line of the entry shows.
        ErrorLog->setRowHeight(n, ErrorLogRowHeight(lines, fontHeight));
    }
    ScrollToNewestEntry();
    // Repainted only while the Error Log page (index 2) is the one on screen.
    if (isVisible() && LoggNoteBook->currentIndex() == 2)
        ErrorLog->viewport()->update();
}

void TLoggingDialog::ScrollToNewestEntry() {
    // A grid that is not on screen does not know its height yet (the entries
    // of the start come before the dialog was ever shown): it scrolls when it
    // shows, else the newest entries would sit above what it shows.
    if (!ErrorLog->isVisible())
        return;
    // Clamped to the last row: a top row of 25 with 20 rows scrolls to row 19, and an empty table
    // gives -1, so nothing scrolls.
    const int row = std::min(m_logic.ErrorLogTopRow, ErrorLog->rowCount() - 1);
    if (row < 0)
        return;
    // The row after the last entry at the bottom, the newest entries above it;
    // a log shorter than the grid's height shows from its first entry.
    ErrorLog->scrollTo(ErrorLog->model()->index(row, 0), QAbstractItemView::PositionAtBottom);
}

bool TLoggingDialog::CheckTypedValue(QLineEdit* box) {
    // Only the two boxes come here; any box other than the interval box is checked as the size
    // box.
    const bool taken = box == IntervalEditBox ? m_logic.IntervalEditBoxExit() : m_logic.FileSizeEditBoxExit();
    if (!taken) {
        // The operator types it again.
        box->setFocus();
        box->selectAll();
    }
    return taken;
}

bool TLoggingDialog::eventFilter(QObject* watched, QEvent* event) {
    // The grid's Show is the first moment its height is known, so the scroll skipped while it was
    // hidden is done now.
    if (watched == ErrorLog && event->type() == QEvent::Show)
        ScrollToNewestEntry();
    if ((watched == IntervalEditBox || watched == FileSizeEditBox) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A refused value ends Return there: the dialog's default button
        // would take the value the message names as if the operator had
        // typed it. A value taken goes on to OK, as Return does anywhere
        // in the dialog.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !CheckTypedValue(static_cast<QLineEdit*>(watched)))
            return true;
    }
    // Other keys, other watched objects and taken values go on to normal handling.
    return QDialog::eventFilter(watched, event);
}

// The title bar's close box is ignored and handled as Cancel; the logic then decides, through
// Refresh, whether the dialog hides.
void TLoggingDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    m_logic.CancelBtnClick();
}

// Escape is also handled as Cancel. The base reject is not called, since it would hide the dialog
// regardless of the logic's Visible.
void TLoggingDialog::reject() { m_logic.CancelBtnClick(); }
