#include "console/ui/logging_dialog.h"

#include "console/error_logger.h"
#include "console/he3_configuration.h"
#include "hostlink/diagnostics_log.h"
#include "platform/clock.h"
#include "platform/regional_settings.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LoggingDialogTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ResetTheDiagnosticsLog();
        ResetTheErrorLogger();
        theDiagnosticsLog().Hooks.TimeStamp = [] { return 500.0; };
        logic.BrowseFile = [this](const QString&) { return browseAnswer; };
        logic.MessageBox = [this](const QString& text, const QString& title) { boxes << title + ": " + text; };
        logic.DisplayGraph = [this](const QString& path) { shown << path; };
    }
    void TearDown() override { testing_support::ResetProcessWide(); }
    static qint32 SavedInteger(const char* name) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        EXPECT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)));
        return reg.ReadInteger(QString::fromLatin1(name));
    }
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    testing_support::TempRegistry m_registry;
    QTemporaryDir m_dir;
    platform::ManualClock m_clock;
    platform::ScopedClock m_scoped{m_clock};
    TLoggingDialogLogic logic;
    std::optional<QString> browseAnswer;
    QStringList boxes;
    QStringList shown;
};

TEST_P(LoggingDialogTest, OkSavesTheMaskWithCommentAndDebugFieldsByTheFlag) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        He3Config().DebugMode = debug;
        // An older mask that held debug fields.
        theDiagnosticsLog().LogFieldMask = (1u << 3) | (1u << 16) | (1u << 21);
        logic.InitializeForm();
        EXPECT_TRUE(logic.Checked[10]); // pump speed row
        logic.CheckBoxClick(0, true);   // set point, field 9
        EXPECT_EQ(logic.Values[0], "---");
        logic.OKBtnClick();
        const quint32 saved = static_cast<quint32>(SavedInteger("FieldsToLog"));
        EXPECT_EQ(saved & 0x7FFFu, (1u << 3) | (1u << 9) | (1u << 14));
        EXPECT_EQ(saved & 0x3F8000u, debug ? 0x3F8000u : 0u);
        EXPECT_EQ(theDiagnosticsLog().DialogFieldMask, 0u);
        EXPECT_FALSE(logic.Visible);
    }
}

TEST_P(LoggingDialogTest, EditBoxesKeepTheLastValidText) {
    theDiagnosticsLog().MaxFileSize = 100 * 1024;
    theDiagnosticsLog().LogInterval = 5;
    logic.InitializeForm();
    EXPECT_EQ(logic.FileSizeText, "100");
    struct Case {
        const char* typed;
        const char* size;
        const char* interval;
    };
    for (const Case& c : {Case{"250", "250", "250"}, Case{"50", "250", "50"}, Case{"abc", "250", "50"},
                          Case{"", "250", "50"}, Case{"100", "100", "100"}}) {
        SCOPED_TRACE(c.typed);
        logic.FileSizeEditBoxChange(QString::fromLatin1(c.typed));
        logic.IntervalEditBoxChange(QString::fromLatin1(c.typed));
        EXPECT_EQ(logic.FileSizeText, c.size);
        EXPECT_EQ(logic.IntervalText, c.interval);
    }
    logic.AcceptFormData();
    EXPECT_EQ(theDiagnosticsLog().MaxFileSize, 102400);
    EXPECT_EQ(theDiagnosticsLog().LogInterval, 100);
}

TEST_P(LoggingDialogTest, StartWithAnUnusableNameLeavesLoggingOff) {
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
        EXPECT_EQ(NonBlockingMessageLogic().HelpContext, 122);
        EXPECT_EQ(NonBlockingMessageLogic().LifeCount, 10u);
        NonBlockingMessageLogic().OKButtonClick();
    }

    // No hardware object yet: logging starts, and its start record waits for
    // the first record the hardware stamps.
    theDiagnosticsLog().Hooks.TimeStamp = nullptr;
    logic.DataFileName = Path("new.dat");
    logic.StartStopButtonClick();
    EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 1);
    EXPECT_TRUE(theDiagnosticsLog().StartRecordPending);
    EXPECT_EQ(theErrorLogger().GetErrorLog(theErrorLogger().Count() - 1, 1), "Started logging to file");
}

