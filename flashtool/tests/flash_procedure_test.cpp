// The flash run against the simulated module of the CAN library stand-in, in
// this process, on a manual clock (every wait of the procedure ends at once).

#include "flashtool/crc32.h"
#include "flashtool/flash_procedure.h"
#include "flashtool/nodara_link.h"
#include "flashtool/testing/firmware_builder.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/termination_signal.h"
#include "platform/testing/test_support.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace {

using namespace flashtool_testing;

// Collects everything the procedure prints through Capture. Flash() clears it before each run, so
// the checks see only the text of the last run.
std::string g_output;
// Passed to flashModule as its output callback. It appends each text as it arrives and does no
// line handling of its own.
void Capture(const char* text) { g_output += text; }

// Counts occurrences of what in text, overlapping ones included, because each search restarts one
// character past the last hit: Count("aaa", "aa") is 2. It is used on both the printed output and
// the simulator's transfer log.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Size in bytes of one simulated chip. SetUp sets chipsize 8 and sectorsize 1024, so the 8192
// bytes are 8 sectors of 1024.
constexpr std::size_t kChip = 8192;

// Gives each test a freshly reset simulator with node 15 as an 8-sector chip, a temporary
// directory for flash files, and a manual clock in place of the real one. Member order matters:
// the clock is declared before the scope that installs it, so the clock exists first and goes
// last.
class FlashProcedureTest : public ::testing::Test {
protected:
    // Resets the simulator before every test and sets the geometry that the sector arithmetic in
    // the tests relies on. A failing reset or parameter aborts the test before any flash.
    void SetUp() override {
        // Removes NODARA_SIM_DIR from the environment before the simulator is loaded, so a value
        // set outside this process cannot take part in the run.
        qunsetenv("NODARA_SIM_DIR");
        m_sim = std::make_unique<nodara_testing::SimControl>(flashtool::TNodaraLibrary::LibraryPath());
        ASSERT_EQ(m_sim->Reset(), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "chipsize", "8"), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "sectorsize", "1024"), 0);
    }

    // Writes image, placed at base, as a new flash file. The running number in the name means a
    // test never overwrites a file it wrote earlier.
    std::string File(const Bytes& image, std::uint32_t base = 0) {
        const std::string path = (m_dir.path() + "/f" + QString::number(++m_files) + ".bxf").toStdString();
        WriteFile(path, FileText(image, base));
        return path;
    }

    // Runs one flash of node 15 with fresh output and a fresh simulator log, so every count taken
    // afterwards belongs to this run alone. It returns the procedure's error code, and m_advice
    // receives the advice text.
    int Flash(const std::string& file, std::uint32_t flags = kDefaultFlashOptions, bool dryRun = false) {
        g_output.clear();
        m_sim->ClearLog();
        return flashModule(flags, 15, file, Capture, dryRun ? 1 : 0, &m_advice);
    }

    // Reads all of chip 0 back from the simulator. A failed read is recorded, but the zero-filled
    // buffer is still returned.
    Bytes Flash0() {
        Bytes flash(kChip);
        EXPECT_EQ(m_sim->ReadFlash(15, 0, 0, flash.data(), kChip), 0);
        return flash;
    }

    // Returns the whole chip as it should look after programming image: the image from address 0,
    // then fill (erased 0xFF by default) in every byte past it.
    static Bytes Chip(const Bytes& image, std::uint8_t fill = 0xFF) {
        Bytes chip(kChip, fill);
        std::copy(image.begin(), image.end(), chip.begin());
        return chip;
    }

    testing_support::TempRegistry m_registry;
    platform::ManualClock m_clock;
    // Installs m_clock as the clock the procedure uses for the lifetime of the fixture. It needs
    // m_clock, declared just above, to be constructed first.
    platform::ScopedClock m_scoped{m_clock};
    std::unique_ptr<nodara_testing::SimControl> m_sim;
    QTemporaryDir m_dir;
    int m_files = 0;
    std::string m_advice; // of the last Flash()
};

TEST_F(FlashProcedureTest, FlashesOnlyTheWrittenSectorsThenDryRunsCompare) {
    // Node 0 stands for the bus here. Two other clients make the run print its warning and then
    // carry on.
    m_sim->SetParameter(0, "clients", "2");
    // The CRC the module reports before flashing. The run must print it as the module CRC.
    const std::string factoryCrc = m_sim->Get(15, "modulecrc");
    // 2500 bytes reach into sector 2 (bytes 2048 to 3071), so sectors 0 to 2 are written and
    // sectors 3 to 7 stay erased.
    const Bytes image = Image(2500, 1); // sectors 0..2 of 8
    const std::string file = File(image);
    ASSERT_EQ(Flash(file), ErrNone) << g_output;
    EXPECT_NE(g_output.find("Module CRC: " + factoryCrc + "\n"), std::string::npos) << g_output;

    EXPECT_EQ(Flash0(), Chip(image));
    // The expected module CRC covers the whole chip, including the 0xFF fill past the image, not
    // just the 2500 image bytes.
    const std::uint32_t crc = TCrc32::Of(Chip(image).data(), kChip);
    EXPECT_EQ(m_sim->Get(15, "modulecrc"), std::to_string(crc));
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    for (const char* line :
         {" 2 other ZVCan clients detected, proceeding anyways!\n", "<-Node 15     Name: KYRO He3 Controller\n",
          "<-Hardware Version: KH3-1001 B2\n", "Reading  hex file: ", "Rebooting into CanLoader,\n",
          "Building processor image,\n", "chip: 0, erasing\n",
          "chip: 0, sect: 2, addr: 0x800, CRC ok: ", "Testing CRC, \n", "Programming successful in ",
          "Rebooting into application,\n", "->Firmware Version: 1.07\n", "->Hardware Version: KH3-1001 B2\n"})
        EXPECT_NE(g_output.find(line), std::string::npos) << line << "\n" << g_output;
    EXPECT_NE(g_output.find("setting new module CRC: " + std::to_string(crc) + "\n"), std::string::npos);
    const std::string log = m_sim->Log();
    // The log names each write by node, index and subindex. As the failure messages below show,
    // 5F11:5 is the erase, 5F11:7 a sector program and 5F10:6 a data transfer.
    EXPECT_EQ(Count(log, "SDO W 15 5F11:5 "), 1) << "one erase";
    EXPECT_EQ(Count(log, "SDO W 15 5F11:7 "), 3) << "the sectors past the data stay erased";
    // The count of 12 matches 5 + 5 + 2 transfers of up to 250 bytes for the 1024, 1024 and 452
    // image bytes in sectors 0, 1 and 2, each sent with length 256.
    EXPECT_EQ(Count(log, "SDO W 15 5F10:6 len=256 "), 12) << "250 data bytes per domain transfer";

    // Runs the same file again as a dry run. The flash already holds it, so the CRC comparison
    // passes and the run reports success.
    ASSERT_EQ(Flash(file, kDefaultFlashOptions, true), ErrNone) << g_output;
    EXPECT_NE(g_output.find("flash CRC matches image CRC: " + std::to_string(crc) + "\n"), std::string::npos);
    EXPECT_NE(g_output.find("Programming successful in"), std::string::npos);
    const std::string dryLog = m_sim->Log();
    // A dry run clears the sector buffer once. After that it sends no data, erase, program or new
    // module CRC; 5F0B:2 is where a new CRC is written.
    EXPECT_EQ(Count(dryLog, "SDO W 15 5F10:4 "), 1) << "only the first buffer clear";
    for (const char* none : {"5F10:6", "5F11:5", "5F11:7", "SDO W 15 5F0B:2"})
        EXPECT_EQ(Count(dryLog, none), 0) << none;

    // A dry run with a different image: the CRCs differ and the code is ErrTestingCRC, yet the
    // flash still holds the first image.
    ASSERT_EQ(Flash(File(Image(2500, 2)), kDefaultFlashOptions, true), ErrTestingCRC);
    EXPECT_NE(g_output.find(" doesn't match image CRC: "), std::string::npos);
    EXPECT_NE(g_output.find("->Hardware Version: "), std::string::npos) << "a dry run goes on to the end";
    EXPECT_EQ(Flash0(), Chip(image));
}

