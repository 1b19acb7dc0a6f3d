/*
 * A Qt window that shows a stopped script's listing with breakpoints and the stop line, a table of
 * watch expressions, and the breakpoint list, all read from a shared TDebuggerState. Buttons call
 * free functions such as DebuggerGo, DebuggerStep and AddBreakPoint on that state. RefreshAtStop
 * is called when the script stops, and a 500 ms timer then keeps the listing and watches
 * refreshed. The listing delegate colours rows from the state, and the watch delegate sends edited
 * values into the script through WatchListStore. Closing asks for confirmation and then calls
 * DebuggerClose.
 */
#include "scripting/ui/debugger_form.h"

#include "platform/errors.h"
#include "widgets/modal_ui.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Listing lines: breakpoints white on red (maroon when selected), the stop
// line white on grey, every other line black on white; text 2 pixels in.
class TListingDelegate : public QStyledItemDelegate {
public:
    // Both are references into the form, so a change of the file shown needs no update here.
    TListingDelegate(const TDebuggerState& state, const QString& fileShown, QObject* parent)
        : QStyledItemDelegate(parent), m_State(state), m_FileShown(fileShown) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        QColor back = Qt::white, fore = Qt::black;
        // Every line is painted here, so the default selection highlight never shows; only
        // ListingLineStyle's answer for the zero-based row sets the colours.
        switch (ListingLineStyle(m_State, m_FileShown, index.row(), selected)) {
        case TListingLineStyle::SelectedBreakPoint:
            back = QColor(128, 0, 0);
            fore = Qt::white;
            break;
        case TListingLineStyle::BreakPoint:
            back = Qt::red;
            fore = Qt::white;
            break;
        case TListingLineStyle::StopLine:
            back = Qt::gray;
            fore = Qt::white;
            break;
        case TListingLineStyle::Plain: break;
        }
        // save and restore keep the pen and font from carrying over to the next item's paint.
        painter->save();
        painter->fillRect(option.rect, back);
        painter->setPen(fore);
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        painter->restore();
    }

private:
    const TDebuggerState& m_State;
    const QString& m_FileShown;
};

// Watch values: editing is tracked, and the edited text is stored into the
// script's variable instead of the cell.
class TWatchDelegate : public QStyledItemDelegate {
public:
    explicit TWatchDelegate(TDebuggerForm* form) : QStyledItemDelegate(form), m_Form(form) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // Set so RefreshWatches leaves the row being edited alone. A const method can set it
        // because the flag belongs to the form.
        m_Form->m_EditingWatch = true;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        // In the value column, the typed text goes to WatchListStore, which stores it into the
        // script variable and shows the answer; the model is not written here. Expression edits
        // take the normal path.
        if (index.column() == 1) {
            const QString text = editor->property("text").toString();
            m_Form->WatchListStore(index.row(), text);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        // Cleared here as well, because a cancelled edit never reaches setModelData.
        m_Form->m_EditingWatch = false;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

private:
    TDebuggerForm* m_Form;
};

} // namespace

