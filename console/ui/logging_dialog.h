#pragma once
// The logging dialog ("LoggingDialog"): three pages (file parameters, fields,
// error log) over TLoggingDialogLogic, which holds every decision.

#include "console/logging_dialog_logic.h"

#include <QDialog>
#include <QFileDialog>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QButtonGroup;

// The file dialog of Browse ("BrowseFilesDlg"): a name in a folder that does
// not exist is refused with a message, and the dialog stays open.
class TBrowseFilesDialog : public QFileDialog {
    Q_OBJECT
public:
    TBrowseFilesDialog(QWidget* parent, const QString& start);

public slots:
    void accept() override;
};

class TLoggingDialog : public QDialog {
    Q_OBJECT
public:
    explicit TLoggingDialog(QWidget* parent = nullptr);
    ~TLoggingDialog() override;

    TLoggingDialogLogic& Logic() { return m_logic; }
    // The main window shows the dialog with this (InitializeForm first).
    void ShowDialog();
    // The error page follows the process's error logger (done on creation;
    // again after the logger was replaced).
    void ConnectErrorLogger();

    QTabWidget* LoggNoteBook = nullptr;
    QWidget* General = nullptr;
    QWidget* Fields = nullptr;
    QWidget* ErrorLogSheet = nullptr;
    QLineEdit* DataFileNameBox = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* ViewButton = nullptr;
    QCheckBox* OverwriteCheckBox = nullptr;
    QLineEdit* FileSizeEditBox = nullptr;
    QGroupBox* LogOnGroup = nullptr;
    QButtonGroup* LogOnButtons = nullptr;
    QLineEdit* IntervalEditBox = nullptr;
    std::array<QCheckBox*, 14> CheckBoxes{};
    std::array<QLineEdit*, 14> EditBoxes{};
    QTableWidget* ErrorLog = nullptr;
    QPushButton* StartStopButton = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    void RefreshErrorGrid();
    void ScrollToNewestEntry();
    // Checks the value typed into the interval or the size box; a refused
    // one is selected for typing again. Answers whether it was taken.
    bool CheckTypedValue(QLineEdit* box);

    TLoggingDialogLogic m_logic;
    bool m_refreshing = false;
};