TEST_F(FlashProcedureTest, ReprogramsOverAnOlderImageAndKeepsTheModuleInItsLoaderOnStaycan) {
    const Bytes older = Image(kChip, 7);
    // Fills the whole chip with another image first, so every sector must be reprogrammed over old
    // contents.
    ASSERT_EQ(m_sim->WriteFlash(15, 0, 0, older.data(), kChip), 0);
    // The file names hardware KH3-1001 B2 and firmware version 2.00. That version shows up in the
    // output once the module runs the new image.
    const Bytes image = Image(kChip, 8, "KH3-1001 B2", "2.00");
    // Without kOptBootApp the run ends with the module still in its loader, and no reboot into the
    // application is printed.
    ASSERT_EQ(Flash(File(image), kDefaultFlashOptions & ~kOptBootApp), ErrNone) << g_output;
    EXPECT_EQ(Flash0(), image);
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
    EXPECT_EQ(g_output.find("Rebooting into application"), std::string::npos);

    // Already in the loader: no reboot into it.
    ASSERT_EQ(Flash(File(image), kDefaultFlashOptions & ~kOptRebootToLoader), ErrNone) << g_output;
    // The module left in its loader by the run above takes the flash without kOptRebootToLoader.
    // The default boot into the application then reports the new version.
    EXPECT_EQ(g_output.find("Rebooting into CanLoader"), std::string::npos);
    EXPECT_NE(g_output.find("->Firmware Version: 2.00\n"), std::string::npos);
}

// One compatibility case: the part number text the module reports, the part number and minimum
// revision the file carries, the run's flags, and the expected code and output text.
struct CompatCase {
    const char* name;
    const char* hardware;
    const char* fileMinRev;
    std::uint32_t flags;
    int code;
    const char* message;
};

// Revisions are compared as a letter followed by digits padded to two places, as the message
// prints them. A1 becomes A01 and B0 becomes B00, and A01 is less than B00. A higher letter wins
// whatever the digits, so B2 beats A10. Revision texts of one and five characters are refused;
// texts of two and three are compared.
TEST_F(FlashProcedureTest, CompatibilityOfHardwareAndFile) {
    const CompatCase cases[] = {
        {"higher letter, lower digits", "PN-12345 B2", "PN-12345 A10", kDefaultFlashOptions, ErrNone, ""},
        {"same revision", "PN-12345 A10", "PN-12345 A10", kDefaultFlashOptions, ErrNone, ""},
        {"hardware below file", "PN-12345 A1", "PN-12345 B0", kDefaultFlashOptions, ErrCompatibility,
         "Hardware revision:  A01 is less than file minrev:  B00\nFailed hardware compatibility check!\n"},
        {"ninth character no blank", "PN-12345X", "PN-12345 Z9", kDefaultFlashOptions, ErrNone, ""},
        {"minus sign", "PN-12345 A-1", "PN-12345 A1", kDefaultFlashOptions, ErrCompatibility, "Bad revision char: -\n"},
        {"bad file character", "PN-12345 A1", "PN-12345 A.1", kDefaultFlashOptions, ErrCompatibility,
         "Bad minrev char: .\n"},
        {"one character", "PN-12345 A", "PN-12345 A1", kDefaultFlashOptions, ErrCompatibility,
         "Revision text not suitable for comparison: 'A', 'A1'\n"},
        {"five characters", "PN-12345 AB123", "PN-12345 A1", kDefaultFlashOptions, ErrCompatibility,
         "Revision text not suitable for comparison: 'AB123', 'A1'\n"},
        {"other part", "PN-99999 A1", "PN-12345 A1", kDefaultFlashOptions, ErrCompatibility,
         "Hardware part number: PN-99999 A1 not compatible with file: PN-12345 A1\n"},
        {"short text", "PN-1", "PN-12345 A1", kDefaultFlashOptions, ErrCompatibility,
         "Part numbers not suitable for comparison: 'PN-1', 'PN-12345 A1'\n"},
        {"no file part number", "PN-12345 A1", "", kDefaultFlashOptions, ErrCompatibility,
         "File part number not available for compatibility check.\n"},
        {"skipped", "PN-99999 A1", "PN-12345 A1", kDefaultFlashOptions | kOptSkipChk, ErrNone,
         "Skipping hardware compatibility check.\n"},
    };
    for (const CompatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The module reports this part number; Image's third argument gives the file's.
        ASSERT_EQ(m_sim->SetParameter(15, "partnumber", c.hardware), 0);
        EXPECT_EQ(Flash(File(Image(300, 3, c.fileMinRev)), c.flags), c.code) << g_output;
        EXPECT_NE(g_output.find(c.message), std::string::npos) << g_output;
        if (c.code != ErrNone) {
            // The check runs before the reboot into the loader, so a failed check must leave no
            // write to 5FFF:1, the object that receives the reboot key.
            EXPECT_EQ(Count(m_sim->Log(), "5FFF:1"), 0) << "no reboot after a failed check";
        }
    }

    // The hardware version is the second source of the part number.
    m_sim->SetParameter(15, "partnumber", "PN-12345 Z9");
    // Once the part number object is made unreadable, this hardware version text is compared
    // instead. A1 against B0 fails.
    m_sim->SetParameter(15, "hwversion", "PN-12345 A1");
    // Every read of 0x2240:1 now aborts, so the first source of the part number fails.
    m_sim->InjectFault(15, 0x2240, 1, 4, 0x06020000, -1);
    EXPECT_EQ(Flash(File(Image(300, 3, "PN-12345 B0"))), ErrCompatibility);
    EXPECT_NE(g_output.find("Hardware revision:  A01 is less than file minrev:  B00\n"), std::string::npos);
    // With the hardware version unreadable as well, the run fails at the version read before
    // flashing, before any part number is compared.
    m_sim->InjectFault(15, 0x1009, 0, 4, 0x06020000, -1);
    EXPECT_EQ(Flash(File(Image(300, 3, "PN-12345 B0"))), ErrVersionBefore);

    // The hardware version read before flashing works, its second read for the
    // part number does not: the third source is the loader's part number.
    m_sim->InjectFaultAfter(15, 0x1009, 0, 4, 0x06020000, 1, -1);
    // Only the second read of 0x1009 aborts. With the module in its application no part number can
    // be had, and the message carries that abort: 0x06020000 shown in decimal as 100794368.
    EXPECT_EQ(Flash(File(Image(300, 3, "PN-12345 B0"))), ErrCompatibility);
    EXPECT_NE(g_output.find("Failed to get hardware part number, rslt: 100794368\n"
                            "Failed hardware compatibility check!\n"),
              std::string::npos)
        << g_output;
    // In its loader the module answers with the loader's part number. A2 is read and compared, and
    // A02 is still less than B00.
    m_sim->SetParameter(15, "mode", "loader");
    m_sim->SetParameter(15, "partnumber", "PN-12345 A2");
    m_sim->InjectFaultAfter(15, 0x1009, 0, 4, 0x06020000, 1, -1);
    // Runs without kOptRebootToLoader because the module already waits in its loader.
    EXPECT_EQ(Flash(File(Image(300, 3, "PN-12345 B0")), kDefaultFlashOptions & ~kOptRebootToLoader), ErrCompatibility);
    EXPECT_NE(g_output.find("Hardware revision:  A02 is less than file minrev:  B00\n"), std::string::npos) << g_output;
}

