/*
 * Checks TIniFile against the rules of Windows profile files: names match without regard to case,
 * the first section or key of a name wins, values lose their blanks and one pair of quotes, and
 * text maps to the Windows code page byte for byte. Writes change only the lines they must and
 * copy the file's line ending. They refuse text that would break the file's structure and leave
 * the file as it was when they fail. Put and Bytes write and read the raw file, and Bytes answers
 * <missing> when the file cannot be opened. The macro at the end instantiates each test for the
 * default and the hostile settings.
 */
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/regional_settings.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;

namespace {

class IniFileTest : public testing_support::HostileSettingsTest {
protected:
    QTemporaryDir m_dir;
    // Built from m_dir, which is declared first and so already exists.
    QString m_path = m_dir.path() + "/test.ini";

    void Put(const QByteArray& bytes) {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray Bytes() const {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll();
    }
};

// The sample holds a comment, an indented comment, a value with blanks around it, a quoted value,
// a line without an equals sign, a repeated key, a repeated section in other case and a last line
// without a break, so each read and write rule has something to act on.
const QByteArray kOptionFile = "; option file\r\n"
                               "\r\n"
                               "[Thermometer]\r\n"
                               "  ; calibrated 2019\r\n"
                               "Name = RuOx 1234 \r\n"
                               "Table=\"C:\\Tables\\ruox.tbl\"\r\n"
                               "garbage line without equals\r\n"
                               "Table=second ignored\r\n"
                               "\r\n"
                               "[Heater]\r\n"
                               "Range=3\r\n"
                               "Max=1,5\r\n"
                               "\r\n"
                               "[thermometer]\r\n"
                               "Name=duplicate section ignored\r\n"
                               "Extra=1"; // no final line break

} // namespace

TEST_P(IniFileTest, ReadsLikeTheProfileFunctions) {
    Put(kOptionFile);
    TIniFile ini(m_path);
    // Section and key match without regard to case, and the blanks around the value are dropped.
    EXPECT_EQ(ini.ReadString("THERMOMETER", "name", "def"), "RuOx 1234");
    // The surrounding quotes go; the backslashes stay as they are.
    EXPECT_EQ(ini.ReadString("Thermometer", "Table", "def"), "C:\\Tables\\ruox.tbl");
    EXPECT_EQ(ini.ReadString("Thermometer", "Extra", "def"), "def"); // only in the duplicate
    // A line without an equals sign is not a key, and neither is an indented comment.
    EXPECT_EQ(ini.ReadString("Thermometer", "garbage line without equals", "def"), "def");
    EXPECT_EQ(ini.ReadString("Thermometer", "; calibrated 2019", "def"), "def");
    EXPECT_EQ(ini.ReadString("Nope", "Name", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("Heater", "Range", 0), 3);
    // 1,5 is not an integer, so the default comes back.
    EXPECT_EQ(ini.ReadInteger("Heater", "Max", -1), -1); // not an integer
    EXPECT_EQ(ini.ReadInteger("Heater", "Missing", 42), 42);
    // Range holds 3, and a nonzero integer reads as true.
    EXPECT_TRUE(ini.ReadBool("Heater", "Range", false));
    EXPECT_TRUE(ini.ReadBool("Heater", "Missing", true));

    // Each section name is listed once, in the spelling first seen; the lower-case repeat adds
    // nothing.
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Thermometer", "Heater"}));
    // Only the keys of the first section are listed, and Table appears once although it is written
    // twice.
    EXPECT_EQ(ini.ReadSection("thermometer"), (QStringList{"Name", "Table"}));
    EXPECT_EQ(ini.ReadSectionValues("Thermometer"), (QStringList{"Name=RuOx 1234", "Table=C:\\Tables\\ruox.tbl"}));
    EXPECT_TRUE(ini.SectionExists("HEATER"));
    EXPECT_FALSE(ini.SectionExists("Cooler"));
    EXPECT_TRUE(ini.ValueExists("heater", "range"));
    // A key of another section does not count.
    EXPECT_FALSE(ini.ValueExists("heater", "name"));
}

TEST_P(IniFileTest, QuotesAndBlanksAroundValues) {
    Put("[S]\n"
        "a=\"  quoted  \"\n"
        "b=\"\"\n"
        "c=\"\"inner\"\"\n"
        "d=\"open\n"
        "e = \t spaced \t\n"
        " f=x=y\n"
        "=nokey\n");
    TIniFile ini(m_path);
    // Quotes keep the blanks inside them.
    EXPECT_EQ(ini.ReadString("S", "a", "?"), "  quoted  ");
    EXPECT_EQ(ini.ReadString("S", "b", "?"), "");
    // Only the outer pair of quotes is removed, so the inner ones stay.
    EXPECT_EQ(ini.ReadString("S", "c", "?"), "\"inner\"");
    // A quote without its closing partner is kept as text.
    EXPECT_EQ(ini.ReadString("S", "d", "?"), "\"open");
    // Tabs and spaces around the value are dropped alike.
    EXPECT_EQ(ini.ReadString("S", "e", "?"), "spaced");
    // The key loses its leading blank, and the value starts after the first equals sign.
    EXPECT_EQ(ini.ReadString("S", "f", "?"), "x=y");
    // The line with an empty key is not listed.
    EXPECT_EQ(ini.ReadSection("S"), (QStringList{"a", "b", "c", "d", "e", "f"}));
}

TEST_P(IniFileTest, FloatsAreWrittenWithAPointAndReadWithEitherSeparator) {
    Put("[S]\nPoint=1.5\nComma=1,5\nWord=abc\n");
    TIniFile ini(m_path);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Point", 0), 1.5);
    // Typed by hand under a comma locale: it reads there, and nowhere else.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Comma", -1), Hostile() ? 1.5 : -1);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Word", -1), -1);
    // The written value uses a point in both runs, and ReadString gives back the raw text.
    ini.WriteFloat("S", "Written", 0.25);
    EXPECT_EQ(ini.ReadString("S", "Written", ""), "0.25");
}

TEST_P(IniFileTest, TextIsTheWindowsCodePageByteForByte) {
    const QByteArray high = testing_support::HighBytes();
    Put("[Thermometer \xB5]\r\nName=<" + high + ">\r\n");
    TIniFile ini(m_path);
    // The section is found through the µ of the code page, so names are decoded the same way as
    // values.
    const QString name = ini.ReadString(QStringLiteral("Thermometer \u00B5"), "Name", "");
    EXPECT_EQ(name.mid(1, 2), QStringLiteral("\u20AC\u0081")); // 0x80, 0x81
    EXPECT_EQ(name.mid(0x36, 1), QStringLiteral("\u00B5"));    // 0xB5
    // Writing the decoded text back gives the original bytes; ° becomes its single code page byte
    // 0xB0, and the file's CRLF is kept.
    ini.WriteString(QStringLiteral("Thermometer \u00B5"), "Name", name);
    ini.WriteString(QStringLiteral("Thermometer \u00B5"), "Unit", QStringLiteral("\u00B0C"));
    EXPECT_EQ(Bytes(), "[Thermometer \xB5]\r\nName=<" + high +
                           ">\r\nUnit=\xB0"
                           "C\r\n");
}

TEST_P(IniFileTest, EditingOneKeyChangesOnlyItsLine) {
    Put(kOptionFile);
    TIniFile ini(m_path);
    // The key matches its line in another case; the line is rewritten as name=value without the
    // old blanks, and the name keeps the spelling it has in the file.
    ini.WriteString("thermometer", "NAME", "Cernox 77");
    QByteArray expected = kOptionFile;
    expected.replace("Name = RuOx 1234 \r\n", "Name=Cernox 77\r\n");
    EXPECT_EQ(Bytes(), expected);

    ini.WriteInteger("Heater", "Range", 4);
    expected.replace("Range=3\r\n", "Range=4\r\n");
    EXPECT_EQ(Bytes(), expected);

    // Blanks around the name: the same key, replaced in its line.
    ini.WriteString("Heater", " Range ", "5");
    expected.replace("Range=4\r\n", "Range=5\r\n");
    EXPECT_EQ(Bytes(), expected);
    // Puts the old value back without a check, only so the later expectations build on Range=4.
    ini.WriteString("Heater", "Range", "4");
    expected.replace("Range=5\r\n", "Range=4\r\n");

    // The key line of the duplicate section is never touched; the last line keeps its missing break.
    ini.WriteString("Thermometer", "Extra", "2");
    expected.replace("Table=second ignored\r\n", "Table=second ignored\r\nExtra=2\r\n");
    EXPECT_EQ(Bytes(), expected);
    EXPECT_TRUE(Bytes().endsWith("Extra=1"));
}

TEST_P(IniFileTest, AppendsKeysAndSectionsWithTheFileEnding) {
    struct Case {
        const char* name;
        QByteArray before;
        const char* section;
        QByteArray after;
    };
    // The cases show where a new line goes: after the section's last non-blank line, ending the
    // way the file's lines end. A missing final break is added first. A new section gets one blank
    // line before it unless the file already ends with one, and an empty file gets CRLF.
    const Case cases[] = {
        {"key at end of section before blank lines", "[A]\nx=1\n\n\n[B]\ny=2\n", "A", "[A]\nx=1\nk=v\n\n\n[B]\ny=2\n"},
        {"key after a section line without break", "; c\r\n[A]", "A", "; c\r\n[A]\r\nk=v\r\n"},
        {"key in last section without final break", "[A]\r\nx=1", "a", "[A]\r\nx=1\r\nk=v\r\n"},
        {"new section, LF file", "[A]\nx=1\n", "New", "[A]\nx=1\n\n[New]\nk=v\n"},
        {"new section after blank line", "[A]\nx=1\n\n", "New", "[A]\nx=1\n\n[New]\nk=v\n"},
        {"new section, no final break", "[A]\r\nx=1", "New", "[A]\r\nx=1\r\n\r\n[New]\r\nk=v\r\n"},
        {"empty file", "", "New", "[New]\r\nk=v\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        TIniFile(m_path).WriteString(c.section, "k", "v");
        EXPECT_EQ(Bytes(), c.after);
    }
}

TEST_P(IniFileTest, MissingFileAnswersDefaultsAndIsCreatedWithCrLf) {
    // The file does not exist yet: every read answers its default, and the lists come back empty.
    TIniFile ini(m_path);
    EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "k", 2.5), 2.5);
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_TRUE(ini.ReadSection("S").isEmpty());
    // Erasing and deleting on a missing file create nothing.
    ini.EraseSection("S");
    ini.DeleteKey("S", "k");
    EXPECT_EQ(Bytes(), "<missing>");
    // The first write creates the file with CRLF, and true is written as 1.
    ini.WriteBool("S", "On", true);
    ini.WriteInteger("S", "N", -3);
    EXPECT_EQ(Bytes(), "[S]\r\nOn=1\r\nN=-3\r\n");
}

TEST_P(IniFileTest, RefusedWritesLeaveTheFileAlone) {
    Put(kOptionFile);
    TIniFile ini(m_path);
    struct Case {
        QString section, key, value;
    };
    // Each case would add a line or a section header, or turn the key into another kind of line: a
    // line break in any part, an equals sign, a leading bracket or semicolon even after blanks, an
    // empty key, or a closing bracket or CR in a section name.
    const Case cases[] = {
        {"Heater", "Range", "3\r\n[Evil]"},
        {"Heater", "Range", "line\nbreak"},
        {"Heater", "a=b", "1"},
        {"Heater", "[Evil]", "1"},
        {"Heater", " ;comment", "1"},
        {"Heater", "two\nlines", "1"},
        {"Heater", "", "1"},
        {"Heat]er", "Range", "1"},
        {"Heater\r", "Range", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.section + "/" + c.key + "/" + c.value).toStdString());
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException);
        // Every refusal comes before any byte is written.
        EXPECT_EQ(Bytes(), kOptionFile);
    }
    // An unwritable place raises and leaves nothing behind.
    TIniFile nowhere(m_dir.path() + "/no/such/folder/x.ini");
    // Here the text passes the checks, and the failure comes from the missing folder.
    EXPECT_THROW(nowhere.WriteString("S", "k", "v"), EIniFileException);
}

