/*
 * Tests the data-file script extension, which writes data files with a [Header] section of keyword
 * entries and a [Data] section. That section has a label line and data lines whose first column is
 * seconds since New Year, taken from the fixture's clock. Header rewrites go through a temporary
 * file beside the data file and keep a .bak of the previous file. The cases inject faults such as
 * a read-only folder, a size limit or root's refusal, and check that no data is lost. Reading
 * tests cover header parsing, forward reads of numbered data lines through a window, files that
 * grow, and overlong lines. Separate tests kill the runner during a rewrite, check that graph
 * requests reach the host, and link the extension by name.
 */
#include "gasmonitor/data_file_script_extension.h"
#include "gasmonitor/gasvale_extensions.h"
#include "scripting/script_extension_classes.h"

#include "hostlink/diagnostics_log.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/atomic_file.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "platform/windows1252.h"
#include "scripting/tests/script_test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// At the fixture clock, 2 January 00:00:01.5, the time column is 86400 + 1.5 = 86401.50 seconds.
// It is right-aligned in 12 characters with two decimals.
const QByteArray kWrittenFile = "[Data]\r\nTime (sec),T (K),R (Ohm)\r\n    86401.50,1.5,100\r\n";

class DataFileScript : public testing_support::UnderBothSettings<ScriptFixture> {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // The extension is made for this runner and linked into it, so scripts can use its
        // instructions. The clock is fixed so that the time column is predictable.
        data = std::make_shared<TDataFileScriptExtension>(runner.get());
        runner->LinkExtension(data);
        clock.SetNow(QDateTime(QDate(2026, 1, 2), QTime(0, 0, 1, 500)));
    }
    void TearDown() override {
        data.reset();
        ScriptFixture::TearDown();
    }
    // Returns "<missing>" for a file that cannot be opened, so a missing file compares unequal to
    // any expected bytes.
    QByteArray Bytes(const QString& name) {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void WriteBytes(const QString& name, const QByteArray& bytes) {
        QFile f(m_dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Turns a thrown Exception into "ClassName: Message", or a marker when nothing was thrown, so
    // each case compares one string.
    static QString Raised(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            return e.ClassName() + QStringLiteral(": ") + e.Message();
        }
        return QStringLiteral("<nothing raised>");
    }

    std::shared_ptr<TDataFileScriptExtension> data;
};

TEST_P(DataFileScript, LabelAndDataLinesInTheHostLayout) {
    CompileAndRun(QStringLiteral(R"s(Function main(cmd){
  SetDataFileName("run.dat")
  WriteLabelDefLine("T (K),R (Ohm)")
  WriteDataLine("1.5,100")
  WriteDataLine(2.25)
}
)s"));
    EXPECT_EQ(prompt.Messages, QStringList());
    // A number given as the line is one item of it: a point, whatever the settings.
    EXPECT_EQ(Bytes(QStringLiteral("run.dat")), kWrittenFile + "    86401.50,2.25\r\n");

    // The time column counts the wall clock from New Year, as the host does: on
    // 1 July at noon that is 181.5 days, summer time or not.
    clock.SetNow(QDateTime(QDate(2026, 7, 1), QTime(12, 0)));
    // 1 January to 1 July 2026 is 181 days; with half a day more that is 181.5 × 86400 = 15681600
    // seconds.
    data->WriteDataLine(QStringLiteral("3"), TDataFileScriptExtension::lkData);
    EXPECT_TRUE(Bytes(QStringLiteral("run.dat")).endsWith("15681600.00,3\r\n"));
    EXPECT_EQ(data->NumFields(), 4); // blanks separate list items too
}

TEST_P(DataFileScript, WriteErrors) {
    // Each case gets a fresh extension, so no file name or label state carries from one case to
    // the next.
    const struct {
        const char* name;
        std::function<void(TDataFileScriptExtension&)> action;
        const char* raised;
    } cases[] = {
        {"data before labels",
         [](auto& x) {
             x.SetDataFileName(QStringLiteral("a.dat"));
             x.WriteDataLine(QStringLiteral("1"), TDataFileScriptExtension::lkData);
         },
         "EWizScriptRunError: The label definition line has to come first"},
        {"labels without a name",
         [](auto& x) { x.WriteDataLine(QStringLiteral("T"), TDataFileScriptExtension::lkLabel); },
         "EWizScriptRunError: Data file name empty. Set it with SetDataFileName"},
        {"header without a name", [](auto& x) { x.WriteDataFileHeader(); },
         "EWizScriptRunError: Data file name empty. Set it with SetDataFileName"},
        {"unknown keyword", [](auto& x) { x.AddToHeaderSection(QStringLiteral("SAMPLE, x")); },
         "EWizScriptRunError: Unrecognized data file declaration: SAMPLE"},
        {"folder that is not there",
         [](auto& x) {
             x.SetDataFileName(QStringLiteral("no/such/a.dat"));
             x.WriteDataLine(QStringLiteral("T"), TDataFileScriptExtension::lkLabel);
         },
         "EWizScriptRunError: Unable to open data file for writing: no/such/a.dat"},
        {"graph of a missing file", [](auto& x) { x.GraphDataFile(QStringLiteral("x.dat")); },
         "EWizScriptRunError: File x.dat does not exist. Nothing to view"},
        {"reading without a name", [](auto& x) { x.ReadDataLineIndexed(0); },
         "EWizScriptRunError: Data file name empty. Set it with SetDataFileName"},
    };
    for (const auto& c : cases) {
        TDataFileScriptExtension x(runner.get());
        EXPECT_EQ(Raised([&] { c.action(x); }), QString::fromLatin1(c.raised)) << c.name;
    }
    // The refused data line did not create a.dat.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("a.dat"))));
}

TEST_P(DataFileScript, NewNameNeedsItsOwnLabelLine) {
    // The label line is tied to the file name. Setting the same name again keeps it; a new name
    // needs a label line of its own.
    data->SetDataFileName(QStringLiteral("a.dat"));
    data->WriteDataLine(QStringLiteral("T"), TDataFileScriptExtension::lkLabel);
    data->SetDataFileName(QStringLiteral("a.dat")); // same name: labels still known
    data->WriteDataLine(QStringLiteral("1"), TDataFileScriptExtension::lkData);
    data->SetDataFileName(QStringLiteral("b.dat"));
    EXPECT_EQ(Raised([&] { data->WriteDataLine(QStringLiteral("1"), TDataFileScriptExtension::lkData); }),
              QStringLiteral("EWizScriptRunError: The label definition line has to come first"));
}

TEST_P(DataFileScript, HeaderEntriesByKeyword) {
    data->AddToHeaderSection(QStringLiteral("  TITLE, first"));
    data->AddToHeaderSection(QStringLiteral("title, KYRO Quelvo Diagnostics Log File"));
    data->AddToHeaderSection(QStringLiteral("STARTUPAXIS, X, 1, LINEAR"));
    data->AddToHeaderSection(QStringLiteral("STARTUPAXIS, Y1, 2, LOG"));
    data->AddToHeaderSection(QStringLiteral("STARTUPAXIS, Y1, 2, LINEAR"));
    data->AddToHeaderSection(QStringLiteral("INFO, \"a, b\", SAMPLE"));
    data->AddToHeaderSection(QStringLiteral("// made by hand"));
    data->AddToHeaderSection(QStringLiteral("BYAPP, Gasvale"));
    // One entry per keyword; the keyword ignores case and leading blanks, and a later entry
    // replaces an earlier one. STARTUPAXIS entries are told apart by their axis, so X and Y1 both
    // stay and only the last Y1 is kept. The "//" line is dropped. The order is set by the
    // extension, not by insertion.
    EXPECT_EQ(data->HeaderLines(), (QStringList{
                                       QStringLiteral("INFO, \"a, b\", SAMPLE"),
                                       QStringLiteral("BYAPP, Gasvale"),
                                       QStringLiteral("STARTUPAXIS, X, 1, LINEAR"),
                                       QStringLiteral("STARTUPAXIS, Y1, 2, LINEAR"),
                                       QStringLiteral("title, KYRO Quelvo Diagnostics Log File"),
                                   }));
}

TEST_P(DataFileScript, HeaderRewriteNeverCostsTheData) {
    // LF ends, a last line without an end, and bytes that are not text. The rewrite must keep the
    // data lines byte for byte and end every line with CR LF.
    const QByteArray old = "[Header]\nTITLE, old\n[Data]\nTime (sec),T (K)\n    10.00,1.5\n    11.00,\xe9\xff";
    const QByteArray rewritten = "[Header]\r\nBYAPP, Gasvale\r\nTITLE, new run\r\n[Data]\r\n"
                                 "Time (sec),T (K)\r\n    10.00,1.5\r\n    11.00,\xe9\xff\r\n";
    const QByteArray operators = "the operator's own file\r\n";
    const QString unableToWrite = QStringLiteral("EWizScriptRunError: Unable to open data file for writing: %1");
    enum Fault { None, ReadOnlyFolder, FullDisk };
    const struct {
        const char* name;
        QString file;
        bool operatorsBackup;
        Fault fault;
        QStringList files; // in the folder afterwards
    } cases[] = {
        {"the backup beside it", "run.dat", false, None, {"run.bak", "run.dat"}},
        {"an operator's backup stays", "run.dat", true, None, {"run.bak", "run.dat"}},
        {"a name ending in .bak", "run.bak", false, None, {"run.bak"}},
        {"a read-only folder", "run.dat", true, ReadOnlyFolder, {"run.bak", "run.dat"}},
        {"a full disk", "run.dat", false, FullDisk, {"run.dat"}},
        {"a full disk, operator's backup", "run.dat", true, FullDisk, {"run.bak", "run.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir folder(m_dir.path());
        // Empties the folder so that each case starts with only the files it writes.
        for (const QString& name : folder.entryList(QDir::Files))
            folder.remove(name);
        WriteBytes(c.file, old);
        if (c.operatorsBackup)
            WriteBytes(QStringLiteral("run.bak"), operators);
        TDataFileScriptExtension x(runner.get());
        x.SetDataFileName(c.file);
        x.AddToHeaderSection(QStringLiteral("TITLE, new run"));
        x.AddToHeaderSection(QStringLiteral("BYAPP, Gasvale"));
        QString raised;
        if (c.fault == ReadOnlyFolder) {
            // Takes write permission away from the folder, so the temporary file cannot be
            // created.
            ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            // Root writes into any folder: the refusal it would get elsewhere.
            std::optional<platform::ScopedFileFault> refused;
            // Root ignores folder permissions, so an EACCES on open is injected instead.
            if (::geteuid() == 0)
                refused.emplace(platform::FileStep::Open, EACCES);
            raised = Raised([&] { x.WriteDataFileHeader(); });
            refused.reset();
            // Restores write permission so that later cases and teardown can change the folder.
            QFile::setPermissions(m_dir.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else if (c.fault == FullDisk) {
            // The limit lies above the old file's size but below the rewritten file's size, so the
            // rewrite fails part way.
            testing_support::ScopedFileSizeLimit full(old.size() + 8);
            raised = Raised([&] { x.WriteDataFileHeader(); });
        } else {
            raised = Raised([&] { x.WriteDataFileHeader(); });
        }
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), c.files);
        if (c.fault == None) {
            EXPECT_EQ(raised, QStringLiteral("<nothing raised>"));
            EXPECT_EQ(Bytes(c.file), rewritten);
            if (c.file != QLatin1String("run.bak")) {
                EXPECT_EQ(Bytes(QStringLiteral("run.bak")), c.operatorsBackup ? operators : old);
            }
        } else {
            EXPECT_EQ(raised, unableToWrite.arg(c.file));
            EXPECT_EQ(Bytes(c.file), old);
            if (c.operatorsBackup) {
                EXPECT_EQ(Bytes(QStringLiteral("run.bak")), operators);
            }
        }
    }
}

TEST_P(DataFileScript, RewrittenHeadersKeepTheBackupOfTheLastOne) {
    data->SetDataFileName(QStringLiteral("run.dat"));
    data->AddToHeaderSection(QStringLiteral("TITLE, 1"));
    data->WriteDataLine(QStringLiteral("T (K)"), TDataFileScriptExtension::lkLabel);
    data->WriteDataLine(QStringLiteral("1.5"), TDataFileScriptExtension::lkData);
    QByteArray last;
    // Each rewrite backs up the file as it stood just before, which includes the data line written
    // after the previous rewrite.
    for (int i = 1; i <= 3; ++i) {
        last = Bytes(QStringLiteral("run.dat"));
        data->AddToHeaderSection(QStringLiteral("TITLE, %1").arg(i));
        data->WriteDataFileHeader();
        data->WriteDataLine(QString::number(i), TDataFileScriptExtension::lkData);
        EXPECT_EQ(Bytes(QStringLiteral("run.bak")), last);
    }
    // Only the last TITLE remains. Every data line has the same time because the clock never
    // moves.
    EXPECT_EQ(Bytes(QStringLiteral("run.dat")), "[Header]\r\nTITLE, 3\r\n[Data]\r\nTime (sec),T (K)\r\n"
                                                "    86401.50,1.5\r\n    86401.50,1\r\n    86401.50,2\r\n"
                                                "    86401.50,3\r\n");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), (QStringList{"run.bak", "run.dat"}));

    // A line that meets a full disk is not written at all, and raises.
    const QByteArray before = Bytes(QStringLiteral("run.dat"));
    {
        // A new data line is 16 bytes ("    86401.50,4\r\n"), and only 4 more fit, so the line
        // fails and no part of it may stay in the file.
        testing_support::ScopedFileSizeLimit full(before.size() + 4);
        EXPECT_EQ(Raised([&] { data->WriteDataLine(QStringLiteral("4"), TDataFileScriptExtension::lkData); }),
                  QStringLiteral("EWizScriptRunError: Unable to open data file for writing: run.dat"));
    }
    EXPECT_EQ(Bytes(QStringLiteral("run.dat")), before);
    // Once the limit is lifted, writing appends again after the last whole line.
    data->WriteDataLine(QStringLiteral("5"), TDataFileScriptExtension::lkData);
    EXPECT_EQ(Bytes(QStringLiteral("run.dat")), before + "    86401.50,5\r\n");
}

TEST_P(DataFileScript, HeaderForANewFile) {
    data->AddToHeaderSection(QStringLiteral("TITLE, new run"));
    data->AddToHeaderSection(QStringLiteral("BYAPP, Gasvale"));
    // A header for a new file, then the data lines after it.
    data->SetDataFileName(QStringLiteral("fresh"));
    // A header written before any label or data line starts the file itself; with no old file, no
    // backup is made.
    data->WriteDataFileHeader();
    data->WriteDataLine(QStringLiteral("T (K),R (Ohm)"), TDataFileScriptExtension::lkLabel);
    data->WriteDataLine(QStringLiteral("1.5,100"), TDataFileScriptExtension::lkData);
    EXPECT_EQ(Bytes(QStringLiteral("fresh")), "[Header]\r\nBYAPP, Gasvale\r\nTITLE, new run\r\n" + kWrittenFile);
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("fresh.bak"))));
}