// One failure: how the simulator is set up to cause it, and the code and output text the run must
// end with.
struct ErrorCase {
    const char* name;
    std::function<void(nodara_testing::SimControl&)> setUp;
    int code;
    std::string message;
    // Whether the module still answers its old CRC afterwards: not when it is
    // gone, nor when the new CRC was written and only its read-back failed.
    bool oldCrcLeft = true;
};

// Every failure ends the run with its code and message and leaves the old
// contents and the old module CRC: nothing half-written counts as flashed.
TEST_F(FlashProcedureTest, FailuresEndTheRunWithTheirCodeAndMessage) {
    // Abort values appear in the messages in decimal: 0x06020000 as 100794368 and 0x08000020 as
    // 134217760. A busy result of 10 injected with a count of -1 keeps failing, while a single one
    // is repeated away, as BusyAnswersAreRepeatedOnceAndCounted shows.
    const std::vector<ErrorCase> cases = {
        {"no CAN board", [](auto& s) { s.SetParameter(0, "board", "0"); }, ErrBoardHandle,
         "Failed to get board handle, rslt: 1\n"},
        {"node gone", [](auto& s) { s.RemoveNode(15); }, ErrSearchNode, "Failed to find node: 15, rslt: 128\n", false},
        {"node silent", [](auto& s) { s.SetSilent(15, 1); }, ErrSearchNode, "Failed to find node: 15, rslt: 128\n"},
        {"no hardware version", [](auto& s) { s.InjectFault(15, 0x1009, 0, 4, 0x06020000, -1); }, ErrVersionBefore,
         "Failed to get version info before flashing, rslt: 100794368\n"},
        {"loader never answers", [](auto& s) { s.InjectFault(15, 0x5FFF, 2, 10, 0, -1); }, ErrCanLoader,
         "Rebooting into CanLoader,\nFailed to reboot to CanLoader!\n"},
        {"reboot key refused", [](auto& s) { s.InjectFault(15, 0x5FFF, 1, 4, 0x06090030, 1); }, ErrCanLoader,
         "Failed to reboot to CanLoader!\n"},
        {"domain size 6", [](auto& s) { s.SetParameter(15, "domainsize", "6"); }, ErrGetDetails,
         "Domain size not supported: 6\nFailed to get details from module!\n"},
        {"domain size 257", [](auto& s) { s.SetParameter(15, "domainsize", "257"); }, ErrGetDetails,
         "Domain size not supported: 257\n"},
        {"sector larger than the chip", [](auto& s) { s.SetParameter(15, "sectorsize", "16384"); }, ErrGetDetails,
         "Sector size not supported: 16384\n"},
        {"sector not dividing the chip", [](auto& s) { s.SetParameter(15, "sectorsize", "3000"); }, ErrGetDetails,
         "Sector size not supported: 3000\n"},
        {"geometry unreadable", [](auto& s) { s.InjectFault(15, 0x5F10, 5, 4, 0x06020000, -1); }, ErrGetDetails,
         "Failed to get details from module!\n"},
        {"PDOs refused", [](auto& s) { s.InjectFault(15, 0x1800, 2, 4, 0x06010002, -1); }, ErrStartPDOs,
         "Failed to start PDOs on node: 15\n"},
        {"chip of size 0", [](auto& s) { s.SetParameter(15, "chipsize", "0"); }, ErrFillingSpace,
         "Zero size detected for new buffer.\nFailed to load address space for chip: 0\n"},
        {"sector corrupted on its way", [](auto& s) { s.InjectCorruption(15, 0x5F10, 6, 1); }, ErrWritingSpace,
         ", CRC failed, expected: "},
        {"busy domain writes", [](auto& s) { s.InjectFault(15, 0x5F10, 6, 10, 0, -1); }, ErrWritingSpace,
         "Failed to write domain data at indx: 0, rslt: 10\nFailed to write address space for chip: 0\n"},
        {"sector CRC unreadable", [](auto& s) { s.InjectFault(15, 0x5F10, 2, 10, 0, -1); }, ErrWritingSpace,
         ", CRC failed, expected: "},
        {"buffer clear refused", [](auto& s) { s.InjectFault(15, 0x5F10, 4, 4, 0x08000020, -1); }, ErrWritingSpace,
         "Failed to clear sector buffer, rslt: 134217760\n"},
        {"erase aborted", [](auto& s) { s.InjectFault(15, 0x5F11, 5, 4, 0x08000020, -1); }, ErrWritingSpace,
         "chip: 0, erasing\nFailed to erase chip: 0, rslt: 134217760\n"},
        {"program aborted with code 0", [](auto& s) { s.InjectFault(15, 0x5F11, 7, 4, 0, -1); }, ErrWritingSpace,
         "Failed to write chip: 0, sect: 0, rslt: 4\n"},
        {"chip CRC unreadable", [](auto& s) { s.InjectFault(15, 0x5F0B, 1, 4, 0, -1); }, ErrTestingCRC,
         "failed to read module CRC after programming, rslt: 4\nfailed testing CRC!\n"},
        {"new CRC refused", [](auto& s) { s.InjectFaultAfter(15, 0x5F0B, 2, 4, 0x08000020, 1, 1); }, ErrTestingCRC,
         "Failed to set new CRC in module, rslt: 134217760\nfailed testing CRC!\n"},
        {"new CRC unreadable", [](auto& s) { s.InjectFaultAfter(15, 0x5F0B, 2, 4, 0x06020000, 2, -1); }, ErrTestingCRC,
         "Failed to read CRC from primary SROM, rslt: 100794368\nfailed testing CRC!\n", false},
        {"application never answers", [](auto& s) { s.InjectFault(15, 0x2000, 0, 10, 0, -1); }, ErrBootApp,
         "Rebooting into application,\nFailed to reboot to application!\n"},
        // The first transfer to these objects works (PDOs started, version
        // read before flashing); only the later one fails.
        {"PDOs not stopped", [](auto& s) { s.InjectFaultAfter(15, 0x1800, 2, 4, 0x06010002, 1, -1); }, ErrStopPDOs,
         "Failed to stop PDOs on node: 15\n"},
        {"no hardware version after flashing", [](auto& s) { s.InjectFaultAfter(15, 0x1009, 0, 4, 0x06020000, 1, -1); },
         ErrVersionAfter, "->Firmware Version: 1.07\nFailed to get version after flashing, rslt: 100794368\n"},
    };
    // Each case starts from a chip full of an older image with its matching module CRC, so any
    // partial write or new CRC would show.
    const Bytes older = Image(kChip, 9);
    const Bytes image = Image(3000, 10);
    const std::string file = File(image);
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset also clears the geometry, so it is set again as in SetUp, together with the older
        // contents.
        ASSERT_EQ(m_sim->Reset(), 0);
        m_sim->SetParameter(15, "chipsize", "8");
        m_sim->SetParameter(15, "sectorsize", "1024");
        m_sim->WriteFlash(15, 0, 0, older.data(), kChip);
        m_sim->SetParameter(15, "modulecrc", std::to_string(TCrc32::Of(older.data(), kChip)).c_str());
        c.setUp(*m_sim);
        // The CRC is read after setUp, so a case that removes the node compares against whatever
        // the simulator then answers.
        const std::string crcBefore = m_sim->Get(15, "modulecrc");
        EXPECT_EQ(Flash(file), c.code) << g_output;
        EXPECT_NE(g_output.find(c.message), std::string::npos) << g_output;
        // Error codes follow the order of the run's steps. Up to ErrTestingCRC no new module CRC
        // may remain, except in the cases that mark the old one as unreadable afterwards.
        if (c.code <= ErrTestingCRC && c.oldCrcLeft) {
            EXPECT_EQ(m_sim->Get(15, "modulecrc"), crcBefore) << "no new module CRC";
        }
        // Up to ErrGetDetails the failure comes before the erase command, so the log must show no
        // erase.
        if (c.code <= ErrGetDetails) {
            EXPECT_EQ(Count(m_sim->Log(), "5F11:5"), 0) << "nothing erased";
        }
        // Failures after ErrTestingCRC happen once programming is complete. Success is printed
        // first, and the failure text ends the output with nothing after it.
        if (c.code > ErrTestingCRC) {
            EXPECT_NE(g_output.find("Programming successful in "), std::string::npos) << g_output;
            EXPECT_TRUE(g_output.size() >= c.message.size() &&
                        g_output.compare(g_output.size() - c.message.size(), c.message.size(), c.message) == 0)
                << "the run ends at the failing step\n"
                << g_output;
        }
    }
}