TDebuggerForm::TDebuggerForm(TDebuggerState& state, QWidget* parent) : QWidget(parent), m_State(state) {
    setWindowTitle(QStringLiteral("ZV Script Debugger"));
    resize(546, 573);
    setMinimumSize(100, 100);

    GroupBox = new QGroupBox(this);
    ToolBar = new QToolBar(GroupBox);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto addButton = [this](const QString& caption, const QString& hint) {
        QAction* a = ToolBar->addAction(caption);
        a->setToolTip(hint);
        return a;
    };
    Go = addButton(QStringLiteral("Go"), QStringLiteral("Run/Pause"));
    Break = addButton(QStringLiteral("Break"), QStringLiteral("Set Breakpoint"));
    Step = addButton(QStringLiteral("Step"), QStringLiteral("Step through instruction"));
    RunToCursor = addButton(QStringLiteral("Run to cursor"), QStringLiteral("Run to cursor"));
    RunToReturn = addButton(QStringLiteral("Run to return"), QStringLiteral("Run until return"));
    SourceCodeListing = new QListWidget(GroupBox);
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::TypeWriter);
    SourceCodeListing->setFont(courier);
    // The delegate is given m_FileShown by reference, so it always sees the file RefreshForm
    // loaded last.
    SourceCodeListing->setItemDelegate(new TListingDelegate(m_State, m_FileShown, SourceCodeListing));
    auto* groupLayout = new QVBoxLayout(GroupBox);
    groupLayout->addWidget(ToolBar);
    groupLayout->addWidget(SourceCodeListing);

    PageControl = new QTabWidget(this);
    // A fixed 20 rows of expression and value; rows with an empty expression are skipped on
    // refresh.
    WatchList = new QTableWidget(20, 2, PageControl);
    WatchList->horizontalHeader()->hide();
    WatchList->verticalHeader()->hide();
    WatchList->setItemDelegate(new TWatchDelegate(this));
    WatchList->setColumnWidth(0, 250);
    WatchList->setColumnWidth(1, 250);
    CallStack = new QListWidget(PageControl);
    BreakPointList = new QListWidget(PageControl);
    PageControl->addTab(WatchList, QStringLiteral("Watch List"));
    PageControl->addTab(CallStack, QStringLiteral("Call Stack"));
    PageControl->addTab(BreakPointList, QStringLiteral("Break Points"));

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->addWidget(GroupBox);
    Splitter->addWidget(PageControl);
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter);

    Timer1 = new QTimer(this);
    // Only the interval is set here; RefreshAtStop starts the timer, and each tick restarts it.
    Timer1->setInterval(500);

    connect(Go, &QAction::triggered, this, &TDebuggerForm::GoClick);
    connect(Break, &QAction::triggered, this, &TDebuggerForm::BreakClick);
    connect(Step, &QAction::triggered, this, &TDebuggerForm::StepClick);
    connect(Timer1, &QTimer::timeout, this, &TDebuggerForm::Timer1Timer);
    connect(BreakPointList, &QListWidget::itemDoubleClicked, this, &TDebuggerForm::BreakPointListDblClick);
    // These filters handle Delete in the breakpoint list and resizing of the watch table; see
    // eventFilter.
    BreakPointList->installEventFilter(this);
    WatchList->installEventFilter(this);
}

// Reloads the listing only when the file changes, so a refresh within the same file keeps scroll
// and selection. Watches are re-read every time. The line number is not used.
void TDebuggerForm::RefreshForm(const QString& Filename, int) {
    if (Filename != m_FileShown) {
        SourceCodeListing->clear();
        SourceCodeListing->addItems(ReadListing(Filename));
        GroupBox->setTitle(Filename);
        m_FileShown = Filename;
    }
    RefreshWatches();
}

void TDebuggerForm::RefreshWatches() {
    for (int row = 0; row < WatchList->rowCount(); ++row) {
        const QTableWidgetItem* expression = WatchList->item(row, 0);
        if (!expression || expression->text().isEmpty())
            continue;
        // Skips the row being edited, so a refresh cannot overwrite what is being typed.
        if (m_EditingWatch && WatchList->currentRow() == row)
            continue;
        QTableWidgetItem* value = WatchList->item(row, 1);
        // The table starts with no items, so value cells are made when first needed.
        if (!value) {
            value = new QTableWidgetItem;
            WatchList->setItem(row, 1, value);
        }
        value->setText(WatchValue(m_State.Engine, expression->text()));
    }
}

void TDebuggerForm::RefreshAtStop(const QString& FileName, int line) {
    Go->setEnabled(true);
    Go->setText(QStringLiteral("Go"));
    Break->setEnabled(true);
    Step->setEnabled(true);
    raise();
    activateWindow();
    RefreshForm(FileName, line);
    SourceCodeListing->setCurrentRow(line - 1);
    // Repaints so the delegate draws the new stop line, since no item has changed.
    SourceCodeListing->viewport()->update();
    Timer1->start();
}

void TDebuggerForm::GoClick() {
    // Go stays disabled until the next stop; its caption becomes the text DebuggerGo answers.
    Go->setEnabled(false);
    Go->setText(DebuggerGo(m_State));
}

void TDebuggerForm::StepClick() { DebuggerStep(m_State); }

