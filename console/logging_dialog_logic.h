#pragma once
// What the logging dialog decides: the operator chooses the diagnostics log
// file, the interval, the size limit and the fields, starts and stops logging,
// watches the current values and reads the error log. The widget
// (console/ui/logging_dialog.h) only shows this class's state.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

// One row of the fields page: a check box and the value of its field.
struct TLogFieldRow {
    const char* CheckBoxName;
    const char* Caption;
    int HelpContext;
    int Field; // the mask bit
    const char* EditBoxName;
};

// The rows of the fields page, in the page's order.
const std::array<TLogFieldRow, 14>& LogFieldRows();

// Height of an error-log row of `lines` lines for a font of the given height.
int ErrorLogRowHeight(int lines, int fontHeight);

class TLoggingDialogLogic {
public:
    TLoggingDialogLogic();

    // ---- What the dialog shows -------------------------------------------
    QString DataFileName;
    bool OverwriteChecked = false;
    QString IntervalText;
    QString FileSizeText;
    int LogOnIndex = 0;              // 0 on events, 1 every interval
    bool FileControlsEnabled = true; // name, interval, "Log ..." group, size, Browse
    QString StartStopCaption = QStringLiteral("Start");
    std::array<bool, 14> Checked{}; // per row of LogFieldRows()
    std::array<QString, 14> Values; // per row
    int ErrorLogRowCount = 20;
    int ErrorLogTopRow = 0;
    bool Visible = false;
    int PageIndex = 0; // 0 General, 1 Fields, 2 Error Log

    // ---- Operations ------------------------------------------------------
    void InitializeForm();
    void AcceptFormData();
    void SaveLogSettings();
    void OKBtnClick();
    void CancelBtnClick();
    void StartStopButtonClick();
    void CheckBoxClick(int row, bool checked);
    // Typed by the operator (changes the dialog makes itself do not come here):
    // any text while it is typed, since a number is retyped through texts that
    // are none ("" or "5" on the way from 10000 to 500).
    void IntervalEditBoxChange(const QString& text);
    void FileSizeEditBoxChange(const QString& text);
    // The box was left (and before Start and OK): a text that is no valid value
    // is refused with a message, and the box goes back to its last valid value,
    // which the message names. Answers whether the text was taken.
    bool IntervalEditBoxExit();
    bool FileSizeEditBoxExit();
    void BrowseButtonClick();
    void ViewButtonClick();
    void LogToForm();
    void RefreshErrorLog(int LastError);
    void ShowErrorLog();
    bool LoggingRunning() const;

    // ---- What the widget (or a test) supplies ----------------------------
    // The file dialog, starting at the given name or folder; nullopt when
    // cancelled.
    std::function<std::optional<QString>(const QString& start)> BrowseFile;
    // A message box with a title.
    std::function<void(const QString& text, const QString& title)> MessageBox;
    // Tells the operator why a typed value was refused.
    std::function<void(const QString& text)> EntryRefused;
    // Asks the host application to show a data file (errors are ignored).
    std::function<void(const QString& path)> DisplayGraph;
    // Runs when the dialog hides (the main window enables its LogButton).
    std::function<void()> FormHide;
    // The widget refreshes itself whenever the logic changed.
    std::function<void()> Changed;
    // The error page wants a repaint.
    std::function<void()> ErrorLogChanged;

private:
    // Where Browse starts: the current name; without one, the folder of the
    // option configuration file, where this installation keeps its files.
    QString BrowseStart() const;
    void Hide();
    bool EntriesTaken();
    void Refuse(const QString& text);
    void Notify() {
        if (Changed)
            Changed();
    }

    QString m_lastValidInterval;
    QString m_lastValidSize;
};