// How the module keeps its new CRC is the firmware's business: a different
// value read back is reported, and the run still closes as it should. Here
// the CRC arrived garbled, so the module's loader, checking it against the
// flash, then refuses to start the application.
TEST_F(FlashProcedureTest, ModuleCrcReadBackThatDiffersIsOnlyAWarning) {
    // Garbles the new CRC written to 5F0B:2 once on its way, so the loader then holds a CRC that
    // does not match the flash.
    m_sim->InjectCorruption(15, 0x5F0B, 2, 1);
    const Bytes image = Image(3000, 10);
    // The code is ErrBootApp, not ErrTestingCRC: a CRC read back with another value only draws a
    // warning, and the run goes on to the reboot.
    ASSERT_EQ(Flash(File(image)), ErrBootApp) << g_output;
    EXPECT_NE(g_output.find("Warning: module CRC read back: "), std::string::npos) << g_output;
    EXPECT_NE(g_output.find("Programming successful in "), std::string::npos) << g_output;
    EXPECT_EQ(Flash0(), Chip(image));
    const std::string log = m_sim->Log();
    // The closing steps still run: transmission type 0 is written to 1800:2 and the node is
    // stopped.
    EXPECT_NE(log.find("SDO W 15 1800:2 len=1 data=00 rslt=0"), std::string::npos) << "PDOs stopped\n" << log;
    EXPECT_NE(log.find("NMT stop 15 rslt=0"), std::string::npos) << log;
    EXPECT_NE(g_output.find("Rebooting into application,\nFailed to reboot to application!\n"), std::string::npos)
        << g_output;
    // The refused start leaves the module in its loader.
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
}

// One refusal of the loader reboot: how the module is set up, the advice the run must give (empty
// for none), and the mode the module must be in afterwards.
struct LoaderRebootCase {
    const char* name;
    std::function<void(nodara_testing::SimControl&)> setUp;
    const char* advice;
    const char* modeAfter;
};