// What an operator or a script hands on is refused only where it would break
// the file; whatever passes is written and reads back as it was.
TEST_P(IniFileTest, ConfigTextIsRefusedOnlyWhereItWouldBreakTheFile) {
    struct Case {
        QString key, value;
        const char* refusal; // nullptr: accepted
    };
    // Brackets are accepted in values and inside keys; a key is refused only when its first
    // non-blank character is an opening bracket or when it holds CR or LF, and a value only when
    // it holds CR or LF.
    const Case cases[] = {
        {"Range", "[1,2]", nullptr},
        {"Range", "[Evil]", nullptr},
        {"Range", "", nullptr},
        {"Ra[nge]", "a]b[", nullptr},
        {"[Evil]", "1", "Invalid configuration key '[Evil]'"},
        {"  [Evil", "1", "Invalid configuration key '  [Evil'"},
        {"Ra\nnge", "1", "Invalid configuration key 'Ra\nnge'"},
        {"Range\r", "1", "Invalid configuration key 'Range\r'"},
        {"Range", "3\r\n[Evil]", "Invalid configuration value '3\r\n[Evil]'"},
        {"Range", "3\n", "Invalid configuration value '3\n'"},
        {"Range", "\r", "Invalid configuration value '\r'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + "/" + c.value).toStdString());
        // The file is reset for each case, so every accepted write starts from the same two
        // sections.
        Put("[Heater]\r\nRange=3\r\n\r\n[Other]\r\nx=1\r\n");
        try {
            // CheckConfigText raises the same exception type as a refused write, and its message
            // quotes the text verbatim.
            CheckConfigText(c.key, c.value);
            EXPECT_EQ(c.refusal, nullptr);
            TIniFile ini(m_path);
            ini.WriteString("Heater", c.key, c.value);
            EXPECT_EQ(ini.ReadString("Heater", c.key, "<none>"), c.value);
            // An accepted value such as [Evil] must neither create a section nor disturb the next
            // one.
            EXPECT_EQ(ini.ReadSections(), QStringList({"Heater", "Other"}));
            EXPECT_EQ(ini.ReadString("Other", "x", "<none>"), "1");
        } catch (const EIniFileException& e) {
            ASSERT_NE(c.refusal, nullptr) << e.Message().toStdString();
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.refusal));
        }
    }
}

