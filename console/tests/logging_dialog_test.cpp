/*
 * Tests TLoggingDialogLogic, which holds the dialog's state and handlers without widgets, and the
 * TLoggingDialog built on top of it. The fixture replaces the file browser, message box, refusal
 * message and graph viewer with lambdas that record their arguments. It also fixes the log time
 * stamp at 500 and gives each test a temporary registry, a temporary folder and a manual clock.
 * Tests either call the logic's handlers or drive the real dialog with clicks and sent key and
 * focus events. They then check the logic's fields, the values saved in the registry, the log
 * file's bytes and the error logger. FakeModalUi stands in for modal dialogs and collects their
 * messages.
 */
#include "console/ui/logging_dialog.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "hostlink/diagnostics_log.h"
#include "platform/clock.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "widgets/testing/fake_modal_ui.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

class LoggingDialogTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ResetTheDiagnosticsLog();
        ResetTheErrorLogger();
        // Every record is stamped 500.00 unless a test clears this hook to act as if no hardware
        // object exists yet.
        theDiagnosticsLog().Hooks.TimeStamp = [] { return 500.0; };
        // An empty browseAnswer stands for a cancelled file dialog.
        logic.BrowseFile = [this](const QString&) { return browseAnswer; };
        logic.MessageBox = [this](const QString& text, const QString& title) { boxes << title + ": " + text; };
        logic.EntryRefused = [this](const QString& text) { refusals << text; };
        logic.DisplayGraph = [this](const QString& path) { shown << path; };
    }
    void TearDown() override { testing_support::ResetProcessWide(); }
    // Reads back a value that OK or Start stored under kLogSettingsKey. The EXPECT_TRUE flags the
    // case where the key was never written.
    static qint32 SavedInteger(const char* name) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        EXPECT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)));
        return reg.ReadInteger(QString::fromLatin1(name));
    }
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Returns an empty array when the file cannot be opened, so a missing file fails the contains
    // checks instead of throwing.
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    testing_support::TempRegistry m_registry;
    QTemporaryDir m_dir;
    platform::ManualClock m_clock;
    // Declared after m_clock, so the scope is built after the clock it installs and is torn down
    // before it.
    platform::ScopedClock m_scoped{m_clock};
    TLoggingDialogLogic logic;
    std::optional<QString> browseAnswer;
    QStringList boxes;
    QStringList refusals;
    QStringList shown;
};

TEST_P(LoggingDialogTest, OkSavesTheMaskWithCommentAndDebugFieldsByTheFlag) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        He3Config().DebugMode = debug;
        // An older mask that held debug fields.
        theDiagnosticsLog().LogFieldMask = (1u << 3) | (1u << 16) | (1u << 21);
        // Dialog rows are not field numbers: row 10 shows field 3 (pump speed) and row 0 shows
        // field 9 (set point).
        logic.InitializeForm();
        EXPECT_TRUE(logic.Checked[10]); // pump speed row
        logic.CheckBoxClick(0, true);   // set point, field 9
        // A row that is checked but has no value yet shows "---".
        EXPECT_EQ(logic.Values[0], "---");
        logic.OKBtnClick();
        const quint32 saved = static_cast<quint32>(SavedInteger("FieldsToLog"));
        // The low 15 bits (0x7FFF, fields 0 to 14) hold the checked rows plus bit 14, the comment,
        // which is always set. Bits 15 to 21 (0x3F8000) are all set or all clear according to
        // DebugMode, whatever the old mask had in bits 16 and 21.
        EXPECT_EQ(saved & 0x7FFFu, (1u << 3) | (1u << 9) | (1u << 14));
        EXPECT_EQ(saved & 0x3F8000u, debug ? 0x3F8000u : 0u);
        // After OK, no field is wanted only for display.
        EXPECT_EQ(theDiagnosticsLog().DialogFieldMask, 0u);
        EXPECT_FALSE(logic.Visible);
    }
}