TEST_P(DataFileScript, ReadingHeaders) {
    const struct {
        const char* name;
        QByteArray file;
        QStringList header;
        int numFields;
    } cases[] = {
        {"CR LF", "[Header]\r\nTITLE, a b\r\nBYAPP, X\r\n[Data]\r\nTime (sec),T,R\r\n", {"BYAPP, X", "TITLE, a b"}, 3},
        {"LF, blanks and blank lines", "[Header]\n  TITLE, t  \n\n;note\n[Data]\nTime (sec),T\n", {"TITLE, t"}, 2},
        {"continuation goes to the previous entry", "[Header]\nINFO, k, 1\nmore, 2\n[Data]\n", {"more, 2"}, -1},
        {"unknown first line is passed over", "[Header]\nSAMPLE, 1\nTITLE, t\n[Data]\n", {"TITLE, t"}, -1},
        {"last line of a file without data", "[Header]\nTITLE, t\nBYAPP, X", {"TITLE, t"}, -1},
        {"no header mark", "TITLE, t\n[Data]\nTime (sec),T\n", {}, -1},
        {"code page texts", "[Header]\r\nTITLE, R (\xB5\x80)\r\n[Data]\r\n", {"TITLE, R (\u00B5\u20AC)"}, -1},
    };
    for (const auto& c : cases) {
        WriteBytes(QStringLiteral("h.dat"), c.file);
        TDataFileScriptExtension x(runner.get());
        x.SetDataFileName(QStringLiteral("h.dat"));
        x.ReadDatafileHeader();
        EXPECT_EQ(x.HeaderLines(), c.header) << c.name;
        EXPECT_EQ(x.NumFields(), c.numFields) << c.name;
    }
}