// A reboot into the loader that fails ends the run with the same texts, and
// leaves the module as it was. A module that refuses it because it waits in
// its loader already (a flash stopped half-way, so no valid application to
// start) gets the advice to flash it with `ready`; one whose loader took the
// key to start its valid application gets the advice to run again; one that
// expects another key gets none (nothing the same command would mend).
TEST_F(FlashProcedureTest, ARefusedRebootIntoTheLoaderAdvisesReadyOnlyWhenTheModuleWaitsThere) {
    const Bytes image = Image(2500, 12);
    const std::string file = File(image);
    // The first sector of image with the rest erased, as a flash stopped after sector 0 would
    // leave the chip.
    const Bytes half = [&] {
        Bytes b = Chip(image);
        std::fill(b.begin() + 1024, b.end(), 0xFF);
        return b;
    }();
    const LoaderRebootCase cases[] = {
        {"in its application, expecting another key", [](auto& s) { s.SetParameter(15, "rebootkey", "7"); }, "", "app"},
        {"in its loader with a valid image, which it starts",
         [&](auto& s) {
             // With a module CRC that matches half, the loader treats the image as valid and
             // starts it when the key arrives, so the module ends in its application.
             s.SetParameter(15, "modulecrc", std::to_string(TCrc32::Of(half.data(), kChip)).c_str());
             s.WriteFlash(15, 0, 0, half.data(), kChip);
             s.SetParameter(15, "mode", "loader");
         },
         kStartedApplicationAdvice, "app"},
        {"in its loader after a flash stopped half-way",
         [&](auto& s) {
             // There is no matching module CRC here, so the loader has no valid application and
             // stays where it is.
             s.WriteFlash(15, 0, 0, half.data(), kChip);
             s.SetParameter(15, "mode", "loader");
         },
         kAlreadyInLoaderAdvice, "loader"},
    };
    for (const LoaderRebootCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_sim->Reset(), 0);
        m_sim->SetParameter(15, "chipsize", "8");
        m_sim->SetParameter(15, "sectorsize", "1024");
        c.setUp(*m_sim);
        // The flash contents and module CRC before the refused run; both must be unchanged after
        // it.
        const std::string crc = m_sim->Get(15, "modulecrc");
        const Bytes before = Flash0();
        EXPECT_EQ(Flash(file), ErrCanLoader) << g_output;
        EXPECT_NE(g_output.find("Rebooting into CanLoader,\nFailed to reboot to CanLoader!\n"), std::string::npos)
            << g_output;
        EXPECT_EQ(m_advice, c.advice);
        EXPECT_EQ(m_sim->Get(15, "mode"), c.modeAfter);
        EXPECT_EQ(Flash0(), before);
        EXPECT_EQ(m_sim->Get(15, "modulecrc"), crc);
        // None of the buffer clear, data, erase, program or new CRC writes may reach the module.
        for (const char* none : {"5F10:4", "5F10:6", "5F11:5", "5F11:7", "SDO W 15 5F0B:2"})
            EXPECT_EQ(Count(m_sim->Log(), none), 0) << none;
        // With no advice there is no command to run again.
        if (*c.advice == '\0')
            continue;

        // Advised, the command it names completes the flash, and the advice is gone.
        const bool ready = std::string(c.advice).find("with the keyword ready") != std::string::npos;
        EXPECT_EQ(Flash(file, ready ? kDefaultFlashOptions & ~kOptRebootToLoader : kDefaultFlashOptions), ErrNone)
            << g_output;
        // A successful run leaves the advice empty.
        EXPECT_EQ(m_advice, "");
        EXPECT_EQ(Flash0(), Chip(image));
        EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    }
}

// `ready` given to a module that runs its application: the loader's objects
// are not there, and the advice is the command without it, which flashes.
TEST_F(FlashProcedureTest, ReadyOnAModuleInItsApplicationAdvisesTheCommandWithoutIt) {
    const Bytes image = Image(2500, 13);
    const std::string file = File(image);
    // With kOptRebootToLoader left out, the run expects the loader's objects. It cannot read them
    // from the application, so it stops at ErrGetDetails before any erase.
    EXPECT_EQ(Flash(file, kDefaultFlashOptions & ~kOptRebootToLoader), ErrGetDetails) << g_output;
    EXPECT_EQ(m_advice, kRunsApplicationAdvice);
    EXPECT_EQ(Count(m_sim->Log(), "5F11:5"), 0) << "nothing erased";
    // The advised command is the default one: it reboots into the loader and flashes.
    EXPECT_EQ(Flash(file), ErrNone) << g_output;
    EXPECT_EQ(Flash0(), Chip(image));
}

// The reboot key belongs to the module firmware: the run takes it from its
// setting, and a module that expects another key stays in its application.
TEST_F(FlashProcedureTest, RebootKeyComesFromItsSetting) {
    const Bytes image = Image(300, 6);
    const std::string file = File(image);
    // The simulated module now expects this key. Without a setting the run sends another key, so
    // the module refuses and stays in its application.
    ASSERT_EQ(m_sim->SetParameter(15, "rebootkey", "0x12345678"), 0);
    EXPECT_EQ(Flash(file), ErrCanLoader);
    EXPECT_NE(g_output.find("Rebooting into CanLoader,\nFailed to reboot to CanLoader!\n"), std::string::npos)
        << g_output;
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    EXPECT_EQ(Count(m_sim->Log(), "5F11:5"), 0) << "nothing erased";

    // The setting is an integer value in the local-machine hive. Once it holds the module's key,
    // the reboot and the flash succeed.
    platform::RegistryStore hive(platform::RegHive::LocalMachine);
    platform::RegValue key;
    key.Type = platform::RegValueType::Integer;
    key.Integer = 0x12345678;
    hive.WriteValue(kBurnixRegistryKey, kLoaderRebootKeyValue, key);
    ASSERT_EQ(Flash(file), ErrNone) << g_output;
    // The key is sent little-endian: 0x12345678 goes out as the bytes 78 56 34 12.
    EXPECT_NE(m_sim->Log().find("SDO W 15 5FFF:1 len=4 data=78563412 rslt=0"), std::string::npos) << m_sim->Log();
    EXPECT_EQ(Flash0(), Chip(image));
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");

    // A setting that holds no key stops the run before the module changes.
    platform::RegValue text;
    // A value that carries the key as text is not accepted. The run stops with ErrCanLoader before
    // anything is written to 5FFF:1.
    text.String = QStringLiteral("0x12345678");
    hive.WriteValue(kBurnixRegistryKey, kLoaderRebootKeyValue, text);
    EXPECT_EQ(Flash(file), ErrCanLoader);
    EXPECT_NE(g_output.find("Loader reboot key setting SOFTWARE\\Veltrane\\Burnix\\LoaderRebootKey is not a "
                            "32-bit integer.\n"),
              std::string::npos)
        << g_output;
    EXPECT_EQ(Count(m_sim->Log(), "5FFF:1"), 0);
}