// The boxes take any text while it is typed; a text that is no whole number
// in the box's range is refused when the box is left, with a message naming
// the value that stays.
TEST_P(LoggingDialogTest, TypedSizeAndIntervalAreCheckedWhenLeft) {
    // MaxFileSize is kept in bytes and shown in KBytes, so 10000*1024 bytes shows as "10000".
    theDiagnosticsLog().MaxFileSize = 10000 * 1024;
    theDiagnosticsLog().LogInterval = 5;
    logic.InitializeForm();
    struct Case {
        const char* typed;
        const char* size;     // the box after it was left
        const char* interval; // the same typed into the interval box
        QString sizeMessage;  // empty: taken
        QString intervalMessage;
    };
    const QString sizeRange = QStringLiteral("a whole number from 100 to 2147483647");
    const QString intervalRange = QStringLiteral("as a whole number from 1 to 86400");
    // Cases run in order, and each message names the value the earlier cases left. For example,
    // "50" puts the size back to the 500 from the first case while the interval takes 50, and
    // "86401" is a valid size but too long an interval.
    const Case cases[] = {
        {"500", "500", "500", "", ""},
        {"50", "500", "50",
         "A Maximum File Size of 50 KBytes is too small: it is at least 100 KBytes. It stays 500 KBytes.", ""},
        {"-5", "500", "50",
         "A Maximum File Size of -5 KBytes is too small: it is at least 100 KBytes. It stays 500 KBytes.",
         "An interval of -5 seconds is too short: it is at least 1 second. It stays 50 seconds."},
        {"0", "500", "50",
         "A Maximum File Size of 0 KBytes is too small: it is at least 100 KBytes. It stays 500 KBytes.",
         "An interval of 0 seconds is too short: it is at least 1 second. It stays 50 seconds."},
        {"86401", "86401", "50", "",
         "An interval of 86401 seconds is too long: it is at most 86400 seconds (one day). It stays 50 seconds."},
        {"1", "86401", "1",
         "A Maximum File Size of 1 KBytes is too small: it is at least 100 KBytes. It stays 86401 KBytes.", ""},
        {"99999999999", "86401", "1",
         "A Maximum File Size of 99999999999 KBytes is too large: it is at most 2147483647 KBytes. It stays 86401 "
         "KBytes.",
         "An interval of 99999999999 seconds is too long: it is at most 86400 seconds (one day). It stays 1 second."},
        {"abc", "86401", "1",
         "\"abc\" is no file size: enter the Maximum File Size in KBytes, " + sizeRange + ". It stays 86401 KBytes.",
         "\"abc\" is no interval: enter the seconds between two records " + intervalRange + ". It stays 1 second."},
        {"", "86401", "1", "Enter the Maximum File Size in KBytes, " + sizeRange + ". It stays 86401 KBytes.",
         "Enter the interval in seconds, a whole number from 1 to 86400. It stays 1 second."},
        {"2.5", "86401", "1",
         "\"2.5\" is no file size: enter the Maximum File Size in KBytes, " + sizeRange + ". It stays 86401 KBytes.",
         "\"2.5\" is no interval: enter the seconds between two records " + intervalRange + ". It stays 1 second."},
        {"100", "100", "100", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.clear();
        logic.FileSizeEditBoxChange(QString::fromLatin1(c.typed));
        EXPECT_EQ(logic.FileSizeText, c.typed); // nothing refused while typing
        // Exit returns true when the text is taken and false when it is refused and reset.
        EXPECT_EQ(logic.FileSizeEditBoxExit(), c.sizeMessage.isEmpty());
        EXPECT_EQ(logic.FileSizeText, c.size);
        logic.IntervalEditBoxChange(QString::fromLatin1(c.typed));
        EXPECT_EQ(logic.IntervalEditBoxExit(), c.intervalMessage.isEmpty());
        EXPECT_EQ(logic.IntervalText, c.interval);
        QStringList expected;
        for (const QString& message : {c.sizeMessage, c.intervalMessage})
            if (!message.isEmpty())
                expected << message;
        EXPECT_EQ(refusals, expected);
        refusals.clear();
    }
    // The last case left 100 in both boxes, which is stored as 102400 bytes and an interval of 100
    // seconds.
    logic.AcceptFormData();
    EXPECT_EQ(theDiagnosticsLog().MaxFileSize, 102400);
    EXPECT_EQ(theDiagnosticsLog().LogInterval, 100);
}

// Start and OK check a value typed last, also when its box was not left: a
// refused one keeps logging off and the dialog open, and nothing is saved.
TEST_P(LoggingDialogTest, StartAndOkRefuseAValueThatIsNone) {
    theDiagnosticsLog().MaxFileSize = 10000 * 1024;
    theDiagnosticsLog().LogFileName = Path("refused.dat");
    logic.InitializeForm();
    logic.Visible = true;
    // The value is typed but the box is never left, so Start must check it itself. It refuses the
    // value, puts back "10000" and opens no file.
    logic.FileSizeEditBoxChange(QStringLiteral("50"));
    logic.StartStopButtonClick();
    EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 0);
    EXPECT_FALSE(QFile::exists(Path("refused.dat")));
    EXPECT_EQ(logic.FileSizeText, "10000");
    EXPECT_EQ(refusals.size(), 1);

    // OK refuses a non-number interval too: it restores "5" and keeps the dialog visible.
    logic.IntervalEditBoxChange(QStringLiteral("five"));
    logic.OKBtnClick();
    EXPECT_TRUE(logic.Visible);
    EXPECT_EQ(logic.IntervalText, "5");
    EXPECT_EQ(refusals.size(), 2);
    // An interval of 0 would log at every engine tick.
    logic.IntervalEditBoxChange(QStringLiteral("0"));
    logic.StartStopButtonClick();
    EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 0);
    EXPECT_EQ(theDiagnosticsLog().LogInterval, 5);
    EXPECT_EQ(refusals.size(), 3);
    // Neither the refused Start nor the refused OK wrote MaxFileSize to the registry.
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    EXPECT_FALSE(reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)) &&
                 reg.ValueExists(QStringLiteral("MaxFileSize")));

    // A value stored before (not typed) is taken as it is.
    theDiagnosticsLog().MaxFileSize = 50 * 1024;
    // Only typed text is checked, so a 50 KByte size already in the log is saved as 50 even though
    // typing 50 is refused.
    logic.InitializeForm();
    logic.OKBtnClick();
    EXPECT_FALSE(logic.Visible);
    EXPECT_EQ(SavedInteger("MaxFileSize"), 50);
    EXPECT_EQ(refusals.size(), 3);
}