void TDebuggerForm::BreakClick() {
    const int row = SourceCodeListing->currentRow();
    if (row >= 0) {
        try {
            if (AddBreakPoint(m_State, btNormal, m_FileShown, row + 1))
                BreakPointList->addItem(BreakPointEntry(m_FileShown, row + 1));
        } catch (const Exception& e) {
            ui::ModalUi().MessageDlg(e.Message(), ui::mtError, ui::mbOK);
        }
    }
    // Shows the file where the script is stopped again, which can differ from the one the
    // breakpoint went into.
    RefreshForm(m_State.FileName, m_State.LineNumber);
    SourceCodeListing->viewport()->update();
}

void TDebuggerForm::Timer1Timer() {
    // The timer is stopped during the refresh and restarted after it, so a slow refresh cannot
    // stack ticks, and a failed refresh still restarts it.
    Timer1->stop();
    try {
        RefreshForm(m_State.FileName, m_State.LineNumber);
    } catch (...) {
        // A refresh that fails is tried again at the next tick.
    }
    // The run controls come back once the state shows the script is no longer running.
    if (!m_State.Running) {
        RunToCursor->setEnabled(true);
        RunToReturn->setEnabled(true);
        Step->setEnabled(true);
    }
    Timer1->start();
}

void TDebuggerForm::BreakPointListDblClick() {
    const QListWidgetItem* item = BreakPointList->currentItem();
    QString file;
    int line = 0;
    // An entry that does not split into file and line is ignored.
    if (!item || !SplitBreakPointEntry(item->text(), &file, &line))
        return;
    // Shows the breakpoint's file even when the script is stopped elsewhere.
    RefreshForm(file, line);
    SourceCodeListing->setCurrentRow(line - 1);
}

void TDebuggerForm::BreakPointDelete() {
    const QListWidgetItem* item = BreakPointList->currentItem();
    QString file;
    int line = 0;
    if (!item || !SplitBreakPointEntry(item->text(), &file, &line))
        return;
    // A failed removal is reported; the list is then rebuilt from the state either way, so it
    // shows the breakpoints the state holds.
    try {
        RemoveBreakPoint(m_State, file, line);
    } catch (const Exception& e) {
        ui::ModalUi().MessageDlg(e.Message(), ui::mtError, ui::mbOK);
    }
    RebuildBreakPointList();
    RefreshForm(m_State.FileName, m_State.LineNumber);
    SourceCodeListing->viewport()->update();
}

void TDebuggerForm::RebuildBreakPointList() {
    BreakPointList->clear();
    for (const TBreakPoint& b : m_State.BreakPoints)
        BreakPointList->addItem(BreakPointEntry(b.FileName, b.line));
}

void TDebuggerForm::WatchListStore(int row, const QString& text) {
    const QTableWidgetItem* name = WatchList->item(row, 0);
    QTableWidgetItem* value = WatchList->item(row, 1);
    if (!value) {
        value = new QTableWidgetItem;
        WatchList->setItem(row, 1, value);
    }
    // With an expression, StoreWatchValue writes to the script and its answer is shown; a value
    // typed into a row with no expression stays as plain text.
    value->setText(name && !name->text().isEmpty() ? StoreWatchValue(m_State.Engine, name->text(), text) : text);
    m_EditingWatch = false;
}

bool TDebuggerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BreakPointList && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        BreakPointDelete();
        // Consumes the Delete key so the list does not also handle it.
        return true;
    }
    if (watched == WatchList && event->type() == QEvent::Resize) {
        // Column widths are recomputed from the table width on each resize, and the event is still
        // passed on.
        const auto [first, second] =
            WatchColumnWidths(WatchList->width(), WatchList->columnWidth(0), WatchList->columnWidth(1));
        WatchList->setColumnWidth(0, first);
        WatchList->setColumnWidth(1, second);
    }
    return QWidget::eventFilter(watched, event);
}

void TDebuggerForm::closeEvent(QCloseEvent* event) {
    // Any answer but OK keeps the window open and the script running.
    if (ui::ModalUi().MessageDlg(QStringLiteral("Closing the debugger will cause the script to abort. Proceed?"),
                                 ui::mtWarning, ui::mbOK | ui::mbCancel) != ui::mrOk) {
        event->ignore();
        return;
    }
    // Stopped before DebuggerClose, so no tick refreshes from a state that is shutting down.
    Timer1->stop();
    DebuggerClose(m_State);
    event->accept();
}