TEST_P(IniFileTest, EraseSectionAndDeleteKey) {
    Put(kOptionFile);
    TIniFile ini(m_path);
    // Deleting a key removes every line of that name in the first section, the repeated Table too,
    // so no later line shows through.
    ini.DeleteKey("THERMOMETER", "table");
    QByteArray expected = kOptionFile;
    expected.replace("Table=\"C:\\Tables\\ruox.tbl\"\r\n", "").replace("Table=second ignored\r\n", "");
    EXPECT_EQ(Bytes(), expected);
    EXPECT_FALSE(ini.ValueExists("Thermometer", "Table"));

    // Erasing a section takes its header, its lines and the blank line after it.
    ini.EraseSection("Heater");
    expected.replace("[Heater]\r\nRange=3\r\nMax=1,5\r\n\r\n", "");
    EXPECT_EQ(Bytes(), expected);

    // Both sections of the duplicated name go, so the old second one does not show through.
    ini.EraseSection("thermometer");
    EXPECT_EQ(Bytes(), "; option file\r\n\r\n");
    EXPECT_TRUE(ini.ReadSections().isEmpty());
}

TEST_P(IniFileTest, CommentGoesAfterTheSectionsLastLineAndNowhereElse) {
    Put(kOptionFile);
    TIniFile ini(m_path);
    // The comment goes after the section's last non-blank line, ahead of the blank line before the
    // next section, and is prefixed with a semicolon and a blank.
    ini.AddComment("heater", "Range updated");
    QByteArray expected = kOptionFile;
    expected.replace("Max=1,5\r\n", "Max=1,5\r\n; Range updated\r\n");
    EXPECT_EQ(Bytes(), expected);

    // A missing section neither raises nor writes.
    ini.AddComment("Missing", "never written");
    // A comment with a line break is refused, as keys and values are.
    EXPECT_THROW(ini.AddComment("Heater", "two\r\nlines"), EIniFileException);
    EXPECT_EQ(Bytes(), expected);
}