// ReadDataFileHeader answers 0 with no name and for a missing file, and 1 for a file it could
// open, even one without a header mark. The two calls without arguments leave the Answer that
// Param set.
TEST_P(DataFileScript, ReadHeaderInstructionAnswersWhetherItRead) {
    WriteBytes(QStringLiteral("plain.dat"), "no header\r\n");
    CompileAndRun(QStringLiteral(R"s(Function main(cmd){
  Local a, b, c
  a = ReadDataFileHeader()
  SetDataFileName("missing.dat")
  b = ReadDataFileHeader()
  SetDataFileName("plain.dat")
  c = ReadDataFileHeader()
  Param(1, "kept")
  ReadDataLineAtTime()
  ReplaceInHeaderSection()
  Record(a, b, c, Answer)
}
)s"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(extension->Recorded, QStringList{QStringLiteral("0|0|1|kept")});
}

TEST_P(DataFileScript, DataLinesReadForwardByNumber) {
    QByteArray file = "[Header]\r\nTITLE, t\r\n[Data]\r\nTime (sec),T\r\n";
    for (int i = 1; i <= 200; ++i)
        file += QByteArray::number(i) + ",x\r\n";
    WriteBytes(QStringLiteral("r.dat"), file);
    data->SetDataFileName(QStringLiteral("r.dat"));
    EXPECT_EQ(data->ReadDataLineIndexed(0), QStringLiteral("Time (sec),T"));
    for (int n = 1; n <= 40; ++n)
        ASSERT_EQ(data->ReadDataLineIndexed(n), QString::number(n) + QStringLiteral(",x")) << n;
    EXPECT_EQ(Raised([&] { data->ReadDataLineIndexed(10); }),
              QStringLiteral("Exception: Cache'd read backwards not implemented yet"));
    // Far ahead of the window: read on to the line itself.
    EXPECT_EQ(data->ReadDataLineIndexed(150), QStringLiteral("150,x"));
    EXPECT_EQ(data->ReadDataLineIndexed(151), QStringLiteral("151,x"));
    // Past the last line, at 201, the answer is empty, and it stays empty even for the largest
    // int.
    EXPECT_EQ(data->ReadDataLineIndexed(201), QString());
    EXPECT_EQ(data->ReadDataLineIndexed(5000), QString());
    EXPECT_EQ(data->ReadDataLineIndexed(std::numeric_limits<int>::max()), QString());
}