TEST_P(LoggingDialogTest, StartWithAnUnusableNameLeavesLoggingOff) {
    // An empty name and a path whose folders are missing must each leave logging off with exactly
    // one error entry.
    for (const QString& name : {QString(), Path("missing/deeper/log.dat")}) {
        SCOPED_TRACE(name.toStdString());
        ResetTheErrorLogger();
        logic.InitializeForm();
        logic.DataFileName = name;
        logic.StartStopButtonClick();
        EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 0);
        EXPECT_EQ(logic.StartStopCaption, "Start");
        EXPECT_TRUE(logic.FileControlsEnabled);
        ASSERT_EQ(theErrorLogger().Count(), 1);
        EXPECT_EQ(theErrorLogger().GetErrorLog(0, 1), "Invalid Log file name");
        EXPECT_EQ(theErrorLogger().GetSeverity(0), ERROR_MESSAGE);
        // The error also raises the non-blocking message with help context 122 and a life count of
        // 10. OKButtonClick closes it so the next pass starts clean.
        EXPECT_EQ(NonBlockingMessageLogic().HelpContext, 122);
        EXPECT_EQ(NonBlockingMessageLogic().LifeCount, 10u);
        NonBlockingMessageLogic().OKButtonClick();
    }

    // No hardware object yet: logging starts, and its start record waits for
    // the first record the hardware stamps.
    theDiagnosticsLog().Hooks.TimeStamp = nullptr;
    logic.DataFileName = Path("new.dat");
    // The name is usable now. With no time stamp hook the start record stays pending, yet the
    // error logger already has the start entry.
    logic.StartStopButtonClick();
    EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 1);
    EXPECT_TRUE(theDiagnosticsLog().StartRecordPending);
    EXPECT_EQ(theErrorLogger().GetErrorLog(theErrorLogger().Count() - 1, 1), "Started logging to file");
}