// The program refuses such node numbers itself; the procedure still must not
// go on when the library will not take the node.
TEST_F(FlashProcedureTest, NodeTheLibraryRefusesEndsTheRun) {
    // The file's contents never matter: the run fails when node 0 is added, before the file is
    // read and before any reboot.
    const std::string file = File(Bytes(16, 0x5A));
    g_output.clear();
    // Called without an advice pointer, so no advice is collected.
    EXPECT_EQ(flashModule(kDefaultFlashOptions, 0, file, Capture, 0), ErrAddNode);
    EXPECT_NE(g_output.find("Failed to add node: 0, rslt: 2\n"), std::string::npos) << g_output;
    EXPECT_EQ(g_output.find("Rebooting into CanLoader"), std::string::npos) << g_output;
}

TEST_F(FlashProcedureTest, InputFileErrors) {
    // An empty path is refused before anything else, and that one line is the whole output.
    EXPECT_EQ(Flash(""), ErrInputFile);
    EXPECT_EQ(g_output, "Invalid file path!\n");
    const std::string missing = (m_dir.path() + "/missing.bxf").toStdString();
    EXPECT_EQ(Flash(missing), ErrInputFile);
    EXPECT_EQ(g_output, "Failed to open input file: " + missing + "\n");
    // /dev/null opens but holds no record. The file is read only after the node has answered,
    // which is why the hardware version line comes first.
    EXPECT_EQ(Flash("/dev/null"), ErrHexFile);
    EXPECT_NE(g_output.find("<-Hardware Version: KH3-1001 B2\nReading  hex file: /dev/null\n"
                            "Failed to find first hex record.\n"),
              std::string::npos)
        << g_output;
    EXPECT_NE(g_output.find("Failed reading input file!\n"), std::string::npos);
}

TEST_F(FlashProcedureTest, BusyAnswersAreRepeatedOnceAndCounted) {
    // Injects a busy result of 10 once on the hardware version read and once on a domain write.
    // Each is repeated once and succeeds, and the verbose output lists both failures and a retry
    // count of 2.
    m_sim->InjectFault(15, 0x1009, 0, 10, 0, 1);
    m_sim->InjectFault(15, 0x5F10, 6, 10, 0, 1);
    ASSERT_EQ(Flash(File(Image(300, 4)), kDefaultFlashOptions | kOptVerbose), ErrNone) << g_output;
    EXPECT_NE(g_output.find(" ReadSDO failed at index: 0xf.1009.0, rslt: 10\n"), std::string::npos) << g_output;
    EXPECT_NE(g_output.find("WriteSDO failed at index: 0xf.5f10.6, rslt: 10\n"), std::string::npos);
    EXPECT_NE(g_output.find("Internal info:\n       linear: true\n"), std::string::npos);
    EXPECT_NE(g_output.find("External info:\nModule: He3 Module\n"), std::string::npos);
    EXPECT_NE(g_output.find("Retries: 2\n"), std::string::npos);

    // Abort details in verbose mode; the fixed-width writes are not repeated.
    m_sim->InjectFault(15, 0x1800, 2, 4, 0x06010002, 1);
    // A single abort on 1800:2 is enough to fail the run. The verbose line adds the abort value
    // after the result.
    EXPECT_EQ(Flash(File(Image(300, 4)), kDefaultFlashOptions | kOptVerbose), ErrStartPDOs);
    EXPECT_NE(g_output.find("WriteSDO failed at index: 0xf.1800.2, rslt: 4, conf: 0x6010002\n"), std::string::npos)
        << g_output;
}

// A file for two chips at their base addresses, both 8 KiB.
Bytes MultiChipInfo(std::uint32_t base0, std::uint32_t base1) {
    // Builds the information block of a two-chip file: the InfoTexts texts for hardware KH3-1001
    // B2, then the space count and each chip's base address in hex, each text ended by a zero
    // byte.
    Bytes info = InfoTexts("KH3-1001 B2");
    auto add = [&](const std::string& t) {
        info.insert(info.end(), t.begin(), t.end());
        info.push_back(0);
    };
    char buf[64];
    add("Address Spaces:2");
    std::snprintf(buf, sizeof buf, "Space0:0x%x", base0);
    add(buf);
    std::snprintf(buf, sizeof buf, "Space1:0x%x", base1);
    add(buf);
    return info;
}