TEST_P(DataFileScript, ReadsTheConsolesDiagnosticsLogInTheHostsCodePage) {
    TDiagnosticsLog log;
    // A fixed timestamp, so that the comment line's time is only the 101 passed with it.
    log.Hooks.TimeStamp = [] { return 100.0; };
    log.LogFileName = m_dir.filePath(QStringLiteral("diag.dat"));
    log.LoggingEnabled = 1;
    log.StartLogging();
    ASSERT_TRUE(log.LogFileOpen);
    const QString comment = QStringLiteral("Config file Pr\u00FCfstand M\u00FCnchen ") +
                            platform::FromWindows1252(testing_support::HighBytes());
    log.WriteLogComment(comment, 101);

    data->SetDataFileName(log.LogFileName);
    EXPECT_EQ(data->ReadDataLineIndexed(2), QStringLiteral("         101.00,,,,,,,,,,,,,,,") + comment);
}

TEST_P(DataFileScript, DataLinesOfSmallAndMarklessFiles) {
    // Same content with LF ends. Reading past the only data line gives an empty string.
    WriteBytes(QStringLiteral("small.dat"), QByteArray(kWrittenFile).replace("\r\n", "\n"));
    data->SetDataFileName(QStringLiteral("small.dat"));
    EXPECT_EQ(data->ReadDataLineIndexed(0), QStringLiteral("Time (sec),T (K),R (Ohm)"));
    EXPECT_EQ(data->ReadDataLineIndexed(1), QStringLiteral("    86401.50,1.5,100"));
    EXPECT_EQ(data->ReadDataLineIndexed(2), QString());

    // The mark must be among the first 1000 lines.
    QByteArray late;
    for (int i = 0; i < 1000; ++i)
        late += "x\n";
    WriteBytes(QStringLiteral("late.dat"), late + "[Data]\nTime (sec),T\n");
    TDataFileScriptExtension x(runner.get());
    x.SetDataFileName(QStringLiteral("late.dat"));
    EXPECT_EQ(x.ReadDataLineIndexed(0), QString());
}