TEST_P(IniFileTest, AFullDiskKeepsEveryByteAndRaises) {
    Put(kOptionFile);
    TIniFile ini(m_path);
    const struct {
        const char* name;
        std::function<void()> write;
    } writes[] = {
        {"new value", [&] { ini.WriteString("Heater", "Range", QString(300, '4')); }},
        {"new key", [&] { ini.WriteString("Heater", "Extra", QString(300, 'x')); }},
        {"new section", [&] { ini.WriteInteger(QString(300, 's'), "k", 1); }},
        {"comment", [&] { ini.AddComment("Heater", QString(300, 'c')); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // The size limit equals the current size, so any write that adds bytes fails with File too
        // large.
        testing_support::ScopedFileSizeLimit full(kOptionFile.size());
        try {
            w.write();
            ADD_FAILURE() << "no exception";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), "Cannot write " + m_path + ": File too large");
        }
        // The file keeps every byte after each failure.
        EXPECT_EQ(Bytes(), kOptionFile);
    }
    // Writes that make the file smaller fail at any other step just the same.
    for (const FileStep step : {FileStep::Open, FileStep::Write, FileStep::Sync, FileStep::Close, FileStep::Rename}) {
        SCOPED_TRACE(int(step));
        ScopedFileFault fault(step, ENOSPC);
        EXPECT_THROW(ini.EraseSection("Heater"), EIniFileException);
        EXPECT_THROW(ini.DeleteKey("Heater", "Max"), EIniFileException);
        EXPECT_EQ(Bytes(), kOptionFile);
        // The value is still read from the untouched file.
        EXPECT_EQ(ini.ReadString("Heater", "Max", "def"), "1,5");
    }
    // Only the ini file is in the folder, so no failed step left a stray file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"test.ini"});
}