TEST_P(LoggingDialogTest, StartAndStopThroughTheDialog) {
    // While logging, the button reads Stop and Browse is disabled; stopping undoes both.
    TLoggingDialog dialog;
    dialog.Logic().DisplayGraph = [this](const QString& path) { shown << path; };
    theDiagnosticsLog().LogFileName = Path("run.dat");
    dialog.ShowDialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.StartStopButton->text(), "Start");

    dialog.StartStopButton->click();
    EXPECT_EQ(dialog.StartStopButton->text(), "Stop");
    EXPECT_FALSE(dialog.BrowseButton->isEnabled());
    // Starting through the dialog also stores LoggingEnabled in the registry.
    EXPECT_EQ(SavedInteger("LoggingEnabled"), 1);
    dialog.StartStopButton->click();
    EXPECT_EQ(dialog.StartStopButton->text(), "Start");
    EXPECT_TRUE(dialog.BrowseButton->isEnabled());
    EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 0);

    const QByteArray file = Bytes(Path("run.dat"));
    // Both records carry the fixture's 500.00 stamp in a 15-wide column, with the message in field
    // 14.
    EXPECT_TRUE(file.contains("\r\n         500.00,,,,,,,,,,,,,,,Started logging to file\r\n"));
    EXPECT_TRUE(file.endsWith("\r\n         500.00,,,,,,,,,,,,,,,Stopped loggin to file\r\n"));
    ASSERT_EQ(theErrorLogger().Count(), 2);
    EXPECT_EQ(theErrorLogger().GetErrorLog(0, 1), "Started logging to file");
    EXPECT_EQ(theErrorLogger().GetErrorLog(1, 1), "Stopped logging to file");
    // The start and stop entries go only to the error log, so no non-blocking message window
    // shows.
    EXPECT_FALSE(NonBlockingMessageLogic().Visible()); // log-only messages

    dialog.ViewButton->click();
    EXPECT_EQ(shown, QStringList{Path("run.dat")});
    dialog.OKBtn->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_P(LoggingDialogTest, BrowseKeepsFiveVisitedFilesNewestFirst) {
    QStringList starts;
    logic.BrowseFile = [&](const QString& start) {
        starts << start;
        return browseAnswer;
    };
    // Without a name yet, the file dialog opens in the folder of the
    // configuration file, not in the one the console was started from.
    He3Config().ConfigurationFilePath = Path("Quelvo.cfg");
    // A full list of five, newest first. Choosing "f" puts it at the front and drops "a", the
    // oldest.
    theDiagnosticsLog().VisitedLogFiles = {"e", "d", "c", "b", "a"};
    browseAnswer = QStringLiteral("f");
    logic.BrowseButtonClick();
    EXPECT_EQ(logic.DataFileName, "f");
    logic.BrowseButtonClick();
    // The first browse opens in the configuration file's folder, and the second opens at the
    // current name "f".
    EXPECT_EQ(starts, (QStringList{m_dir.path(), "f"}));
    EXPECT_EQ(theDiagnosticsLog().VisitedLogFiles, (QStringList{"f", "e", "d", "c", "b"}));
    browseAnswer = QStringLiteral("c"); // already there: the list stays
    logic.BrowseButtonClick();
    EXPECT_EQ(logic.DataFileName, "c");
    EXPECT_EQ(theDiagnosticsLog().VisitedLogFiles, (QStringList{"f", "e", "d", "c", "b"}));
    browseAnswer.reset(); // cancelled
    logic.BrowseButtonClick();
    // Cancelling keeps the last chosen name.
    EXPECT_EQ(logic.DataFileName, "c");

    logic.OKBtnClick();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)));
    // OK stores the visited list joined with commas, and the chosen name as LogFile.
    EXPECT_EQ(reg.ReadString(QStringLiteral("FilesVisited")), "f,e,d,c,b");
    EXPECT_EQ(reg.ReadString(QStringLiteral("LogFile")), "c");
}