// A wizard that reads back what it writes: the window ended with the file,
// the file grew, and reading goes on into the lines written since.
TEST_P(DataFileScript, ReadsOnInAFileThatGrowsWhileItIsRead) {
    data->SetDataFileName(QStringLiteral("grow.dat"));
    data->WriteDataLine(QStringLiteral("T"), TDataFileScriptExtension::lkLabel);
    data->WriteDataLine(QStringLiteral("1"), TDataFileScriptExtension::lkData);
    EXPECT_TRUE(data->ReadDataLineIndexed(1).endsWith(QStringLiteral(",1")));
    for (int i = 2; i <= 40; ++i)
        data->WriteDataLine(QString::number(i), TDataFileScriptExtension::lkData);
    // Lines written after the window was filled are found by reading on into the grown file.
    for (int i = 2; i <= 40; ++i)
        ASSERT_TRUE(data->ReadDataLineIndexed(i).endsWith(QStringLiteral(",%1").arg(i))) << i;
    EXPECT_EQ(data->ReadDataLineIndexed(41), QString());
}

// A line longer than a script text may be is refused before more of it is read.
TEST_P(DataFileScript, DataLineLongerThanATextIsAnError) {
    QByteArray file = "[Data]\r\nTime (sec),T\r\n1,";
    // The "1," before the digits makes the line kMaxScriptTextLength + 2 characters long.
    file += QByteArray(kMaxScriptTextLength, '5') + "\r\n2,x\r\n";
    WriteBytes(QStringLiteral("long.dat"), file);
    data->SetDataFileName(QStringLiteral("long.dat"));
    const QString error = Raised([&] { data->ReadDataLineIndexed(1); });
    EXPECT_EQ(error, QStringLiteral("EWizScriptRunError: Text too long: %1 characters, a script text holds at most %2")
                         .arg(kMaxScriptTextLength + 2)
                         .arg(kMaxScriptTextLength));
    // Every read starts again and meets the same line.
    EXPECT_EQ(Raised([&] { data->ReadDataLineIndexed(0); }), error);
}