TEST_F(FlashProcedureTest, MultiChipFilesSelectEachChipAndCheckSectorAddresses) {
    // Two chips: chip 0's window starts at 0x580000 and chip 1's at 0x600000.
    m_sim->SetParameter(15, "chips", "2");
    Bytes chip0 = MultiChipInfo(0x580000, 0x600000);
    // Chip 0 gets the information block padded with 0x11 to 1500 bytes, so it fills sector 0 and
    // part of sector 1.
    chip0.resize(1500, 0x11);
    const Bytes chip1 = Image(kChip, 5);
    const std::string path = (m_dir.path() + "/multi.bxf").toStdString();
    std::string text = FileText(chip0, 0x580000);
    // Relies on FileText ending with an end record of 13 characters. Removing it lets the second
    // image follow in the same file, with only one end record at the end.
    text.resize(text.size() - 13); // drop the end record: chip 1 follows
    text += FileText(chip1, 0x600000);
    WriteFile(path, text);

    ASSERT_EQ(Flash(path), ErrNone) << g_output;
    Bytes flash1(kChip);
    ASSERT_EQ(m_sim->ReadFlash(15, 1, 0, flash1.data(), kChip), 0);
    EXPECT_EQ(Flash0(), Chip(chip0));
    EXPECT_EQ(flash1, chip1);
    // Sector addresses are absolute: chip 1's sector 7 starts at 0x600000 + 7 * 1024 = 0x601C00.
    EXPECT_NE(g_output.find("chip: 1, sect: 7, addr: 0x601c00, CRC ok: "), std::string::npos) << g_output;
    // The module CRC of a two-chip flash is the sum of both chips' CRCs, each taken over its full
    // 8 KiB.
    EXPECT_EQ(m_sim->Get(15, "modulecrc"),
              std::to_string(TCrc32::Of(Chip(chip0).data(), kChip) + TCrc32::Of(chip1.data(), kChip)));
    // The sector start address goes to 7204:4 in little-endian order: 0x00601C00 is sent as 00 1c
    // 60 00.
    EXPECT_NE(m_sim->Log().find("SDO W 15 7204:4 len=4 data=001c6000 rslt=0"), std::string::npos) << m_sim->Log();

    // A sector below the lowest flash address is refused unless checks are skipped.
    Bytes low = MultiChipInfo(0x57FFFF, 0x600000);
    low.resize(300, 0x22);
    const std::string lowPath = (m_dir.path() + "/low.bxf").toStdString();
    WriteFile(lowPath, FileText(low, 0x57FFFF));
    EXPECT_EQ(Flash(lowPath), ErrWritingSpace);
    EXPECT_NE(g_output.find("Bad memory access: 0x57ffff\n"), std::string::npos) << g_output;
    EXPECT_EQ(Count(m_sim->Log(), "5F11:5"), 0);

    m_sim->SetParameter(15, "mode", "app"); // the failed run left it in its loader
    // Six chips are more than the run accepts, so it stops at ErrGetDetails.
    m_sim->SetParameter(15, "chips", "6");
    EXPECT_EQ(Flash(path), ErrGetDetails);
    EXPECT_NE(g_output.find("Chip count not supported: 6\n"), std::string::npos) << g_output;

    m_sim->SetParameter(15, "chips", "2");
    const std::pair<std::uint16_t, const char*> refused[] = {
        {0x7204, "Failed to set sector start address: 0, rslt: 134217760\n"},
        {0x5F0B, "Failed to select chip: 0, rslt: 134217760\n"},
    };
    for (const auto& [index, message] : refused) {
        // Each refused run leaves the module in its loader; setting app again lets the default
        // reboot take place.
        m_sim->SetParameter(15, "mode", "app");
        // Drops the previous iteration's fault, so only one object refuses at a time.
        m_sim->ClearFaults();
        // 7204:4 takes the sector start address and 5F0B:9 the chip selection. A refusal of either
        // ends the run at ErrWritingSpace before any erase.
        m_sim->InjectFault(15, index, index == 0x7204 ? 4 : 9, 4, 0x08000020, -1);
        EXPECT_EQ(Flash(path), ErrWritingSpace) << g_output;
        EXPECT_NE(g_output.find(message), std::string::npos) << g_output;
        EXPECT_EQ(Count(m_sim->Log(), "5F11:5"), 0);
    }
}

// Waits that time out after a command are logged, but the flash goes on.
TEST_F(FlashProcedureTest, WaitTimeOutsAreLoggedButDoNotStopTheFlash) {
    // The PDO transmission type arrives garbled: the module never sends its
    // done PDO.
    m_sim->InjectCorruption(15, 0x1800, 2, 1);
    const Bytes image = Image(2500, 11);
    ASSERT_EQ(Flash(File(image)), ErrNone) << g_output;
    // The erase and each sector program wait for the done PDO. One erase plus three programs gives
    // 4 time-outs, and the flash is still complete.
    EXPECT_EQ(Count(g_output, "Timed out waiting for PDOs.\n"), 4) << "one erase, three programs\n" << g_output;
    EXPECT_EQ(Flash0(), Chip(image));

    // The command status of the erase stays unreadable.
    m_sim->InjectFaultAfter(15, 0x5F11, 1, 4, 0x08000020, 1, 33);
    ASSERT_EQ(Flash(File(image)), ErrNone) << g_output;
    EXPECT_EQ(Count(g_output, "Timed out in status wait.\n"), 1) << g_output;

    // A loader whose busy flag never clears: every chip CRC needs the
    // stuck-task recovery, five attempts each.
    m_sim->SetParameter(15, "chips", "2");
    m_sim->SetParameter(15, "busy", "1");
    Bytes chip0 = MultiChipInfo(0x580000, 0x600000);
    chip0.resize(1500, 0x33);
    const Bytes chip1 = Image(300, 12);
    std::string text = FileText(chip0, 0x580000);
    text.resize(text.size() - 13); // drop the end record: chip 1 follows
    text += FileText(chip1, 0x600000);
    const std::string path = (m_dir.path() + "/stuck.bxf").toStdString();
    WriteFile(path, text);
    ASSERT_EQ(Flash(path), ErrNone) << g_output;
    // Two chips times five recovery attempts gives 10 pairs of these lines.
    EXPECT_EQ(Count(g_output, "Timed out in busy wait.\nrecovering from stuck task.\n"), 10) << g_output;
    EXPECT_EQ(Flash0(), Chip(chip0));
}

