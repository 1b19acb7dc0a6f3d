/*
 * Tests the config-file script extension, driven from scripts run by the fixture and through its
 * static calls. The ini files live in the fixture's folder. The cases cover reading, writing and
 * reading back, clearing a section or a whole file into a single backup, and refusing keys and
 * values that would begin a new line or section. They also cover the size limit on read values,
 * registry instruction names that the compiler refuses, and the exit codes of the headless runner
 * program.
 */
#include "gasmonitor/cfg_file_script_extension.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"

#include "platform/errors.h"
#include "platform/testing/hostile_settings.h"

#include <QProcess>

namespace {

// Each test is parameterized so that it runs once under each of the two settings.
class CfgFileScriptTest : public testing_support::UnderBothSettings<GasmonitorFixture> {};

TEST_P(CfgFileScriptTest, ReadsWritesAndReadsBackInTheCurrentFolder) {
    // CR LF line ends, with section "S" and key "K" in upper case, so the second read below can
    // show that lookup ignores case.
    WriteFile("in.ini", "[S]\r\nK=hello\r\n");
    Run("CfgFileScript", R"(missing = ""
present = ""
empty = ""
back = ""
Function main(cmd){
  Global missing, present, empty, back
  ReadFromConfigFile("in.ini", "S", "Nope")
  missing = Answer
  ReadFromConfigFile("in.ini", "s", "k")
  present = Answer
  Load "kept"
  ReadFromConfigFile("", "S", "K")
  empty = Answer
  WriteToConfigFile("out.ini", "Sec", "Key", 2.5)
  ReadFromConfigFile("out.ini", "Sec", "Key")
  back = Answer
}
)");
    // An empty prompt means the script raised no run-time error.
    EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join("\n").toStdString();
    // A key that is not there leaves Answer as "0". An empty file name leaves the Answer that Load
    // set, which is "kept".
    EXPECT_EQ(Global("missing"), "0");
    EXPECT_EQ(Global("present"), "hello");
    EXPECT_EQ(Global("empty"), "kept");
    EXPECT_EQ(Global("back"), "2.5");
    // A new file gets its section and key with CR LF ends, and 2.5 is written as "2.5".
    EXPECT_EQ(ReadFile("out.ini"), "[Sec]\r\nKey=2.5\r\n");
}

TEST_P(CfgFileScriptTest, ClearRemovesASectionOrKeepsTheFileAsBackupOnce) {
    WriteFile("a.ini", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    // Only section A is dropped; the rest of the file keeps its bytes.
    TCfgFileScriptExtension::ClearConfig("a.ini", "A");
    EXPECT_EQ(ReadFile("a.ini"), "[B]\r\ny=2\r\n");

    // An empty section name moves the whole file to the name with ".bak" added.
    TCfgFileScriptExtension::ClearConfig("a.ini", "");
    EXPECT_FALSE(QFile::exists(Path("a.ini")));
    EXPECT_EQ(ReadFile("a.ini.bak"), "[B]\r\ny=2\r\n");

    // A second clear finds the backup in place and changes nothing.
    WriteFile("a.ini", "new");
    TCfgFileScriptExtension::ClearConfig("a.ini", "");
    EXPECT_EQ(ReadFile("a.ini"), "new");
    EXPECT_EQ(ReadFile("a.ini.bak"), "[B]\r\ny=2\r\n");
    // Clearing what is not there is no error.
    TCfgFileScriptExtension::ClearConfig("none.ini", "");
    TCfgFileScriptExtension::ClearConfig("none.ini", "S");
}

TEST_P(CfgFileScriptTest, KeysAndValuesThatWouldStartALineOfTheirOwnAreRefused) {
    const QByteArray before = "[S]\r\nK=1\r\n";
    WriteFile("c.ini", before);
    // Each pair would put a line break into the key or value, or a '[' at the start of a key (even
    // after a blank), and so would start a line or section of its own.
    const QString bad[][2] = {
        {"K", "1\r\nDebug=1"}, {"K", "1\n[Other]"}, {" [Other]", "1"}, {"[Other]", "1"}, {"K\nL", "1"},
    };
    for (const auto& b : bad) {
        EXPECT_THROW(TCfgFileScriptExtension::WriteConfigValue("c.ini", "S", b[0], b[1]), EIniFileException)
            << b[1].toStdString();
        // Each refusal throws before anything is written, so the file keeps its bytes.
        EXPECT_EQ(ReadFile("c.ini"), before);
    }
    // From a script: a run-time error of the script, the file untouched.
    Run("CfgFileScript", "Function main(cmd){\n  WriteToConfigFile(\"c.ini\", \"S\", \"[X]\", \"1\")\n}\n");
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_TRUE(prompt.Messages[0].contains("Invalid configuration key '[X]'")) << prompt.Messages[0].toStdString();
    EXPECT_EQ(ReadFile("c.ini"), before);

    // A value that only begins with '[' stays on its key's line and reads back.
    Run("CfgFileScript", "Function main(cmd){\n  WriteToConfigFile(\"c.ini\", \"S\", \"K\", \"[1,2]\")\n"
                         "  ReadFromConfigFile(\"c.ini\", \"S\", \"K\")\n  WriteToConfigFile(\"c.ini\", \"S\", "
                         "\"Back\", Answer)\n}\n");
    EXPECT_EQ(ReadFile("c.ini"), "[S]\r\nK=[1,2]\r\nBack=[1,2]\r\n");
}

TEST_P(CfgFileScriptTest, TooLongValueIsAnErrorOfTheScript) {
    // A 40000-character value, then a 32766-character value that must still read back whole.
    WriteFile("big.ini", "[S]\r\nK=" + QByteArray(40000, 'v') + "\r\nOk=" + QByteArray(32766, 'w') + "\r\n");
    EXPECT_EQ(TCfgFileScriptExtension::ReadConfigValue("big.ini", "S", "Ok").size(), 32766);
    Run("CfgFileScript", "Function main(cmd){\n  ReadFromConfigFile(\"big.ini\", \"S\", \"K\")\n}\n");
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_TRUE(prompt.Messages[0].contains("Value of S.K in file " + Path("big.ini") + " too big"))
        << prompt.Messages[0].toStdString();
}

TEST_P(CfgFileScriptTest, RegistryWordsAreNamedButNotAccepted) {
    Compile("CfgFileScript", "Function main(cmd){\n}\n");
    // There are 40 basic instructions, at indexes 0 to 39; index 40 is past the end and gives
    // "INVALID".
    EXPECT_EQ(engine->NumBasicInstructions(), 40);
    EXPECT_EQ(engine->BasicInstructionString(35), "ReadFromRegistry");
    EXPECT_EQ(engine->BasicInstructionString(39), "ClearConfigFile");
    EXPECT_EQ(engine->BasicInstructionString(40), "INVALID");
    try {
        Compile("CfgFileScript", "Function main(cmd){\n  ReadFromRegistry(\"a\")\n}\n");
        ADD_FAILURE() << "compiled";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains("Unknown instruction: ReadFromRegistry")) << e.Message().toStdString();
    }
}

// The runner program, as the tests of other extensions use it.
TEST_P(CfgFileScriptTest, HeadlessRunnerExitCodeTellsHowTheRunEnded) {
    // The ini in the working folder links the extension. Exit codes by input: 0 for a normal run,
    // 1 for a division by zero, 2 for a blank extension list, 3 for an unknown extension name, 4
    // for an unknown instruction, and 64 for no arguments.
    WriteFile("ZVScripting.ini", "[Command Line Arguments]\r\nExtensions=CfgFileScript\r\n");
    WriteFile("ok.wsc", "Function main(cmd){\n  WriteToConfigFile(\"r.ini\", \"S\", \"cmd\", cmd)\n}\n");
    WriteFile("abort.wsc", "Function main(cmd){\n  Load 1 / 0\n}\n");
    WriteFile("plain.wsc", "Function main(cmd){\n}\n");
    WriteFile("bad.wsc", "Function main(cmd){\n  NoSuchWord(1)\n}\n");
    struct Case {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{"ok.wsc", "a", "b"}, 0},
        {{"abort.wsc"}, 1},
        {{"--extensions", " ", "plain.wsc"}, 2},
        {{"--extensions", "Nonsense", "ok.wsc"}, 3},
        {{"bad.wsc"}, 4},
        {{}, 64},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        // The working folder is the test folder, so the runner finds ZVScripting.ini and the
        // scripts there.
        p.start(testing_support::ProgramBinDir() + "/gasvale_wizard_runner", c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
    }
    // Only ok.wsc writes. Its arguments "a" and "b" reach main joined by one blank.
    EXPECT_EQ(ReadFile("r.ini"), "[S]\r\ncmd=a b\r\n");
}

} // namespace

// Instantiates the parameterized suite for both settings.
QUELVO_UNDER_BOTH_SETTINGS(CfgFileScriptTest);