TEST_P(LoggingDialogTest, ViewOnlyAnExistingFile) {
    logic.DataFileName = Path("absent.dat");
    logic.ViewButtonClick();
    // The message box callback gets the title "View Log File" and the text, and no graph is shown.
    EXPECT_EQ(boxes, QStringList{"View Log File: File does not exist. Nothing to view"});
    EXPECT_TRUE(shown.isEmpty());

    QFile f(Path("there.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    logic.DataFileName = Path("there.dat");
    // A viewer that throws EOleSysError must be caught inside ViewButtonClick.
    logic.DisplayGraph = [](const QString&) { throw EOleSysError(QStringLiteral("no host")); };
    EXPECT_NO_THROW(logic.ViewButtonClick());
}

TEST_P(LoggingDialogTest, FormShowsWhatTheFieldsHold) {
    // Fields 3, 6, 7 and 10 are logged; field 8 is not, so its row stays blank whatever the field
    // holds.
    theDiagnosticsLog().LogFieldMask = (1u << 6) | (1u << 7) | (1u << 10) | (1u << 3);
    logic.InitializeForm();
    TFields& f = theLogFields();
    f.SetField(6, 0.0125);
    f.SetField(7, 1);
    f.SetField(10, QString()); // probe out
    f.SetField(3, 42);
    f.SetField(8, 0); // not checked
    logic.LogToForm();
    // Numbers show with three decimals and the regional decimal separator.
    const QChar point = platform::Regional().DecimalSeparator;               // a window for the operator
    EXPECT_EQ(logic.Values[9], QStringLiteral("0.013").replace('.', point)); // pressure
    EXPECT_EQ(logic.Values[8], "Open");                                      // supply valve
    EXPECT_EQ(logic.Values[1], "---");                                       // temperature
    EXPECT_EQ(logic.Values[10], "42");                                       // pump speed
    EXPECT_EQ(logic.Values[7], "");                                          // bypass valve
    // Once field 10 holds a number, row 1 shows it instead of "---".
    f.SetField(10, 0.3);
    logic.LogToForm();
    EXPECT_EQ(logic.Values[1], QStringLiteral("0.300").replace('.', point));
}

TEST_P(LoggingDialogTest, ErrorGridRows) {
    // Row height is font + 4 per line: 3 lines at font 12 give 3*16 = 48, at font 20 give 3*24 =
    // 72, and one line gives 16 or 24.
    for (const auto& [lines, font, height] : {std::tuple{3, 12, 48}, {3, 20, 72}, {1, 12, 16}, {1, 20, 24}})
        EXPECT_EQ(ErrorLogRowHeight(lines, font), height) << lines << " lines, font " << font;

    // The grid keeps a row beyond the last entry, in steps of 20.
    for (const auto& [count, rows] : {std::pair{1, 20}, {19, 20}, {20, 40}, {41, 60}}) {
        // The row count is the next multiple of 20 above count: 19 gives 20, but 20 gives 40 so a
        // free row always remains. The top row follows the newest entry.
        logic.RefreshErrorLog(count);
        EXPECT_EQ(logic.ErrorLogRowCount, rows) << count;
        EXPECT_EQ(logic.ErrorLogTopRow, count);
    }

    TLoggingDialog dialog;
    QFont font = dialog.ErrorLog->font();
    font.setPixelSize(20);
    dialog.ErrorLog->setFont(font);
    // The backslash-r in the text splits it into three lines. The grid shows them with newlines,
    // in a 72-pixel row at font 20.
    theErrorLogger().SetError(0, WARNING_MESSAGE, QStringLiteral("one\\rtwo\\rthree"), 0, false);
    theErrorLogger().SetError(0, INSTRUCTIONAL_MESSAGE, QStringLiteral("single"), 0, false);
    EXPECT_EQ(dialog.ErrorLog->rowHeight(0), 72);
    EXPECT_EQ(dialog.ErrorLog->rowHeight(1), 24);
    EXPECT_EQ(dialog.ErrorLog->item(0, 3)->text(), "one\ntwo\nthree");
    // Two entries still get the minimum of 20 rows.
    EXPECT_EQ(dialog.ErrorLog->rowCount(), 20);
}

// The operator retypes the size in the real dialog, in the two usual ways,
// and leaves the box: what was typed is what OK saves; a size under 100 is
// refused with a message and the size stays.
TEST_P(LoggingDialogTest, SizeRetypedInTheDialogIsTheOneSaved) {
    FakeModalUi modal;
    TLoggingDialog dialog;
    // Sends key presses straight to the size box, so the widget does its own editing, as when an
    // operator types.
    auto type = [&](int key, const QString& text = QString()) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(dialog.FileSizeEditBox, &event);
    };
    // Focus out is what triggers the size check.
    auto leave = [&] {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(dialog.FileSizeEditBox, &out);
    };
    struct Case {
        const char* how;
        std::function<void()> clear;
        const char* typed;
        qint32 saved;
    };
    const Case cases[] = {
        {"over the selected text", [&] { dialog.FileSizeEditBox->selectAll(); }, "500", 500},
        {"after deleting it",
         [&] {
             // Five backspaces from the end clear "10000".
             for (int i = 0; i < 5; ++i)
                 type(Qt::Key_Backspace);
         },
         "500", 500},
        {"too small", [&] { dialog.FileSizeEditBox->selectAll(); }, "50", 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        modal.Messages.clear();
        theDiagnosticsLog().MaxFileSize = 10000 * 1024;
        dialog.ShowDialog();
        ASSERT_EQ(dialog.FileSizeEditBox->text(), "10000");
        // Moves the cursor to the end with no selection, so each case's clear step decides how the
        // old text is removed.
        dialog.FileSizeEditBox->end(false);
        c.clear();
        for (const QChar ch : QString::fromLatin1(c.typed))
            type(0, QString(ch));
        EXPECT_EQ(dialog.FileSizeEditBox->text(), c.typed);
        leave();
        // Only the too-small case, where the saved value stays 10000, expects a message.
        EXPECT_EQ(modal.Messages.size(), c.saved == 10000 ? 1 : 0) << modal.Messages.join('|').toStdString();
        EXPECT_EQ(dialog.FileSizeEditBox->text(), QString::number(c.saved));
        dialog.OKBtn->click();
        EXPECT_FALSE(dialog.isVisible());
        // The registry holds the size in KBytes, the same as the box shows.
        EXPECT_EQ(SavedInteger("MaxFileSize"), c.saved);
    }
}

// Return in the size or the interval box checks that box first: a refused
// value gets its message and the dialog stays open, the box selected for
// typing again, with nothing saved; a value taken goes on to OK, the default
// button. Browse never opens.
TEST_P(LoggingDialogTest, ReturnInABoxChecksThatBox) {
    FakeModalUi modal;
    int browsed = 0;
    // Messages do not run this script, so browsed counts only other modal dialogs, such as the
    // file dialog.
    modal.Script = [&](QDialog&) { ++browsed; };
    TLoggingDialog dialog;
    auto press = [&](QLineEdit* box, int key, const QString& text = QString()) {
        // A keypad Enter carries KeypadModifier, as real keypad input does.
        QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, text);
        QCoreApplication::sendEvent(box, &event);
    };
    // True only when the key exists and holds this value, which proves whether anything was
    // stored.
    auto saved = [](const char* name) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        return reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)) && reg.ValueExists(QString::fromLatin1(name));
    };
    struct Case {
        bool interval; // else the size box
        int key;
        const char* typed;
        const char* message; // "": taken
    };
    // Refused cases come first because saved() checks a registry shared by all cases, and a taken
    // case would store a value that later checks would find.
    const Case cases[] = {
        {true, Qt::Key_Return, "0",
         "An interval of 0 seconds is too short: it is at least 1 second. It stays 5 seconds."},
        {true, Qt::Key_Enter, "-5",
         "An interval of -5 seconds is too short: it is at least 1 second. It stays 5 seconds."},
        {true, Qt::Key_Return, "",
         "Enter the interval in seconds, a whole number from 1 to 86400. It stays 5 seconds."},
        {false, Qt::Key_Return, "50",
         "A Maximum File Size of 50 KBytes is too small: it is at least 100 KBytes. It stays 10000 KBytes."},
        {true, Qt::Key_Return, "10", ""},
        {false, Qt::Key_Enter, "500", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        modal.Messages.clear();
        theDiagnosticsLog().MaxFileSize = 10000 * 1024;
        theDiagnosticsLog().LogInterval = 5;
        dialog.ShowDialog();
        QLineEdit* box = c.interval ? dialog.IntervalEditBox : dialog.FileSizeEditBox;
        const QString before = box->text();
        // Select all and delete, then type each character, as an operator would.
        box->selectAll();
        press(box, Qt::Key_Backspace);
        for (const QChar ch : QString::fromLatin1(c.typed))
            press(box, 0, QString(ch));
        press(box, c.key);
        // A refused value comes back with the old text selected, so typing replaces it.
        if (*c.message) {
            EXPECT_EQ(modal.Messages, QStringList{QString::fromLatin1(c.message)});
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(box->text(), before);
            EXPECT_EQ(box->selectedText(), before);
            EXPECT_FALSE(saved("LogInterval") || saved("MaxFileSize"));
        } else {
            EXPECT_TRUE(modal.Messages.isEmpty()) << modal.Messages.join('|').toStdString();
            EXPECT_FALSE(dialog.isVisible());
            // Taken: Return went on to OK, which closed the dialog and saved the typed value.
            EXPECT_EQ(SavedInteger(c.interval ? "LogInterval" : "MaxFileSize"), QByteArray(c.typed).toInt());
        }
    }
    EXPECT_EQ(browsed, 0);
}