TEST_P(DataFileScript, GraphReachesTheHostApplication) {
    // A host process that records the calls it gets. GraphDataFile with no file name must not
    // reach it, so only one call is expected.
    testing_support::TessaroStandin host(QStringLiteral("kyro-host"), {QStringLiteral("--model=kyro")});
    ASSERT_TRUE(host.Started());
    WriteBytes(QStringLiteral("g.dat"), kWrittenFile);
    CompileAndRun(QStringLiteral(R"s(Function main(cmd){
  GraphDataFile()
  SetDataFileName("g.dat")
  GraphDataFile()
}
)s"));
    EXPECT_EQ(prompt.Messages, QStringList());
    EXPECT_EQ(host.CallLog(),
              QStringList{QStringLiteral("DisplayGraph(0,%1)").arg(m_dir.filePath(QStringLiteral("g.dat")))});
}

} // namespace

namespace {

// A wizard killed while it rewrites a header: the data file on the disk is
// the old one or the new one, each with every line written before. The
// wizard writes rounds of lines and a header after each until it is killed,
// so the kill always meets it running, whenever it lands.
class DataFileWizardKilled : public testing_support::HostileSettingsTest {};

TEST_P(DataFileWizardKilled, LeavesEveryLineWrittenBeforeTheKill) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Each round writes 25000 lines and then rewrites the header. The outer loop's condition stays
    // true, so only the kill ends the run.
    constexpr int kLinesPerRound = 25000;
    write("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=DataFileScript\r\n");
    write("kill.wsc", "Function main(cmd){\n"
                      "  Local i\n  Local n\n"
                      "  SetDataFileName(\"run.dat\")\n"
                      "  AddToHeaderSection(\"TITLE, killed run\")\n"
                      "  WriteLabelDefLine(\"N\")\n"
                      "  While (n >= 0) {\n"
                      "    n = n + 1\n"
                      "    While (i < n * " +
                          QByteArray::number(kLinesPerRound) +
                          ") {\n"
                          "      i = i + 1\n"
                          "      WriteDataLine(i)\n"
                          "    }\n"
                          "    WriteDataFileHeader()\n"
                          "  }\n"
                          "}\n");