// The format drops data bytes that no chip takes; the flash still succeeds
// as the format says, and one warning line names what was not programmed.
TEST_F(FlashProcedureTest, BytesOutsideTheFlashAreNamedInOneWarningLine) {
    // Several parts of one file: each an image at its base address.
    const auto join = [](const std::vector<std::pair<Bytes, std::uint32_t>>& parts) {
        std::string text;
        for (const auto& [bytes, base] : parts) {
            if (!text.empty())
                text.resize(text.size() - 13); // the end record comes last only
            text += FileText(bytes, base);
        }
        return text;
    };
    Bytes chip0 = MultiChipInfo(0x580000, 0x600000);
    chip0.resize(1500, 0x11);
    std::vector<std::pair<Bytes, std::uint32_t>> scattered{{Image(3000, 4), 0}};
    // Ten single bytes 0x100 apart, starting at 0x10000, all outside the chip. That makes ten
    // ranges, more than the eight the warning line lists.
    for (std::uint32_t i = 0; i < 10; ++i)
        scattered.push_back({Bytes{0x5A}, 0x10000u + 0x100u * i});
    struct Case {
        const char* what;
        int chips;
        std::string text;
        const char* warning; // nullptr: no warning
    };
    // Worked numbers: 8192 + 40 bytes leave 0x2000 to 0x2027 outside the chip. In the last case,
    // the 8 bytes at 0x590000 and the 16 at 0x700000 fall outside both windows, and of the 4 bytes
    // at 0x601FFE two fit chip 1 while 0x602000 and 0x602001 do not: 8 + 2 + 16 = 26.
    const Case cases[] = {
        {"an image that fits", 1, join({{Image(3000, 1), 0}}), nullptr},
        {"an image larger than the chip", 1, join({{Image(kChip + 40, 2), 0}}),
         "Warning: 40 bytes of the file outside the module's flash were not programmed: 0x2000-0x2027\n"},
        {"one byte past the chip", 1, join({{Image(3000, 3), 0}, {Bytes{0x5A}, 0x7FFF0}}),
         "Warning: 1 byte of the file outside the module's flash was not programmed: 0x7fff0\n"},
        {"more ranges than the line lists", 1, join(scattered),
         "Warning: 10 bytes of the file outside the module's flash were not programmed: 0x10000, 0x10100, "
         "0x10200, 0x10300, 0x10400, 0x10500, 0x10600, 0x10700, and 2 more ranges\n"},
        {"bytes between and after the chips' windows", 2,
         join({{chip0, 0x580000},
               {Bytes(8, 0x33), 0x590000},
               {Image(kChip, 5), 0x600000},
               {Bytes(16, 0x44), 0x700000},
               {Bytes(4, 0x55), 0x601FFE}}),
         "Warning: 26 bytes of the file outside the module's flash were not programmed: 0x590000-0x590007, "
         "0x602000-0x602001, 0x700000-0x70000f\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets the chip count its file is meant for.
        m_sim->SetParameter(15, "chips", std::to_string(c.chips).c_str());
        const std::string path = (m_dir.path() + "/outside" + QString::number(++m_files) + ".bxf").toStdString();
        WriteFile(path, c.text);
        ASSERT_EQ(Flash(path), ErrNone) << g_output;
        EXPECT_NE(g_output.find("Programming successful in "), std::string::npos) << g_output;
        if (c.warning) {
            // All outside bytes go into one warning line, however many ranges there are.
            EXPECT_EQ(Count(g_output, "Warning: "), 1) << g_output;
            EXPECT_NE(g_output.find(c.warning), std::string::npos) << g_output;
        } else {
            EXPECT_EQ(g_output.find("were not programmed"), std::string::npos) << g_output;
        }
    }
}

// A clock whose Nth sleep brings a SIGTERM, as a logout would at that moment.
class SignallingClock : public platform::ManualClock {
public:
    // Advances the manual clock, then raises SIGTERM on the sleep whose number equals
    // signalAtSleep. At 0 no sleep matches, because the count starts at 1.
    void SleepMs(qint64 ms) override {
        platform::ManualClock::SleepMs(ms);
        if (++sleeps == signalAtSleep)
            std::raise(SIGTERM);
    }
    // Sleeps since the test last set it to zero.
    int sleeps = 0;
    int signalAtSleep = 0;
};

// Wherever the signal lands, the run stops where the module is safe: every
// sector programmed whole or not at all. A run that stopped says so; one
// that left the flash and its CRC as they were answers that it stopped
// before any change, with no failed step, and only such a run does.
TEST_F(FlashProcedureTest, ASignalStopsTheRunWhereTheModuleIsSafe) {
    const Bytes older = Image(kChip, 7);
    // The expected full chip. The file holds only the 2500 image bytes, so sectors 0 to 2 are
    // written.
    const Bytes image = Chip(Image(2500, 8, "KH3-1001 B2", "2.00")); // sectors 0..2 written
    const std::string file = File(Image(2500, 8, "KH3-1001 B2", "2.00"));
    SignallingClock clock;
    // Lends the signalling clock in place of the fixture's clock; the fixture's clock is lent back
    // at the end.
    platform::LendClock(&clock);
    const std::string olderCrc = std::to_string(TCrc32::Of(older.data(), kChip));
    // Before every run, puts the module back into its application with the older flash and its
    // matching CRC.
    const auto freshModule = [&] {
        m_sim->SetParameter(15, "mode", "app");
        ASSERT_EQ(m_sim->WriteFlash(15, 0, 0, older.data(), kChip), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "modulecrc", olderCrc.c_str()), 0);
    };
    freshModule();
    ASSERT_EQ(Flash(file), ErrNone) << g_output;
    // The number of waits in an uninterrupted run. The loop below lands the signal on each of them
    // in turn.
    const int sleepsOfARun = clock.sleeps;

    std::set<int> codes;
    for (int n = 1; n <= sleepsOfARun; ++n) {
        SCOPED_TRACE(n);
        // Signal handling is reset and installed again for each run, so a signal caught in the
        // previous run cannot stop this one.
        platform::ResetTerminationSignals();
        platform::CatchTerminationSignals();
        freshModule();
        clock.sleeps = 0;
        clock.signalAtSleep = n;
        const int code = Flash(file);
        codes.insert(code);
        const Bytes flash = Flash0();
        // Acceptable contents are the older flash untouched, or the first k sectors of the new
        // image with the rest erased, for k from 0 to 8.
        bool wholeSectors = flash == older;
        for (std::size_t k = 0; k * 1024 <= kChip && !wholeSectors; ++k)
            wholeSectors = std::equal(flash.begin(), flash.begin() + k * 1024, image.begin()) &&
                           std::all_of(flash.begin() + k * 1024, flash.end(), [](std::uint8_t b) { return b == 0xFF; });
        EXPECT_TRUE(wholeSectors);
        if (code == ErrNone) {
            EXPECT_EQ(flash, image);
            continue;
        }
        EXPECT_EQ(Count(g_output, "Stopped by a termination signal.\n"), 1) << g_output;
        const bool unchanged = flash == older && m_sim->Get(15, "modulecrc") == olderCrc;
        // The code must be StoppedBeforeAnyChange exactly when neither the flash nor its CRC
        // changed.
        EXPECT_EQ(code == StoppedBeforeAnyChange, unchanged) << code << "\n" << g_output;
        if (code == StoppedBeforeAnyChange) {
            EXPECT_EQ(g_output.find("Failed"), std::string::npos) << g_output;
        } else {
            EXPECT_TRUE(code == ErrWritingSpace || code == ErrBootApp) << code;
        }
        // Stopped between sectors, the module waits in its loader to be flashed again.
        if (code == ErrWritingSpace) {
            EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
        }
    }
    // Across all signal positions, each of the four outcomes occurs at least once.
    EXPECT_EQ(codes, (std::set<int>{ErrNone, StoppedBeforeAnyChange, ErrWritingSpace, ErrBootApp}));
    platform::ResetTerminationSignals();
    // Lends back the fixture's clock so it is the one in place when the fixture ends.
    platform::LendClock(&m_clock);
}

// Known codes map to their names. Both 18, one past StoppedBeforeAnyChange, and -1 give Unknown
// Error.
TEST(FlashErrorNames, ByCode) {
    EXPECT_STREQ(errorName(0), "ErrNone");
    EXPECT_STREQ(errorName(6), "ErrHexFile");
    EXPECT_STREQ(errorName(13), "ErrTestingCRC");
    EXPECT_STREQ(errorName(16), "ErrVersionAfter");
    EXPECT_STREQ(errorName(17), "StoppedBeforeAnyChange");
    EXPECT_STREQ(errorName(18), "Unknown Error");
    EXPECT_STREQ(errorName(-1), "Unknown Error");
}

} // namespace