// A name in a folder that does not exist gets a message, and the file dialog
// stays open for another name.
TEST_P(LoggingDialogTest, BrowseRefusesANameInAFolderThatDoesNotExist) {
    FakeModalUi modal;
    TLoggingDialog dialog;
    theDiagnosticsLog().LogFileName = Path("run.dat");
    dialog.ShowDialog();
    bool stayedOpen = false;
    // The first accept names a missing folder and must leave the file dialog open. The second
    // resolves "new.dat" in the log file's folder, which gives Path("new.dat").
    modal.Script = [&](QDialog& shown) {
        auto& files = dynamic_cast<TBrowseFilesDialog&>(shown);
        files.selectFile(QStringLiteral("missing/new.dat"));
        files.accept();
        stayedOpen = files.isVisible();
        files.selectFile(QStringLiteral("new.dat"));
        files.accept();
    };
    dialog.BrowseButton->click();
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(modal.Messages.size(), 1);
    // The message names the missing folder with native separators.
    EXPECT_EQ(modal.Messages[0], QStringLiteral("The folder %1 does not exist: choose a file name in a folder that "
                                                "exists.")
                                     .arg(QDir::toNativeSeparators(Path("missing"))));
    EXPECT_EQ(dialog.DataFileNameBox->text(), Path("new.dat"));
}