// Every read answers what the file holds at that moment, whoever changed it.
TEST_P(IniFileTest, ChangesByOtherProgramsShowAtTheNextRead) {
    TIniFile ini(m_path);
    // The relative name is resolved later, at each read.
    const TIniFile relative("test.ini");
    const QString cwd = QDir::currentPath();
    QTemporaryDir other;
    auto put = [&](const QByteArray& bytes) { Put(bytes); };
    // The old times are read first and put back after the change; k=1 and k=2 have the same
    // length, so the rewrite differs only in content.
    auto sameTimes = [&](const std::function<void()>& change) {
        // Same size, same modification time: only the change time tells.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &st), 0);
        change();
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), times, 0), 0);
    };
    const struct {
        const char* name;
        std::function<void()> change;
        const char* expected;
    } changes[] = {
        {"written", [&] { put("[S]\r\nk=1\r\n"); }, "1"},
        {"rewritten in place", [&] { sameTimes([&] { put("[S]\r\nk=2\r\n"); }); }, "2"},
        {"replaced",
         [&] {
             // A new file is renamed over the old one, so the path now leads to another file.
             QFile f(m_dir.filePath("new"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[S]\r\nk=3\r\n");
             f.close();
             ASSERT_TRUE(QFile::remove(m_path) && f.rename(m_path));
         },
         "3"},
        {"written here", [&] { TIniFile(m_path).WriteString("S", "k", "4"); }, "4"},
        {"written here, then in place", [&] { sameTimes([&] { put("[S]\r\nk=5\r\n"); }); }, "5"},
        {"removed", [&] { QFile::remove(m_path); }, "def"},
        {"back", [&] { put("[S]\r\nk=6\r\n"); }, "6"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(ini.ReadString("S", "k", "def"), c.expected);
        EXPECT_EQ(ini.ReadString("s", "K", "def"), c.expected); // and again
        EXPECT_EQ(ini.ReadSectionValues("S"), c.expected == QLatin1String("def")
                                                  ? QStringList()
                                                  : QStringList{"k=" + QString::fromLatin1(c.expected)});
    }

    // A relative name is the file of the current folder at each read.
    QFile there(other.filePath("test.ini"));
    ASSERT_TRUE(there.open(QIODevice::WriteOnly));
    there.write("[S]\r\nk=there\r\n");
    there.close();
    // From m_dir the name finds the file the loop left, which holds 6; from the other folder it
    // finds the new file.
    QDir::setCurrent(m_dir.path());
    EXPECT_EQ(relative.ReadString("S", "k", "def"), "6");
    QDir::setCurrent(other.path());
    EXPECT_EQ(relative.ReadString("S", "k", "def"), "there");
    // The current folder is put back, so later tests see the folder they started in.
    QDir::setCurrent(cwd);
}

// A UTF-8 byte order mark an editor left is no text on the first line only;
// further down its three bytes are the code page's characters of a key name,
// which a write keeps.
TEST_P(IniFileTest, AByteOrderMarkCountsOnlyOnTheFirstLine) {
    // The file starts with the mark, and the line holding B starts with the same three bytes.
    Put("\xEF\xBB\xBF[S]\r\nA=1\r\n\xEF\xBB\xBF"
        "B=2\r\n");
    TIniFile ini(m_path);
    const QString markAsText = QStringLiteral("\u00EF\u00BB\u00BF");
    EXPECT_EQ(ini.ReadString("S", "A", ""), QStringLiteral("1"));
    // On the third line the bytes are text, so a plain B is not a key there.
    EXPECT_EQ(ini.ReadString("S", "B", "none"), QStringLiteral("none"));
    EXPECT_EQ(ini.ReadString("S", markAsText + "B", ""), QStringLiteral("2"));
    // Writing through the decoded name rewrites only that line and keeps the mark at the start of
    // the file.
    ini.WriteString("S", markAsText + "B", "3");
    EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[S]\r\nA=1\r\n\xEF\xBB\xBF"
                       "B=3\r\n");
}

QUELVO_UNDER_BOTH_SETTINGS(IniFileTest);