TEST_P(LoggingDialogTest, StartAndStopThroughTheDialog) {
    TLoggingDialog dialog;
    dialog.Logic().DisplayGraph = [this](const QString& path) { shown << path; };
    theDiagnosticsLog().LogFileName = Path("run.dat");
    dialog.ShowDialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.StartStopButton->text(), "Start");

    dialog.StartStopButton->click();
    EXPECT_EQ(dialog.StartStopButton->text(), "Stop");
    EXPECT_FALSE(dialog.BrowseButton->isEnabled());
    EXPECT_EQ(SavedInteger("LoggingEnabled"), 1);
    dialog.StartStopButton->click();
    EXPECT_EQ(dialog.StartStopButton->text(), "Start");
    EXPECT_TRUE(dialog.BrowseButton->isEnabled());
    EXPECT_EQ(theDiagnosticsLog().LoggingEnabled, 0);

    const QByteArray file = Bytes(Path("run.dat"));
    EXPECT_TRUE(file.contains("\r\n         500.00,,,,,,,,,,,,,,,Started logging to file\r\n"));
    EXPECT_TRUE(file.endsWith("\r\n         500.00,,,,,,,,,,,,,,,Stopped loggin to file\r\n"));
    ASSERT_EQ(theErrorLogger().Count(), 2);
    EXPECT_EQ(theErrorLogger().GetErrorLog(0, 1), "Started logging to file");
    EXPECT_EQ(theErrorLogger().GetErrorLog(1, 1), "Stopped logging to file");
    EXPECT_FALSE(NonBlockingMessageLogic().Visible()); // log-only messages

    dialog.ViewButton->click();
    EXPECT_EQ(shown, QStringList{Path("run.dat")});
    dialog.OKBtn->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_P(LoggingDialogTest, BrowseKeepsFiveVisitedFilesNewestFirst) {
    theDiagnosticsLog().VisitedLogFiles = {"e", "d", "c", "b", "a"};
    browseAnswer = QStringLiteral("f");
    logic.BrowseButtonClick();
    EXPECT_EQ(logic.DataFileName, "f");
    EXPECT_EQ(theDiagnosticsLog().VisitedLogFiles, (QStringList{"f", "e", "d", "c", "b"}));
    browseAnswer = QStringLiteral("c"); // already there: the list stays
    logic.BrowseButtonClick();
    EXPECT_EQ(logic.DataFileName, "c");
    EXPECT_EQ(theDiagnosticsLog().VisitedLogFiles, (QStringList{"f", "e", "d", "c", "b"}));
    browseAnswer.reset(); // cancelled
    logic.BrowseButtonClick();
    EXPECT_EQ(logic.DataFileName, "c");

    logic.OKBtnClick();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kLogSettingsKey)));
    EXPECT_EQ(reg.ReadString(QStringLiteral("FilesVisited")), "f,e,d,c,b");
    EXPECT_EQ(reg.ReadString(QStringLiteral("LogFile")), "c");
}

TEST_P(LoggingDialogTest, ViewOnlyAnExistingFile) {
    logic.DataFileName = Path("absent.dat");
    logic.ViewButtonClick();
    EXPECT_EQ(boxes, QStringList{"View Log File: File does not exist. Nothing to view"});
    EXPECT_TRUE(shown.isEmpty());

    QFile f(Path("there.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    logic.DataFileName = Path("there.dat");
    logic.DisplayGraph = [](const QString&) { throw EOleSysError(QStringLiteral("no host")); };
    EXPECT_NO_THROW(logic.ViewButtonClick());
}

TEST_P(LoggingDialogTest, FormShowsWhatTheFieldsHold) {
    theDiagnosticsLog().LogFieldMask = (1u << 6) | (1u << 7) | (1u << 10) | (1u << 3);
    logic.InitializeForm();
    TFields& f = theLogFields();
    f.SetField(6, 0.0125);
    f.SetField(7, 1);
    f.SetField(10, QString()); // probe out
    f.SetField(3, 42);
    f.SetField(8, 0); // not checked
    logic.LogToForm();
    const QChar point = platform::Regional().DecimalSeparator;               // a window for the operator
    EXPECT_EQ(logic.Values[9], QStringLiteral("0.013").replace('.', point)); // pressure
    EXPECT_EQ(logic.Values[8], "Open");                                      // supply valve
    EXPECT_EQ(logic.Values[1], "---");                                       // temperature
    EXPECT_EQ(logic.Values[10], "42");                                       // pump speed
    EXPECT_EQ(logic.Values[7], "");                                          // bypass valve
    f.SetField(10, 0.3);
    logic.LogToForm();
    EXPECT_EQ(logic.Values[1], QStringLiteral("0.300").replace('.', point));
}

TEST_P(LoggingDialogTest, ErrorGridRows) {
    for (const auto& [lines, font, height] : {std::tuple{3, 12, 48}, {3, 20, 72}, {1, 12, 16}, {1, 20, 24}})
        EXPECT_EQ(ErrorLogRowHeight(lines, font), height) << lines << " lines, font " << font;

    // The grid keeps a row beyond the last entry, in steps of 20.
    for (const auto& [count, rows] : {std::pair{1, 20}, {19, 20}, {20, 40}, {41, 60}}) {
        logic.RefreshErrorLog(count);
        EXPECT_EQ(logic.ErrorLogRowCount, rows) << count;
        EXPECT_EQ(logic.ErrorLogTopRow, count);
    }

    TLoggingDialog dialog;
    QFont font = dialog.ErrorLog->font();
    font.setPixelSize(20);
    dialog.ErrorLog->setFont(font);
    theErrorLogger().SetError(0, WARNING_MESSAGE, QStringLiteral("one\\rtwo\\rthree"), 0, false);
    theErrorLogger().SetError(0, INSTRUCTIONAL_MESSAGE, QStringLiteral("single"), 0, false);
    EXPECT_EQ(dialog.ErrorLog->rowHeight(0), 72);
    EXPECT_EQ(dialog.ErrorLog->rowHeight(1), 24);
    EXPECT_EQ(dialog.ErrorLog->item(0, 3)->text(), "one\ntwo\nthree");
    EXPECT_EQ(dialog.ErrorLog->rowCount(), 20);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(LoggingDialogTest);