// The error page opens with its newest entries in view at the dialog's size:
// the entries of the console's start come while the dialog was never shown.
TEST_P(LoggingDialogTest, ErrorPageOpensWithTheNewestEntriesInView) {
    // 2 entries fit in the view, while 30 need scrolling, which must land on the newest entry.
    for (const int count : {2, 30}) {
        SCOPED_TRACE(count);
        ResetTheErrorLogger();
        TLoggingDialog dialog;
        auto add = [](int n) {
            theErrorLogger().SetError(0, n % 2 ? WARNING_MESSAGE : INFO_MESSAGE, QStringLiteral("entry %1").arg(n), 0,
                                      false);
        };
        for (int n = 0; n < count; ++n)
            add(n);
        dialog.ShowDialog();
        dialog.LoggNoteBook->setCurrentIndex(2); // the operator picks the page
        QTableWidget* grid = dialog.ErrorLog;
        // A row counts as in view when its whole first cell lies within the viewport's height.
        auto inView = [grid](int row) {
            const QRect cell = grid->visualRect(grid->model()->index(row, 0));
            return cell.top() >= 0 && cell.bottom() < grid->viewport()->height();
        };
        EXPECT_TRUE(inView(count - 1));
        // The top visible row must hold an entry, so the grid has not scrolled into the blank rows
        // past the end.
        EXPECT_NE(grid->item(grid->rowAt(0), 3), nullptr); // no empty rows above the entries
        // With only a few entries the grid does not scroll at all.
        if (count < 10) {
            EXPECT_EQ(grid->rowAt(0), 0);
        }

        // Entries that come while the page is open scroll into view too.
        for (int n = count; n < count + 25; ++n)
            add(n);
        // 25 more entries go past the current multiple of 20 rows, so the grid grows and must
        // still scroll to the newest entry.
        EXPECT_TRUE(inView(count + 24));
        EXPECT_EQ(grid->item(count + 24, 3)->text(), QStringLiteral("entry %1").arg(count + 24));
    }
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(LoggingDialogTest);