    // Watches the folder for created files, so that the test can count the temporary "run.dat."
    // names that rewrites make.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE), 0);
    QProcess wizard;
    wizard.setWorkingDirectory(dir.path());
    wizard.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", {"kill.wsc"});
    ASSERT_TRUE(wizard.waitForStarted(30000));

    // Each rewrite builds its file under a temporary name beside the data
    // file; the fourth such name is the moment to kill (a loaded machine may
    // tell the test late, when the wizard has finished that rewrite and gone on).
    int rewrites = 0;
    QElapsedTimer deadline;
    deadline.start();
    while (rewrites < 4 && deadline.elapsed() < 120000) {
        pollfd fd{watch, POLLIN, 0};
        if (::poll(&fd, 1, 1000) <= 0)
            continue;
        // Aligned so the buffer can be read as inotify_event records.
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && QByteArray(event->name).startsWith("run.dat.") && ++rewrites == 4)
                ::kill(pid_t(wizard.processId()), SIGKILL);
            // Each record is the fixed header followed by len bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    // Four rewrites means at least four full rounds had been written before the kill.
    ASSERT_EQ(rewrites, 4);
    ASSERT_TRUE(wizard.waitForFinished(30000));
    EXPECT_EQ(wizard.exitStatus(), QProcess::CrashExit);
    // A kill before the new file took the name leaves its temporary, one at most.
    EXPECT_LE(QDir(dir.path()).entryList({"run.dat.*"}, QDir::Files).size(), 1);

    QFile file(dir.filePath("run.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Splitting on '\n' leaves the '\r' on each line and an empty last element when the file ends
    // with a line end.
    const QList<QByteArray> lines = file.readAll().split('\n');
    const qsizetype data = lines.indexOf("[Data]\r");
    ASSERT_GE(data, 0);
    ASSERT_EQ(lines.value(data + 1), "Time (sec),N\r");
    // Every line of the four rounds, maybe lines of the next after them, each
    // whole, in order, and nothing after the last line end.
    ASSERT_EQ(lines.last(), QByteArray());
    // Subtracts the part up to and including [Data], the label line, and the empty element after
    // the last line end.
    const qsizetype written = lines.size() - data - 3;
    ASSERT_GE(written, 4 * kLinesPerRound);
    for (int i = 1; i <= written; ++i) {
        const QByteArray& line = lines[data + 1 + i];
        // Data line i holds the number i after its time column, so any gap, repeat or cut line
        // fails here.
        ASSERT_TRUE(line.endsWith("," + QByteArray::number(i) + "\r")) << i << ": " << line.constData();
    }
}

QUELVO_UNDER_BOTH_SETTINGS(DataFileWizardKilled);

TEST(GasMonitorExtensions, LinkByName) {
    // Registering the factories lets LinkExtensions find "DataFileScript" by name. The reset at
    // the end keeps them out of other tests.
    RegisterGasvaleExtensions();
    TRunnableEngine engine;
    engine.LinkExtensions(QStringLiteral("DataFileScript"));
    EXPECT_EQ(engine.NumExtensions(), 1);
    EXPECT_NE(engine.ParseExtendedInstruction(QStringLiteral("WriteLabelDefLine")), NOT_AN_INSTRUCTION);
    ResetScriptExtensionFactories();
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(DataFileScript);
