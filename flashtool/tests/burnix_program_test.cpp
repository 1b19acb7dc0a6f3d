// The burnix program against the simulated module of the CAN library
// stand-in. The module's state lives in files of a temporary folder
// (NODARA_SIM_DIR), so this process sets it up and the program's process
// flashes it. The program runs in its test build, on a manual clock, so the
// procedure's fixed waits take no time.

#include "flashtool/crc32.h"
#include "flashtool/flash_procedure.h"
#include "flashtool/nodara_link.h"
#include "flashtool/testing/firmware_builder.h"
#include "platform/dynamic_library.h"
#include "platform/testing/test_support.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace flashtool_testing;

// Gives an empty array when the file cannot be opened, so a log the child has not created yet
// reads as holding no progress rather than failing the poll that reads it.
QByteArray ReadFileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes of node 15's flash as these tests read and compare it; the garbled-state case expects the
// program to name the same 65536.
constexpr std::size_t kChip = 65536;

// Starts at -1000, outside the 0 to 255 a process exit code takes, so a run that timed out and
// returned early cannot pass a check on its code.
struct RunResult {
    int code = -1000;
    std::string out;
    std::string err;
};

// Each test gets its own state folder for the simulated module, named by NODARA_SIM_DIR both in
// this process (for SimControl) and in every child's environment, plus a second temporary folder
// for firmware files and logs.
class BurnixProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_simDir.isValid());
        // The variable is set before SimControl is built, so the control object works on this
        // test's folder and not on one left by an earlier test.
        qputenv("NODARA_SIM_DIR", m_simDir.path().toLocal8Bit());
        m_sim = std::make_unique<nodara_testing::SimControl>(flashtool::TNodaraLibrary::LibraryPath());
        // Reset must return 0 so each test starts from the module's starting state: its factory
        // application running, with its flash and module CRC in agreement.
        ASSERT_EQ(m_sim->Reset(), 0);
    }
    void TearDown() override {
        qunsetenv("NODARA_SIM_DIR");
        // m_sim is null when SetUp stopped before creating it; otherwise the module is reset so
        // nothing it holds carries into the next test.
        if (m_sim)
            m_sim->Reset();
    }

    std::string File(const Bytes& image) {
        // A counter numbers the files (image1.bxf, image2.bxf, and so on), so two images made in
        // one test never overwrite each other.
        const std::string path = (m_dir.path() + "/image" + QString::number(++m_files) + ".bxf").toStdString();
        WriteFile(path, FileText(image));
        return path;
    }

    // The test build by default; the installed program where no wait of the
    // procedure is reached.
    RunResult Run(const QStringList& args, const QString& program = QStringLiteral(BURNIX_MANUAL_CLOCK_PROGRAM)) {
        QProcess burnix;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODARA_SIM_DIR"), m_simDir.path());
        burnix.setProcessEnvironment(env);
        burnix.start(program, args);
        RunResult r;
        // Waits at most 30 s. On timeout the child is killed, a failure is recorded and the result
        // keeps code -1000 with no output, so the caller's checks fail too.
        if (!burnix.waitForFinished(30000)) {
            burnix.kill();
            burnix.waitForFinished(5000);
            ADD_FAILURE() << "burnix did not finish";
            return r;
        }
        EXPECT_EQ(burnix.exitStatus(), QProcess::NormalExit);
        r.code = burnix.exitCode();
        r.out = burnix.readAllStandardOutput().toStdString();
        r.err = burnix.readAllStandardError().toStdString();
        // The child changed the state files; Reload makes SimControl read them again, so Get and
        // ReadFlash after the run see the module as the program left it.
        m_sim->Reload();
        return r;
    }

    // The test build until the stand-in holds the transfer the test set, then
    // interrupted as Ctrl+C does.
    RunResult RunInterrupted(const QStringList& args) {
        QProcess burnix;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODARA_SIM_DIR"), m_simDir.path());
        burnix.setProcessEnvironment(env);
        burnix.start(QStringLiteral(BURNIX_MANUAL_CLOCK_PROGRAM), args);
        RunResult r;
        EXPECT_TRUE(burnix.waitForStarted(30000));
        QByteArray err;
        // The signal must not be sent until the simulation says on standard error that it holds
        // the transfer the test chose; only then does the signal land in that phase. The bytes
        // read during this wait are gone from the channel, so they are kept in err and put in
        // front of the rest.
        EXPECT_TRUE(testing_support::AwaitProgramOutput(burnix, QProcess::StandardError,
                                                        "CAN library stand-in: holding ", err, 30000))
            << err.constData();
        // SIGINT is the signal Ctrl+C sends. A child still running after 30 s is killed so the
        // test cannot hang.
        EXPECT_TRUE(testing_support::SignalAndAwaitEnd(burnix, SIGINT, 30000));
        if (burnix.state() != QProcess::NotRunning) {
            burnix.kill();
            burnix.waitForFinished(5000);
        }
        r.code = burnix.exitCode();
        r.out = burnix.readAllStandardOutput().toStdString();
        r.err = (err + burnix.readAllStandardError()).toStdString();
        m_sim->Reload();
        return r;
    }

    // The command a failed run's advice names: the same again, with or
    // without `ready`.
    static QStringList Advised(const QStringList& args, const std::string& err) {
        QStringList next = args;
        // The bare advice is matched last, but the order is not needed to tell the sentences
        // apart: the two longer ones go on after "again" with a space, not a full stop. removeAll
        // drops every "ready". When no advice is found, the case fails and the arguments come back
        // unchanged.
        if (err.find("run the same command again with the keyword ready.") != std::string::npos)
            next << QStringLiteral("ready");
        else if (err.find("run the same command again without the keyword ready.") != std::string::npos)
            next.removeAll(QStringLiteral("ready"));
        else if (err.find("run the same command again.") == std::string::npos)
            ADD_FAILURE() << "no command advised:\n" << err;
        return next;
    }

    Bytes Flash() {
        Bytes flash(kChip);
        // Reads kChip bytes of node 15's flash. A failed read counts as a test failure, and the
        // zero-filled buffer is returned.
        EXPECT_EQ(m_sim->ReadFlash(15, 0, 0, flash.data(), kChip), 0);
        return flash;
    }

    QByteArray StateFile(const char* name) {
        // Raw bytes of a file in the state folder, or empty when it is missing. The garbling cases
        // use it to change the state by hand and to check afterwards that the run wrote nothing.
        QFile f(m_simDir.path() + QLatin1Char('/') + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void WriteStateFile(const char* name, const QByteArray& bytes) {
        QFile f(m_simDir.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    testing_support::TempRegistry m_registry;
    QTemporaryDir m_simDir;
    QTemporaryDir m_dir;
    std::unique_ptr<nodara_testing::SimControl> m_sim;
    int m_files = 0;
};

TEST_F(BurnixProgramTest, FlashesThenDryRunsCompareWithTheModule) {
    // 10000 bytes: the information texts followed by the pattern from seed 1.
    const Bytes image = Image(10000, 1);
    const std::string file = File(image);
    RunResult r = Run({"15", QString::fromStdString(file)});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Programming successful in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("->Firmware Version: 1.07\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // Past the image the chip stays erased at 0xFF, so the module CRC the simulation records
    // covers all 65536 bytes, not only the 10000 in the file.
    Bytes expected(kChip, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(Flash(), expected);
    EXPECT_EQ(m_sim->Get(15, "modulecrc"), std::to_string(TCrc32::Of(expected.data(), kChip)));
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");

    // "0x0F" is node 15 written in hex. A dry run with the same file only compares and must find
    // the CRCs equal.
    r = Run({"0x0F", QString::fromStdString(file), "dryrun"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("flash CRC matches image CRC: "), std::string::npos) << r.out;

    // A different pattern (seed 2) gives another CRC: exit 13 with ErrTestingCRC, and the flash
    // keeps the first image.
    r = Run({"15", QString::fromStdString(File(Image(10000, 2))), "dry"});
    EXPECT_EQ(r.code, 13) << r.out << r.err;
    EXPECT_NE(r.out.find(" doesn't match image CRC: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error Encountered: ErrTestingCRC\n");
    EXPECT_EQ(Flash(), expected) << "a dry run writes nothing";
}

// A module as it comes holds the factory's application, whose CRC agrees
// with its flash: a dry run compares a file with it, changes nothing and
// leaves the module in its application, as on a real module.
TEST_F(BurnixProgramTest, ADryRunOnAFreshModuleComparesAndLeavesItsApplication) {
    Bytes factory = Flash();
    // Drops the trailing 0xFF bytes so the file holds only the used part of the factory image. The
    // case still expects a match, so the comparison counts the file as filled out to the chip with
    // 0xFF.
    while (!factory.empty() && factory.back() == 0xFF)
        factory.pop_back();
    const struct {
        const char* name;
        std::string file;
        int code;
        const char* line;
        const char* err;
    } cases[] = {
        {"another image", File(Image(10000, 1)), 13,
         " doesn't match image CRC: ", "Error Encountered: ErrTestingCRC\n"},
        {"the module's own image", File(factory), 0, "flash CRC matches image CRC: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset module, so the second case sees the factory flash and not
        // whatever the first one left.
        ASSERT_EQ(m_sim->Reset(), 0);
        const Bytes before = Flash();
        const std::string crc = m_sim->Get(15, "modulecrc");
        const RunResult r = Run({"15", QString::fromStdString(c.file), "dryrun"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Rebooting into application,\n"), std::string::npos) << r.out;
        // Version 1.00 is what the factory application reports. Seeing it after the dry run shows
        // the module went back into its old application, not into a new one.
        EXPECT_NE(r.out.find("->Firmware Version: 1.00\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(m_sim->Get(15, "mode"), "app");
        EXPECT_EQ(Flash(), before);
        EXPECT_EQ(m_sim->Get(15, "modulecrc"), crc);
    }
}

// A dry run that fails once the module is in its loader, or is interrupted
// there, still takes it back into its application before it ends.
TEST_F(BurnixProgramTest, ADryRunNeverLeavesTheModuleInItsLoader) {
    // Each fault targets one loader object from the dictionary. 0x5F10:5 is the domain size, read
    // while the details are gathered (exit 9). 0x1800:2 is the PDO type written to start the PDOs
    // (exit 10). 0x5F10:4 is the sector-buffer clear (exit 12). The held 0x5F10:1 is the sector
    // size, read in the loader before any write, and there the signal ends the dry run with 13.
    const struct {
        const char* name;
        std::function<void(nodara_testing::SimControl&)> setUp;
        bool interrupted;
        int code;
        const char* line;
    } cases[] = {
        {"geometry unreadable", [](auto& s) { s.InjectFault(15, 0x5F10, 5, 4, 0x06020000, -1); }, false, 9,
         "Failed to get details from module!\nRebooting into application,\n"},
        {"PDOs refused", [](auto& s) { s.InjectFault(15, 0x1800, 2, 4, 0x06010002, 1); }, false, 10,
         "Failed to start PDOs on node: 15\nRebooting into application,\n"},
        {"buffer clear refused", [](auto& s) { s.InjectFault(15, 0x5F10, 4, 4, 0x08000020, -1); }, false, 12,
         "Failed to write address space for chip: 0\nRebooting into application,\n"},
        {"interrupted in the loader", [](auto& s) { s.HoldTransfer(15, 0x5F10, 1, 0); }, true, 13,
         "Termination signal: the dry run ends once the module is back in its application.\n"},
    };
    const QString file = QString::fromStdString(File(Image(10000, 2)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_sim->Reset(), 0);
        const Bytes before = Flash();
        c.setUp(*m_sim);
        const RunResult r = c.interrupted ? RunInterrupted({"15", file, "dryrun"}) : Run({"15", file, "dryrun"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // No case may report that the reboot failed; however the dry run ends, it must bring the
        // module back into its application.
        EXPECT_EQ(r.out.find("Failed to reboot to application!"), std::string::npos) << r.out;
        EXPECT_EQ(m_sim->Get(15, "mode"), "app");
        EXPECT_EQ(Flash(), before);
    }
}

// A flash interrupted (Ctrl+C) at any phase ends saying where the module is
// and the one command that completes the flash; that command, or the plain
// command again and then the one it advises, ends with the module running
// the new firmware. Up to the erase the flash is as it was, and the run says
// that it stopped before any change, with no failed step. The stand-in holds
// a transfer of the phase until the signal comes, so the signal lands there.
TEST_F(BurnixProgramTest, AFlashInterruptedAtAnyPhaseIsCompletedByTheCommandItAdvises) {
    // skip is the fourth argument to HoldTransfer. With 1, the phase holds a later transfer of the
    // same object. The PDO type (0x1800:2) is written before programming and again after it, and
    // the phase named after success holds that second write. The programming phase holds a later
    // program command (0x5F11:7), after at least one sector.
    const struct {
        const char* name;
        std::uint16_t index;
        std::uint8_t sub;
        std::int32_t skip;
        int code;
        const char* modeAfter;
        bool ready;         // the module waits in its loader, and the command says so
        const char* advice; // after a stop before any change
    } phases[] = {
        {"before the reboot into the loader", 0x1009, 0, 0, 17, "app", false, kStoppedInApplicationAdvice},
        {"in the reboot into the loader", 0x5FFF, 1, 0, 17, "loader", false, kStoppedInLoaderAdvice},
        {"as the loader answers", 0x5FFF, 2, 0, 17, "loader", false, kStoppedInLoaderAdvice},
        {"before the erase", 0x5F10, 1, 0, 17, "loader", false, kStoppedInLoaderAdvice},
        {"while the first sector's buffer fills", 0x5F10, 6, 0, 17, "loader", false, kStoppedInLoaderAdvice},
        {"with ready, before the erase", 0x5F10, 1, 0, 17, "loader", true, kStoppedInLoaderWithReadyAdvice},
        {"during the erase", 0x5F11, 5, 0, 12, "loader", false, nullptr},
        {"during the programming", 0x5F11, 7, 1, 12, "loader", false, nullptr},
        {"after Programming successful", 0x1800, 2, 1, 15, "loader", false, nullptr},
    };
    const Bytes image = Image(10000, 6); // three sectors
    Bytes expected(kChip, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    const QStringList plain = {"15", QString::fromStdString(File(image))};
    for (const auto& phase : phases) {
        // The ready phases first put the module into its loader, since the keyword tells the
        // program the module already waits there.
        const QStringList command = phase.ready ? plain + QStringList{"ready"} : plain;
        // Each phase runs twice. One run follows the interrupted run's advice at once. The other
        // runs the plain command first and then whatever that run advises. Both routes must end
        // with the new image in a running application.
        for (const bool plainFirst : {false, true}) {
            SCOPED_TRACE(std::string(phase.name) + (plainFirst ? ", then the plain command" : ""));
            ASSERT_EQ(m_sim->Reset(), 0);
            if (phase.ready) {
                ASSERT_EQ(m_sim->SetParameter(15, "mode", "loader"), 0);
            }
            const Bytes before = Flash();
            const std::string crcBefore = m_sim->Get(15, "modulecrc");
            // The hold is armed after the reset and before the run, so it catches the run's own
            // transfer of that object.
            ASSERT_EQ(m_sim->HoldTransfer(15, phase.index, phase.sub, phase.skip), 0);
            const RunResult stopped = RunInterrupted(command);
            EXPECT_EQ(stopped.code, phase.code) << stopped.out << stopped.err;
            EXPECT_NE(stopped.out.find("Stopped by a termination signal.\n"), std::string::npos) << stopped.out;
            EXPECT_EQ(m_sim->Get(15, "mode"), phase.modeAfter);
            // A stop before any change must end standard error with the fixed line and the phase's
            // own advice. It must show neither "Error Encountered" nor a "Failed" line, and it
            // must leave the flash and its CRC as they were. Any other stop must name the error
            // that matches its code.
            if (phase.code == StoppedBeforeAnyChange) {
                const std::string tail = std::string(kStoppedBeforeAnyChangeLine) + "\n" + phase.advice + "\n";
                EXPECT_TRUE(QByteArray::fromStdString(stopped.err).endsWith(QByteArray::fromStdString(tail)))
                    << stopped.err;
                EXPECT_EQ(stopped.err.find("Error Encountered"), std::string::npos) << stopped.err;
                EXPECT_EQ(stopped.out.find("Failed"), std::string::npos) << stopped.out;
                EXPECT_EQ(Flash(), before);
                EXPECT_EQ(m_sim->Get(15, "modulecrc"), crcBefore);
            } else {
                EXPECT_NE(stopped.err.find(std::string("Error Encountered: ") + errorName(phase.code) + "\n"),
                          std::string::npos)
                    << stopped.err;
            }
            // Code 15 is the one the failure table gives to ErrBootApp: the image is written, so
            // the success line must already be out before the stop.
            if (phase.code == 15) {
                EXPECT_NE(stopped.out.find("Programming successful in "), std::string::npos) << stopped.out;
            }

            QStringList next = Advised(command, stopped.err);
            if (plainFirst) {
                // When the plain command completes the flash by itself, nothing more runs;
                // otherwise its own advice is followed. This inner plain is a run result and hides
                // the command list of the same name.
                const RunResult plain = Run(command);
                if (plain.code == 0)
                    next.clear();
                else
                    next = Advised(command, plain.err);
            }
            if (!next.isEmpty()) {
                const RunResult last = Run(next);
                EXPECT_EQ(last.code, 0) << next.join(' ').toStdString() << "\n" << last.out << last.err;
            }
            // Whichever route was taken, the module must end in its application. The flash must
            // equal the image filled out with 0xFF, and the recorded CRC must cover the whole
            // chip.
            EXPECT_EQ(m_sim->Get(15, "mode"), "app");
            EXPECT_EQ(Flash(), expected);
            EXPECT_EQ(m_sim->Get(15, "modulecrc"), std::to_string(TCrc32::Of(expected.data(), kChip)));
        }
    }
}

// A state folder with a module garbled outside the stand-in: what cannot be
// read leaves the board missing and the folder as it was; a flash that no
// longer matches its CRC keeps the module in its loader, as a real one
// switched on so. Either way the dry run changes nothing and says why.
TEST_F(BurnixProgramTest, AGarbledModuleStateIsToldAndKeptAsItIs) {
    // Rewrites one "param 15 key=value" line of nodara.state in place, up to its newline. The key
    // must already be there or the case fails. The simulation is not told; the next program run
    // reads the changed file.
    const auto replaceParam = [this](const QByteArray& key, const QByteArray& value) {
        QByteArray state = StateFile("nodara.state");
        const qsizetype at = state.indexOf("param 15 " + key + "=");
        ASSERT_GE(at, 0);
        const qsizetype end = state.indexOf('\n', at);
        state.replace(at, end - at, "param 15 " + key + "=" + value);
        WriteStateFile("nodara.state", state);
    };
    const struct {
        const char* name;
        std::function<void()> garble;
        int code;
        const char* message;
    } cases[] = {
        {"a module CRC that is no number", [&] { replaceParam("modulecrc", "12x4"); }, 2,
         "(param 15 modulecrc=12x4) cannot be read; the simulated CAN board is not there"},
        {"a mode that is none", [&] { replaceParam("mode", "apq"); }, 2, "(param 15 mode=apq) cannot be read"},
        {"a flash cut short", [&] { WriteStateFile("node15.flash", StateFile("node15.flash").left(100)); }, 2,
         "node15.flash holds 100 bytes where the module's flash has 65536"},
        {"a flash byte changed",
         [&] {
             QByteArray flash = StateFile("node15.flash");
             // Flipping the lowest bit of one byte keeps the file at 65536 bytes, so it still
             // reads, but its CRC no longer matches the recorded one.
             flash[5000] = char(flash[5000] ^ 0x01);
             WriteStateFile("node15.flash", flash);
         },
         8, "does not match its module CRC"},
        {"a module CRC changed",
         [&] { replaceParam("modulecrc", QByteArray::number(std::stoull(m_sim->Get(15, "modulecrc")) + 1)); }, 8,
         "does not match its module CRC"},
    };
    const QString file = QString::fromStdString(File(Image(10000, 7)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_sim->Reset(), 0);
        c.garble();
        // The snapshots are taken after garbling, so the checks below prove only that the run
        // itself wrote nothing.
        const QByteArray state = StateFile("nodara.state");
        const QByteArray flash = StateFile("node15.flash");
        const RunResult r = Run({"15", file, "dryrun"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.code == 8) {
            // With code 8 the program must also say the module is already in its loader and how to
            // go on.
            EXPECT_NE(r.err.find(kAlreadyInLoaderAdvice), std::string::npos) << r.err;
        }
        EXPECT_EQ(StateFile("nodara.state"), state) << "nothing written";
        EXPECT_EQ(StateFile("node15.flash"), flash) << "nothing written";
    }
}

// A state folder that is not there is a typing error: the program stops
// with the board missing and the stand-in says why, before anything happens.
TEST_F(BurnixProgramTest, AStateFolderThatIsNotThereStopsTheRun) {
    const QString missing = m_dir.path() + QStringLiteral("/no-such-folder");
    // A name that is not there, and one that names a file.
    for (const QString& dir : {missing, QString::fromStdString(File(Image(100, 1)))}) {
        QProcess burnix;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODARA_SIM_DIR"), dir);
        burnix.setProcessEnvironment(env);
        burnix.start(QStringLiteral(BURNIX_MANUAL_CLOCK_PROGRAM),
                     {"15", QString::fromStdString(File(Image(10000, 1)))});
        ASSERT_TRUE(burnix.waitForFinished(30000));
        const QByteArray out = burnix.readAllStandardOutput();
        const QByteArray err = burnix.readAllStandardError();
        EXPECT_EQ(burnix.exitCode(), 2) << out.constData() << err.constData();
        EXPECT_TRUE(err.contains(("NODARA_SIM_DIR=" + dir + " is no folder").toUtf8())) << err.constData();
        EXPECT_TRUE(err.endsWith("Error Encountered: ErrBoardHandle\n")) << err.constData();
        EXPECT_TRUE(out.contains("Failed to get board handle")) << out.constData();
    }
    // The run must not create the folder it was given.
    EXPECT_FALSE(QFile::exists(missing));
}

// The README's example firmware is what its command makes, and flashes.
TEST_F(BurnixProgramTest, TheExampleFirmwareIsWhatItsCommandMakesAndFlashes) {
    const QString example = QStringLiteral(QUELVO_EXAMPLES_DIR "/firmware/he3-module-example.bxf");
    const QString made = m_dir.path() + QStringLiteral("/made.bxf");
    QProcess command;
    // First the script is given an explicit output name.
    command.start(QStringLiteral("sh"),
                  {QStringLiteral(QUELVO_EXAMPLES_DIR "/firmware/make-example-firmware.sh"), made});
    ASSERT_TRUE(command.waitForFinished(30000));
    ASSERT_EQ(command.exitCode(), 0) << command.readAllStandardError().constData();
    // Without a name, as the README gives it, the file goes beside the
    // script whatever the current folder.
    const QString copy = m_dir.path() + QStringLiteral("/examples/make-example-firmware.sh");
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("examples")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUELVO_EXAMPLES_DIR "/firmware/make-example-firmware.sh"), copy));
    // Run from the root folder: the output must still land beside the copied script, not in the
    // current folder.
    command.setWorkingDirectory(QDir::rootPath());
    command.start(QStringLiteral("sh"), {copy});
    ASSERT_TRUE(command.waitForFinished(30000));
    ASSERT_EQ(command.exitCode(), 0) << command.readAllStandardError().constData();
    QFile a(example), b(made), c(m_dir.path() + QStringLiteral("/examples/he3-module-example.bxf"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    const QByteArray committed = a.readAll();
    // All three files must be byte for byte the same as the committed example.
    EXPECT_EQ(committed, b.readAll());
    EXPECT_EQ(committed, c.readAll());

    const RunResult r = Run({"15", example});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Programming successful in "), std::string::npos) << r.out;
    // Version 1.08 is what the example's information texts carry, unlike the 1.07 of the test
    // images.
    EXPECT_NE(r.out.find("->Firmware Version: 1.08\n"), std::string::npos) << r.out;
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");
}

// errorName is the exact name expected after "Error Encountered: " on standard error.
struct FailureCase {
    const char* name;
    std::function<void(nodara_testing::SimControl&)> setUp;
    int code;
    const char* message;
    const char* errorName;
};

TEST_F(BurnixProgramTest, FailuresExitWithTheRunsErrorCode) {
    // The printed rslt is the abort code when one is given, else the result. For example,
    // 0x08000020 prints as 134217760, and a zero abort code with result 4 prints 4. The
    // hardware-version fault's 0x06020000 prints as 100794368. The minimum-revision case prints A9
    // as A09 against the file's B2 as B02.
    const FailureCase cases[] = {
        {"below the file's minimum revision", [](auto& s) { s.SetParameter(15, "partnumber", "KH3-1001 A9"); }, 7,
         "Hardware revision:  A09 is less than file minrev:  B02\nFailed hardware compatibility check!\n",
         "ErrCompatibility"},
        {"busy answers", [](auto& s) { s.InjectFault(15, 0x5F10, 6, 10, 0, -1); }, 12,
         "Failed to write domain data at indx: 0, rslt: 10\nFailed to write address space for chip: 0\n",
         "ErrWritingSpace"},
        {"abort code", [](auto& s) { s.InjectFault(15, 0x5F11, 5, 4, 0x08000020, -1); }, 12,
         "Failed to erase chip: 0, rslt: 134217760\n", "ErrWritingSpace"},
        {"abort code 0", [](auto& s) { s.InjectFault(15, 0x5F11, 7, 4, 0, -1); }, 12,
         "Failed to write chip: 0, sect: 0, rslt: 4\n", "ErrWritingSpace"},
        {"corrupted sector", [](auto& s) { s.InjectCorruption(15, 0x5F10, 6, 1); }, 12,
         "chip: 0, sect: 0, addr: 0x0, CRC failed, expected: ", "ErrWritingSpace"},
        {"never reaches the loader", [](auto& s) { s.InjectFault(15, 0x5FFF, 2, 10, 0, -1); }, 8,
         "Rebooting into CanLoader,\nFailed to reboot to CanLoader!\n", "ErrCanLoader"},
        {"never back from reboot", [](auto& s) { s.InjectFault(15, 0x2000, 0, 10, 0, -1); }, 15,
         "Rebooting into application,\nFailed to reboot to application!\n", "ErrBootApp"},
        {"domain size the loader cannot take", [](auto& s) { s.SetParameter(15, "domainsize", "300"); }, 9,
         "Domain size not supported: 300\nFailed to get details from module!\n", "ErrGetDetails"},
        // Flashed, but a later transfer to an object that worked before fails.
        {"PDOs not stopped", [](auto& s) { s.InjectFaultAfter(15, 0x1800, 2, 4, 0x06010002, 1, -1); }, 14,
         "Failed to stop PDOs on node: 15\n", "ErrStopPDOs"},
        {"no hardware version after flashing", [](auto& s) { s.InjectFaultAfter(15, 0x1009, 0, 4, 0x06020000, 1, -1); },
         16, "Failed to get version after flashing, rslt: 100794368\n", "ErrVersionAfter"},
    };
    // A full-chip older image with its matching CRC is written first, so any erase, write or CRC
    // update by a failing run shows up as a difference.
    const Bytes older = Image(kChip, 3);
    const std::string olderCrc = std::to_string(TCrc32::Of(older.data(), kChip));
    const std::string file = File(Image(10000, 4));
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_sim->Reset(), 0);
        ASSERT_EQ(m_sim->WriteFlash(15, 0, 0, older.data(), kChip), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "modulecrc", olderCrc.c_str()), 0);
        c.setUp(*m_sim);
        const RunResult r = Run({"15", QString::fromStdString(file)});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.err, std::string("Error Encountered: ") + c.errorName + "\n");
        // Codes above 13 fail after the image is written, so the success line must be there; code
        // 14, a failed PDO stop, must leave the module in its loader with no reboot tried. Lower
        // codes must not record a new CRC, and below 12 the erase never ran, so the flash still
        // holds the older image.
        if (c.code > 13) {
            EXPECT_NE(r.out.find("Programming successful in "), std::string::npos) << r.out;
            if (c.code == 14) {
                EXPECT_EQ(m_sim->Get(15, "mode"), "loader") << "no reboot after a failed stop";
            }
        } else {
            EXPECT_EQ(m_sim->Get(15, "modulecrc"), olderCrc) << "nothing reported as flashed";
            if (c.code < 12) {
                EXPECT_EQ(Flash(), older) << "nothing erased";
            }
        }
    }
}

struct CommandLineCase {
    QStringList args;
    int code;
    const char* out; // expected in standard output
    const char* err; // standard error, exactly
};

TEST_F(BurnixProgramTest, CommandLineChecks) {
    // 261 characters, a name the program must refuse just as it refuses an empty one.
    const QString longName(261, QLatin1Char('a'));
    // Exit codes 255, 254 and 253 are -1, -2 and -3 as the parent sees them. The node number is
    // read with its base and kept to 8 bits: "0x40" is 64 and refused, 256 reads as 0, 271 (256 +
    // 15) reads as 15, and "017" is octal 15. A lone "15" reads /dev/null, as its output shows,
    // and fails with ErrHexFile.
    const CommandLineCase cases[] = {
        {{}, 255, "Usage: Burnix.exe nodenum file.bxf [stay|boot|verb|ready|dry]\n", ""},
        {{"64"}, 254, "", "Invalid node number: 64\n"},
        {{"0"}, 254, "", "Invalid node number: 0\n"},
        {{"256"}, 254, "", "Invalid node number: 256 (read as 0)\n"},
        {{"abc", "file.bxf"}, 254, "", "Invalid node number: abc (read as 0)\n"},
        {{"0x40"}, 254, "", "Invalid node number: 0x40 (read as 64)\n"},
        {{"15", longName}, 253, "", "Invalid file name.\n"},
        {{"15", ""}, 253, "", "Invalid file name.\n"},
        {{"15", "/dev/null", "xx"}, 4, "", "Couldn't parse keyword: xx\n"},
        {{"15", "/dev/null", "verbose", "dryrun", "sk"}, 4, "", "Couldn't parse keyword: sk\n"},
        {{"15"},
         6,
         "Reading  hex file: /dev/null\nFailed to find first hex record.\n",
         "Error Encountered: ErrHexFile\n"},
        {{"271"}, 6, "<-Node 15     Name: KYRO He3 Controller\n", "Error Encountered: ErrHexFile\n"},
        {{"017", "/dev/null"}, 6, "<-Node 15     Name: KYRO He3 Controller\n", "Error Encountered: ErrHexFile\n"},
        {{"16"}, 4, "Failed to find node: 16, rslt: 128\n", "Error Encountered: ErrSearchNode\n"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // These runs use the installed program, since they end before any wait of the procedure.
        const RunResult r = Run(c.args, QStringLiteral(BURNIX_PROGRAM));
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

// The README's table of exit codes says each code as the program prints it.
TEST(BurnixReadme, TellsEveryExitCodeAsTheProgramPrintsIt) {
    QFile readme(QStringLiteral(QUELVO_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("\n## Burnix\n"));
    ASSERT_GE(from, 0);
    // The section runs from the "## Burnix" heading to the next heading of the same level.
    const QString section = text.mid(from, text.indexOf(QStringLiteral("\n## "), from + 1) - from);
    std::multimap<int, QString> said;
    // Captures "| code | rest" rows, negative codes included. A multimap keeps every row, since
    // one code may have more than one.
    static const QRegularExpression row(QStringLiteral(R"(^\| (-?\d+) \| ([^\n]*))"),
                                        QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(section); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        said.emplace(m.captured(1).toInt(), m.captured(2));
    }
    // The cells as the table has them: "…" for what the operator typed.
    std::vector<std::pair<int, QString>> expected = {
        {0, QStringLiteral("(nothing)")},
        {StoppedBeforeAnyChange, QString::fromLatin1(kStoppedBeforeAnyChangeLine)},
        {4, QStringLiteral("Couldn't parse keyword: …")},
        {-1, QStringLiteral(R"(Usage: Burnix.exe nodenum file.bxf [stay\|boot\|verb\|ready\|dry])")},
        {-2, QStringLiteral("Invalid node number: …")},
        {-3, QStringLiteral("Invalid file name.")},
    };
    // Every code from ErrInputFile through ErrVersionAfter must have a row that shows the line the
    // program prints for it.
    for (int code = ErrInputFile; code <= ErrVersionAfter; ++code)
        expected.emplace_back(code, QStringLiteral("Error Encountered: ") + QString::fromLatin1(errorName(code)));
    for (const auto& [code, line] : expected) {
        SCOPED_TRACE(code);
        const auto [first, last] = said.equal_range(code);
        // The cell must equal the expected line up to the column's " |", not merely begin with it.
        // For example, the Usage cell carries its bars escaped as \|.
        EXPECT_TRUE(std::any_of(first, last, [&](const auto& r) { return r.second.startsWith(line + " |"); }))
            << line.toStdString();
    }
}

// A switch that took the waits away, set by accident, would corrupt a real
// module: the installed program has none.
TEST(BurnixInstalledProgram, ReadsNoSwitchThatSkipsWaits) {
    // Reads the installed program's bytes. A program that read that variable would carry its name
    // among them.
    QFile program(QStringLiteral(BURNIX_PROGRAM));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    EXPECT_FALSE(bytes.contains("BURNIX_SKIP_WAITS"));
}

// The installed program on the real clock, asked to end (Ctrl+C's SIGINT, a
// logout's SIGTERM, a closed terminal's SIGHUP) while it programs: it stops
// between two sectors, says so, and leaves the module in its loader with whole
// sectors only. Run again as usual, the loader will not start the half-written
// image: the run changes nothing and says how to go on; with `ready` the flash
// completes.
class BurnixSignalTest : public BurnixProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(BurnixSignalTest, ASignalDuringTheFlashStopsBetweenSectors) {
    // 16 KiB chip with 1024-byte sectors: 16 sectors, and 16 progress lines after the erase.
    constexpr std::size_t kSmallChip = 16 * 1024;
    ASSERT_EQ(m_sim->SetParameter(15, "chipsize", "16"), 0);
    ASSERT_EQ(m_sim->SetParameter(15, "sectorsize", "1024"), 0);
    const Bytes image = Image(kSmallChip, 3);
    const QString file = QString::fromStdString(File(image));
    QProcess burnix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODARA_SIM_DIR"), m_simDir.path());
    burnix.setProcessEnvironment(env);
    burnix.start(QStringLiteral(BURNIX_PROGRAM), {"15", file});
    ASSERT_TRUE(burnix.waitForStarted(10000));
    QByteArray out;
    // Said as the erase begins: from then on a stop comes between two sectors.
    ASSERT_TRUE(
        testing_support::AwaitProgramOutput(burnix, QProcess::StandardOutput, "chip: 0, erasing\n", out, 120000))
        << out.constData();
    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(burnix, GetParam(), 60000));
    out += burnix.readAllStandardOutput();
    EXPECT_EQ(burnix.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(burnix.exitCode(), 12) << out.constData();
    EXPECT_TRUE(out.contains("Stopped by a termination signal.\nFailed to write address space for chip: 0\n"))
        << out.constData();
    EXPECT_EQ(burnix.readAllStandardError(), "Error Encountered: ErrWritingSpace\n"
                                             "The module waits in its loader: run the same command again with the "
                                             "keyword ready.\n");

    m_sim->Reload();
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
    Bytes flash(kSmallChip);
    ASSERT_EQ(m_sim->ReadFlash(15, 0, 0, flash.data(), kSmallChip), 0);
    // Counts the leading whole sectors that equal the image. At least one but not all, with only
    // 0xFF after them, shows the stop came between two sectors.
    std::size_t programmed = 0;
    while (programmed < kSmallChip &&
           std::equal(image.begin() + programmed, image.begin() + programmed + 1024, flash.begin() + programmed))
        programmed += 1024;
    EXPECT_GE(programmed, 1024u);
    EXPECT_LT(programmed, kSmallChip);
    EXPECT_TRUE(std::all_of(flash.begin() + programmed, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const std::string crc = m_sim->Get(15, "modulecrc");

    // Run as usual, the module is already in its loader. The program reports it never reached the
    // loader, exits 8, and leaves the flash and CRC untouched.
    RunResult r = Run({"15", file}, QStringLiteral(BURNIX_PROGRAM));
    EXPECT_EQ(r.code, 8) << r.out << r.err;
    EXPECT_NE(r.out.find("Rebooting into CanLoader,\nFailed to reboot to CanLoader!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error Encountered: ErrCanLoader\n"
                     "The module is already in its loader (an interrupted flash leaves it there): run the same "
                     "command again with the keyword ready.\n");
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
    EXPECT_EQ(m_sim->Get(15, "modulecrc"), crc);
    Bytes after(kSmallChip);
    ASSERT_EQ(m_sim->ReadFlash(15, 0, 0, after.data(), kSmallChip), 0);
    EXPECT_EQ(after, flash) << "nothing changed";

    // With ready the program skips the reboot into the loader, so its line is absent and the whole
    // image gets written.
    r = Run({"15", file, "ready"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Rebooting into CanLoader"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("->Firmware Version: 1.07\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    ASSERT_EQ(m_sim->ReadFlash(15, 0, 0, after.data(), kSmallChip), 0);
    EXPECT_EQ(after, image);
}

// Asked to end as the module reboots into its loader, the installed program
// stops before any change: no failed step, the flash and its CRC as they
// were, the module waiting in its loader for the same command with `ready`.
TEST_P(BurnixSignalTest, ASignalInTheRebootIntoTheLoaderStopsBeforeAnyChange) {
    const Bytes before = Flash();
    const std::string crc = m_sim->Get(15, "modulecrc");
    QProcess burnix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODARA_SIM_DIR"), m_simDir.path());
    burnix.setProcessEnvironment(env);
    burnix.start(QStringLiteral(BURNIX_PROGRAM), {"15", QString::fromStdString(File(Image(10000, 1)))});
    ASSERT_TRUE(burnix.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(testing_support::AwaitProgramOutput(burnix, QProcess::StandardOutput, "Rebooting into CanLoader,\n",
                                                    out, 120000))
        << out.constData();
    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(burnix, GetParam(), 60000));
    out += burnix.readAllStandardOutput();
    EXPECT_EQ(burnix.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(burnix.exitCode(), 17) << out.constData();
    EXPECT_TRUE(out.contains("Stopped by a termination signal.\n")) << out.constData();
    EXPECT_FALSE(out.contains("Failed")) << out.constData();
    EXPECT_EQ(burnix.readAllStandardError(), "Stopped before any change: the module's flash is as it was.\n"
                                             "The module waits in its loader: run the same command again with the "
                                             "keyword ready.\n");
    m_sim->Reload();
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
    EXPECT_EQ(Flash(), before);
    EXPECT_EQ(m_sim->Get(15, "modulecrc"), crc);
}

// Each signal test runs three times, once with each signal.
INSTANTIATE_TEST_SUITE_P(TerminationSignals, BurnixSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// Where a run's progress goes: a pipe (burnix ... | tee flash.log), one
// pipe with standard error (2>&1 | tee), a file.
enum class Into { Pipe, OnePipeWithStandardError, File };

struct ProgressCase {
    const char* Name;
    Into Where;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.Name; }

class BurnixProgressTest : public BurnixProgramTest, public ::testing::WithParamInterface<ProgressCase> {};

// Each progress line is written as it happens, not when its step ends or an
// output buffer fills: held in the chip's erase, the run has written every
// line up to the erase's own. Into one pipe with standard error, what the
// two streams say comes in the order it was said, the CAN library's notice
// in its place and the stop's lines last.
TEST_P(BurnixProgressTest, EachLineIsWrittenAsItHappens) {
    const ProgressCase& c = GetParam();
    // Holds the chip erase (0x5F11:5), so the run stays inside it until the signal.
    ASSERT_EQ(m_sim->HoldTransfer(15, 0x5F11, 5, 0), 0); // the erase
    const QString log = m_dir.path() + QStringLiteral("/flash.log");
    QProcess burnix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODARA_SIM_DIR"), m_simDir.path());
    burnix.setProcessEnvironment(env);
    // Merged, the child's standard error comes through the standard output channel, as with 2>&1.
    if (c.Where == Into::OnePipeWithStandardError)
        burnix.setProcessChannelMode(QProcess::MergedChannels);
    if (c.Where == Into::File)
        burnix.setStandardOutputFile(log);
    burnix.start(QStringLiteral(BURNIX_MANUAL_CLOCK_PROGRAM), {"15", QString::fromStdString(File(Image(10000, 7)))});
    ASSERT_TRUE(burnix.waitForStarted(30000));
    const bool merged = c.Where == Into::OnePipeWithStandardError;
    QByteArray notices;
    // When merged, the simulation's notice comes through standard output, so the wait reads that
    // channel.
    ASSERT_TRUE(testing_support::AwaitProgramOutput(burnix, merged ? QProcess::StandardOutput : QProcess::StandardError,
                                                    "CAN library stand-in: holding ", notices, 30000))
        << notices.constData();
    // What the run has written while its erase is held.
    const QByteArray erasing = "chip: 0, erasing\n";
    // When merged, the bytes already read while waiting for the notice belong to the same stream,
    // so they start the progress text.
    QByteArray progress = merged ? notices : QByteArray();
    if (c.Where == Into::File)
        EXPECT_TRUE(testing_support::WaitUntil(
            [&] {
                // The log file is polled until the erase line appears, since a file gives no
                // signal when written.
                progress = ReadFileBytes(log);
                return progress.contains(erasing);
            },
            30000))
            << progress.constData();
    else
        EXPECT_TRUE(testing_support::AwaitProgramOutput(burnix, QProcess::StandardOutput, erasing, progress, 30000))
            << progress.constData();
    // Every line from the reboot up to the erase must be there while the erase is held. The CRCs
    // are digits, and the sector's may be negative.
    const QRegularExpression upToTheErase(
        QStringLiteral("Rebooting into CanLoader,\nModule CRC: \\d+\nBuilding processor image,\n"
                       "chip: 0, sect: 0, addr: 0x0, CRC ok: -?\\d+\nchip: 0, erasing\n"));
    EXPECT_TRUE(upToTheErase.match(QString::fromUtf8(progress)).hasMatch()) << progress.constData();
    // No second sector may show yet: the erase is still held.
    EXPECT_FALSE(progress.contains("sect: 1,")) << progress.constData();

    ASSERT_TRUE(testing_support::SignalAndAwaitEnd(burnix, SIGINT, 30000));
    EXPECT_EQ(burnix.exitCode(), 12);
    if (merged) {
        // The whole merged stream must end in this order: the erase line, the simulation's notice,
        // the stop line, the failed step, the error and the advice.
        const QByteArray all = progress + burnix.readAllStandardOutput();
        EXPECT_TRUE(
            all.endsWith("chip: 0, erasing\nCAN library stand-in: holding SDO W 15 5F11:5 until the program gets a "
                         "signal\nStopped by a termination signal.\n"
                         "Failed to write address space for chip: 0\nError Encountered: ErrWritingSpace\n"
                         "The module waits in its loader: run the same command again with the keyword ready.\n"))
            << all.constData();
    }
}

// The generator names each test after its case, so the tests read as Pipe,
// OnePipeWithStandardError and File.
INSTANTIATE_TEST_SUITE_P(, BurnixProgressTest,
                         ::testing::Values(ProgressCase{"Pipe", Into::Pipe},
                                           ProgressCase{"OnePipeWithStandardError", Into::OnePipeWithStandardError},
                                           ProgressCase{"File", Into::File}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) {
                             return std::string(info.param.Name);
                         });

// A reader that stops reading (a pipe full) holds nothing up: the flash runs
// to its end meanwhile, and Burnix waits for its reader only then. A reader
// that comes back gets every line; one that went away (a closed tee) takes
// nothing more, and Burnix says so on standard error and ends with the
// flash's own exit code.
TEST_F(BurnixProgramTest, AReaderThatStopsReadingHoldsTheFlashNotUp) {
    ASSERT_EQ(m_sim->SetParameter(15, "sectorsize", "256"), 0);
    // 32768 bytes in 256-byte sectors is 128 sectors, one line each: more text than the 4096-byte
    // pipe holds.
    const Bytes image = Image(32768, 8); // 128 sectors: more lines than the pipe holds
    Bytes expected(kChip, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    const std::string crc = std::to_string(TCrc32::Of(expected.data(), kChip));
    const QString file = QString::fromStdString(File(image));
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the reader comes back" : "the reader goes away");
        ASSERT_EQ(m_sim->Reset(), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "sectorsize", "256"), 0);
        int pipe[2];
        // O_CLOEXEC keeps both ends out of other children. dup2 in the child makes a descriptor
        // without that flag, so the program keeps its standard output across exec.
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        // F_SETPIPE_SZ is Linux only; it returns the size set, which must be exactly 4096.
        ASSERT_EQ(::fcntl(pipe[0], F_SETPIPE_SZ, 4096), 4096);
        QProcess burnix;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODARA_SIM_DIR"), m_simDir.path());
        burnix.setProcessEnvironment(env);
        const int writer = pipe[1];
        burnix.setChildProcessModifier([writer] { ::dup2(writer, STDOUT_FILENO); });
        burnix.start(QStringLiteral(BURNIX_MANUAL_CLOCK_PROGRAM), {"15", file});
        ::close(pipe[1]);
        ASSERT_TRUE(burnix.waitForStarted(30000));

        // Nothing reads the pipe yet. The flash must still finish, with the module back in its
        // application and its CRC recorded, while the child's output waits.
        EXPECT_TRUE(testing_support::WaitUntil([&] {
            m_sim->Reload();
            return m_sim->Get(15, "mode") == "app" && m_sim->Get(15, "modulecrc") == crc;
        })) << "the flash waits for its reader";
        // Still running: the flash is done, and the program now waits for its reader.
        EXPECT_EQ(burnix.state(), QProcess::Running) << "written before the reader read";

        QByteArray out;
        if (comesBack) {
            char buf[4096];
            // Reads until end of file, so every line written while nobody read arrives; a negative
            // count is skipped and the read tried again.
            for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) != 0;)
                if (n > 0)
                    out.append(buf, n);
        }
        ::close(pipe[0]);
        ASSERT_TRUE(burnix.waitForFinished(30000));
        EXPECT_EQ(burnix.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(burnix.exitCode(), 0);
        const QByteArray err = burnix.readAllStandardError();
        m_sim->Reload();
        EXPECT_EQ(Flash(), expected);
        if (comesBack) {
            EXPECT_TRUE(out.contains("chip: 0, sect: 127, addr: 0x7f00, CRC ok: ")) << out.constData();
            EXPECT_TRUE(out.endsWith("->Firmware Version: 1.07\n->Hardware Version: KH3-1001 B2\n")) << out.constData();
            EXPECT_EQ(err, "");
        } else {
            // The exit code stays the flash's own, 0, while standard error tells what happened to
            // the output.
            EXPECT_EQ(err, "burnix: standard output failed (Broken pipe): the flash goes on to its end without showing "
                           "its progress; the exit code tells how it ended.\n");
        }
    }
}

TEST_F(BurnixProgramTest, KeywordsByTheirFirstThreeLetters) {
    const std::string file = File(Image(5000, 5));
    // Keywords are matched by three letters: "bootloader" is boo and "staycan" is sta.
    RunResult r = Run({"15", QString::fromStdString(file), "bootloader", "staycan"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader") << "the later staycan wins";
    EXPECT_EQ(r.out.find("Rebooting into application"), std::string::npos);

    // The module is still in its loader from the first run, so ready fits. bootapp comes after
    // stay and wins; "verbose", "dryness" and "skipchk" count as verb, dry and ski.
    r = Run({"15", QString::fromStdString(file), "ready", "stay", "bootapp", "verbose", "dryness", "skipchk"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    for (const char* line : {"Internal info:\n", "Skipping hardware compatibility check.\n",
                             "flash CRC matches image CRC: ", "Rebooting into application,\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("Rebooting into CanLoader"), std::string::npos);
}

} // namespace
