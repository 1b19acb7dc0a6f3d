#pragma once
// The script debugger window: the script's listing with the stop line and
// breakpoints, a watch list evaluated on the engine, the call stack and the
// breakpoint list. Its decisions live in scripting/script_debugger.h.

#include "scripting/script_debugger.h"

#include <QWidget>

class QAction;
class QGroupBox;
class QListWidget;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolBar;

class TDebuggerForm : public QWidget {
    Q_OBJECT
public:
    explicit TDebuggerForm(TDebuggerState& state, QWidget* parent = nullptr);

    void RefreshForm(const QString& Filename, int line);
    void RefreshAtStop(const QString& FileName, int line);

    void GoClick();
    void BreakClick();
    void StepClick();
    void Timer1Timer();
    void BreakPointListDblClick();
    // The Delete key on the breakpoint list.
    void BreakPointDelete();
    // Enter in a watch row's value column: the typed text goes into the variable the row names.
    void WatchListStore(int row, const QString& text);

    QGroupBox* GroupBox;
    QToolBar* ToolBar;
    QAction* Go;
    QAction* Break;
    QAction* Step;
    QAction* RunToCursor;
    QAction* RunToReturn;
    QListWidget* SourceCodeListing;
    QSplitter* Splitter;
    QTabWidget* PageControl;
    QTableWidget* WatchList;
    QListWidget* CallStack;
    QListWidget* BreakPointList;
    QTimer* Timer1;

    bool m_EditingWatch = false;
    QString m_FileShown;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RefreshWatches();
    void RebuildBreakPointList();

    TDebuggerState& m_State;
};
