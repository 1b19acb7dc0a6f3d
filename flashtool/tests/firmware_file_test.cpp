/*
 * Tests a firmware file reader that scans Intel HEX records into a scan buffer, reads
 * NUL-separated "key:value" info texts from the scanned data, and builds one image per chip,
 * padded with a fill byte and summed with CRC-32. Helper functions build HEX text with correct or
 * skewed checksums, and the fixture writes each text to a new file in a temporary directory. Each
 * test calls open, scanFirmwareFile, findInfoKeys and loadChipImage in that order, then checks
 * return values, public counters and the messages written to the log stream. The last test checks
 * the CRC class on its own.
 */
#include "flashtool/crc32.h"
#include "flashtool/firmware_file.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One Intel HEX record line with its checksum; delta skews the checksum.
std::string Rec(int type, unsigned address, const Bytes& data, int delta = 0) {
    // Sixteen bytes hold the eight header digits and the terminating NUL, and also each two-digit
    // data or checksum field.
    char buf[16];
    std::string line = ":";
    // The checksum covers the count, both address bytes, the type and the data. For example,
    // Rec(0, 0, {1, 2}) sums to 5, so the checksum is 0xFB.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", unsigned(data.size()), address, type);
    line += buf;
    for (auto b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The checksum is the two's complement of the low sum byte; the final mask turns a low byte of
    // 0 into 00. With delta -1 the example above writes 0xFA, and the record's bytes then add up
    // to 255, which is the number the scan reports.
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF) + delta) & 0xFF);
    return line + buf + "\r\n";
}

std::string End() { return Rec(1, 0, {}); }
std::string ExtLin(unsigned upper) {
    // The two data bytes are the upper 16 address bits, high byte first. For example,
    // ExtLin(0x0058) sets a base of 0x580000 for the data records that follow.
    return Rec(4, 0, {Bytes::value_type(upper >> 8), Bytes::value_type(upper & 0xFF)});
}

// Data records of 16 bytes each for a block of bytes starting at address.
std::string DataBlock(unsigned address, const Bytes& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        // The last record is shorter when the block size is not a multiple of 16.
        Bytes part(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 16));
        out += Rec(0, address + unsigned(i), part);
    }
    return out;
}

// Builds the info texts in a fixed key order, each ending in a zero byte. Multi-chip info adds the
// space count, followed by the caller's raw space entries.
Bytes Info(bool multiChip, const std::string& spaces = "") {
    std::string s;
    auto add = [&](const std::string& t) {
        s += t;
        s.push_back('\0');
    };
    add("Module name:He3 Module");
    add("Revision:1.07");
    add("Serial Number:0042");
    add("CPU min rev:A");
    add("CPU max rev:C");
    add("Analog board min rev:KH3-1001 B2");
    add("Analog board max rev:KH3-1001 Z9");
    if (multiChip) {
        add("Address Spaces:2");
        s += spaces;
    }
    return Bytes(s.begin(), s.end());
}

class FirmwareFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& content) {
        // The counter gives every call its own file. The temporary ofstream flushes and closes at
        // the end of the statement, before the path is returned.
        const std::string path = (m_dir.path() + "/f" + QString::number(++m_count) + ".bxf").toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // QTemporaryDir removes the directory and its files when the fixture is destroyed.
    QTemporaryDir m_dir;
    int m_count = 0;
    // Every TFirmwareFile in a test writes its messages here, so loops clear the stream before
    // each case.
    std::ostringstream m_log;
};

struct ScanCase {
    const char* name;
    std::string content;
    bool ok;
    std::string message; // expected in the log ("" = log empty)
};

TEST_F(FirmwareFileTest, ScanAcceptsAndRejectsFilesWithTheirMessages) {
    const std::string data = Rec(0, 0x0000, {1, 2, 3, 4});
    // Two things here are less obvious. Records after the end record are still parsed, so a bad
    // checksum there is reported. A start-segment record with only two data bytes ends in a
    // missing-end message.
    const std::vector<ScanCase> cases = {
        {"records from the first line", data + End(), true, ""},
        {"preamble without [Data]", "Tool: x\nsome: text\n" + data + End(), true, ""},
        {"preamble ended by [Data]", "[Header]\nName=a\n[Data]\n" + data + End(), true, ""},
        {"text between records", data + "  garbage \n" + End() + "\n", true, ""},
        {"start segment with four bytes", data + Rec(3, 0, {0, 0, 1, 0}) + End(), true, ""},
        {"no records", "just text\nno colon first\n", false, "Failed to find first hex record.\n"},
        {"empty file", "", false, "Failed to find first hex record.\n"},
        {"[Data] not at line start", " [Data]\nxx\n", false, "Failed to find first hex record.\n"},
        {"checksum one too small", Rec(0, 0, {1, 2}, -1) + End(), false, "Checksum failed: 255\n"},
        {"checksum one too large", Rec(0, 0, {1, 2}, +1) + End(), false, "Checksum failed: 1\n"},
        {"unknown record type", Rec(6, 0, {1}) + End(), false, "Unknown record type: 6\n"},
        {"missing end record", data, false, "Input file missing end record.\n"},
        {"data after the end record", data + End() + data, false, "Input file missing end record.\n"},
        {"end record with address 1", data + Rec(1, 1, {}), false, "Input file missing end record.\n"},
        {"start segment with two bytes", data + Rec(3, 0, {0, 0}) + End(), false, "Input file missing end record.\n"},
        {"corrupt record after the end", data + End() + Rec(0, 0, {9}, 1), false, "Checksum failed: 1\n"},
        {"truncated record", data + ":0400", false, "Input file missing end record.\n"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the stream keeps one case's messages from matching the next case's expectation.
        m_log.str("");
        TFirmwareFile file(m_log);
        ASSERT_TRUE(file.open(Write(c.content)));
        EXPECT_EQ(file.scanFirmwareFile(), c.ok);
        if (c.message.empty())
            EXPECT_EQ(m_log.str(), "");
        else
            EXPECT_NE(m_log.str().find(c.message), std::string::npos) << m_log.str();
    }
}

// After a valid end record, a second end record with a nonzero address gets its own message
// instead of the missing-end message.
TEST_F(FirmwareFileTest, EndRecordWithAddressOneIsRefusedAfterAGoodOne) {
    TFirmwareFile file(m_log);
    ASSERT_TRUE(file.open(Write(Rec(0, 0, {1}) + End() + Rec(1, 1, {}))));
    EXPECT_FALSE(file.scanFirmwareFile());
    EXPECT_EQ(m_log.str().find("Input file missing end record."), std::string::npos);
    EXPECT_NE(m_log.str().find("Invalid record: type 1"), std::string::npos);
}

TEST_F(FirmwareFileTest, ScanCollectsDataInFileOrderWithCounters) {
    TFirmwareFile file(m_log);
    // The segment record, the linear record and the start-linear record each bump only their own
    // counter. Data bytes are stored in file order (7, 8, then 5, 6), not sorted by address.
    const std::string content = "[Data]\n" + Rec(2, 0, {0x10, 0x00}) + Rec(0, 0x20, {7, 8}) + ExtLin(0x0058) +
                                Rec(0, 0x10, {5, 6}) + Rec(5, 0, {0, 0, 0, 0}) + End();
    ASSERT_TRUE(file.open(Write(content)));
    ASSERT_TRUE(file.scanFirmwareFile());
    EXPECT_EQ(file.m_iScanLength, 4u);
    EXPECT_EQ(Bytes(file.m_ScanBuffer.begin(), file.m_ScanBuffer.begin() + 4), (Bytes{7, 8, 5, 6}));
    EXPECT_EQ(file.m_iDataRecCount, 2u);
    EXPECT_EQ(file.m_iExtSegCount, 1u);
    EXPECT_EQ(file.m_iExtLinCount, 1u);
    EXPECT_EQ(file.m_iStartLinCount, 1u);
    EXPECT_EQ(file.m_iEndRecCount, 1u);
    // 0x0058 << 16 gives 0x580000, which the dump below prints in decimal as linAddr 5767168.
    EXPECT_EQ(file.m_iLinearBase, 0x580000u);

    std::ostringstream dump;
    file.writeInternalInfo(dump);
    EXPECT_EQ(dump.str(), "Internal info:\n       linear: true\n         done: true\n      segAddr: 0\n"
                          "      linAddr: 5767168\n     lastOffs: 4\n dataRecCount: 2\n  endRecCount: 1\n"
                          "  extSegCount: 1\nstartSegCount: 0\n  extLinCount: 1\nstartLinCount: 1\n"
                          "   startAddr0: 0\n   startAddr1: 0\n   startAddr2: 0\n   startAddr3: 0\n"
                          "   startAddr4: 0\n");
}

TEST_F(FirmwareFileTest, ScanRefusesMoreDataThanItsBuffer) {
    std::string content = ExtLin(0);
    Bytes chunk(255, 0xAB);
    std::uint32_t address = 0;
    // Appends 255-byte records while the running total is at most the buffer size, so the final
    // record carries the data past the limit.
    for (std::size_t total = 0; total <= TFirmwareFile::kScanBufferSize; total += chunk.size()) {
        // A record must not cross a 64 KiB boundary. After 257 records the address is 0xFFFF, and
        // adding 255 would pass 0x10000, so the address jumps to 0x10000 and ExtLin(1) is emitted.
        if ((address & 0xFFFF) + chunk.size() > 0x10000) {
            address = (address + 0x10000) & ~0xFFFFu;
            content += ExtLin(address >> 16);
        }
        content += Rec(0, address & 0xFFFF, chunk);
        address += unsigned(chunk.size());
    }
    content += End();
    TFirmwareFile file(m_log);
    ASSERT_TRUE(file.open(Write(content)));
    EXPECT_FALSE(file.scanFirmwareFile());
    EXPECT_NE(m_log.str().find("Input file holds more than 1048576 data bytes."), std::string::npos);
    // The refused scan leaves no more than a full buffer counted.
    EXPECT_LE(file.m_iScanLength, TFirmwareFile::kScanBufferSize);
}

struct ImageCase {
    const char* name;
    std::string content;
    TModuleChips chips;
    unsigned chip;
    // Expected bytes at offsets of the image; every other byte is the fill byte.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    std::uint32_t highest;
};

// Gives every chip slot the same size and fill byte; m_iChipCount decides how many of them count.
TModuleChips Chips(std::uint16_t count, std::uint16_t kib, std::uint8_t fill) {
    TModuleChips c;
    c.m_iChipCount = count;
    c.m_iSizeKiB.fill(kib);
    c.m_iFillByte.fill(fill);
    return c;
}

TEST_F(FirmwareFileTest, ChipImagesPlaceDataAtTheirAddresses) {
    // Three 1 KiB sectors of one 4 KiB chip; the info texts at the start.
    Bytes info = Info(false);
    // The highest offset written is the single byte at 0xBFF, which falls inside the third 1 KiB
    // sector.
    const std::string single = DataBlock(0, info) + DataBlock(0x400, Bytes(16, 0x11)) +
                               DataBlock(0x800, Bytes(16, 0x22)) + Rec(0, 0xBFF, {0x33}) + End();

    // Two chips at 0x580000 and 0x600000; data below the base and past the
    // chip end are dropped.
    const std::string spaces = std::string("Space0:0x580000") + '\0' + "Space1:6291456" + '\0';
    Bytes multiInfo = Info(true, spaces);
    // Chip 0 keeps only the info. 0xA1 lands at 0x581000, past the 4 KiB chip, and 0xEE lands at
    // 0x57FFFF, below the base. Chip 1 gets 0xB1 at offset 0x10 and 0xB2 at 0xFFF, while 0xB3 at
    // offset 0x1000 is dropped.
    const std::string multi = ExtLin(0x0058) + DataBlock(0, multiInfo) + Rec(0, 0x1000, {0xA1, 0xA2}) + ExtLin(0x0057) +
                              Rec(0, 0xFFFF, {0xEE}) + ExtLin(0x0060) + Rec(0, 0x0010, {0xB1}) +
                              Rec(0, 0x0FFF, {0xB2, 0xB3}) + End();

    // Segment addressing: (0x0040 * 16) + 0x10.
    const std::string segmented = Rec(2, 0, {0x00, 0x40}) + Rec(0, 0x10, {0x5A}) + End();

    const std::vector<ImageCase> cases = {
        {"single chip, three sectors",
         single,
         Chips(1, 4, 0xFF),
         0,
         {{0, 'M'}, {0x400, 0x11}, {0x40F, 0x11}, {0x410, 0xFF}, {0x800, 0x22}, {0xBFF, 0x33}, {0xC00, 0xFF}},
         0xBFF},
        {"multi-chip, chip 0",
         multi,
         Chips(2, 4, 0x00),
         0,
         {{0, 'M'}, {0x1000 - 1, 0x00}},
         std::uint32_t(multiInfo.size() - 1)}, // 0x1000 lies past the chip
        {"multi-chip, chip 1", multi, Chips(2, 4, 0x00), 1, {{0x10, 0xB1}, {0xFFF, 0xB2}, {0x0F, 0x00}}, 0xFFF},
        {"segment address", segmented, Chips(1, 2, 0xFF), 0, {{0x410, 0x5A}}, 0x410},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.str("");
        TFirmwareFile file(m_log);
        ASSERT_TRUE(file.open(Write(c.content)));
        ASSERT_TRUE(file.scanFirmwareFile()) << m_log.str();
        // Called before loadChipImage so that m_bMultiChip and m_iSpace are set when they are
        // checked.
        file.findInfoKeys();
        if (c.chips.m_iChipCount > 1) {
            ASSERT_TRUE(file.m_bMultiChip);
            EXPECT_EQ(file.m_iSpace[0], 0x580000u);
            EXPECT_EQ(file.m_iSpace[1], 0x600000u);
        }
        std::uint32_t crcSum = 0;
        ASSERT_TRUE(file.loadChipImage(c.chip, c.chips, crcSum)) << m_log.str();
        ASSERT_EQ(file.m_Image.size(), std::size_t(c.chips.m_iSizeKiB[c.chip]) * 1024);
        // The expected image starts as all fill bytes; the info block and the listed bytes then
        // overwrite it.
        Bytes expected(file.m_Image.size(), c.chips.m_iFillByte[c.chip]);
        if (c.chips.m_iChipCount == 1 && c.content == single)
            std::copy(info.begin(), info.end(), expected.begin());
        if (c.content == multi && c.chip == 0)
            std::copy(multiInfo.begin(), multiInfo.end(), expected.begin());
        for (auto [offset, value] : c.bytes)
            expected[offset] = value;
        if (c.content == single) {
            std::fill(expected.begin() + 0x400, expected.begin() + 0x410, 0x11);
            std::fill(expected.begin() + 0x800, expected.begin() + 0x810, 0x22);
        }
        if (c.content == multi && c.chip == 1)
            expected[0x1000 - 1] = 0xB2; // 0xB3 falls past the chip
        EXPECT_EQ(file.m_Image, expected);
        EXPECT_EQ(file.m_iHighestOffset, c.highest);
        // The CRC covers the whole image, fill bytes included.
        EXPECT_EQ(crcSum, TCrc32::Of(expected.data(), expected.size()));
    }
}

// Keys are matched only in their fixed order. If one is missing or out of place, the later keys,
// such as the analog minimum, are not found. A value without a closing zero runs to the end of the
// data.
TEST_F(FirmwareFileTest, InfoKeysAreFoundInOrderOnly) {
    struct KeyCase {
        const char* name;
        Bytes data;
        bool analogMinFound;
        std::string analogMin;
    };
    Bytes all = Info(false);
    std::string noSerial;
    for (const char* t :
         {"Module name:M", "Revision:1", "CPU min rev:A", "CPU max rev:B", "Analog board min rev:KH3-1001 B2"}) {
        noSerial += t;
        noSerial.push_back('\0');
    }
    std::string swapped = std::string("Analog board min rev:KH3-1001 B2") + '\0' + "Module name:M" + '\0' +
                          "Revision:1" + '\0' + "Serial Number:1" + '\0' + "CPU min rev:A" + '\0' + "CPU max rev:B" +
                          '\0';
    std::string unterminated = std::string("Module name:M") + '\0' + "Revision:1" + '\0' + "Serial Number:1" + '\0' +
                               "CPU min rev:A" + '\0' + "CPU max rev:B" + '\0' +
                               "Analog board min rev:KH3-1001 C3"; // no zero byte: ends with the data
    const std::vector<KeyCase> cases = {
        {"all keys", all, true, "KH3-1001 B2"},
        {"serial number missing", Bytes(noSerial.begin(), noSerial.end()), false, ""},
        {"key before its predecessor", Bytes(swapped.begin(), swapped.end()), false, ""},
        {"value without terminating zero", Bytes(unterminated.begin(), unterminated.end()), true, "KH3-1001 C3"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFirmwareFile file(m_log);
        ASSERT_TRUE(file.open(Write(DataBlock(0, c.data) + End())));
        ASSERT_TRUE(file.scanFirmwareFile());
        file.findInfoKeys();
        EXPECT_EQ(file.keyFound(ikAnalogMinRev), c.analogMinFound);
        EXPECT_EQ(file.keyValue(ikAnalogMinRev), c.analogMin);
        // Info without the address-space key leaves the file in single-chip mode.
        EXPECT_FALSE(file.m_bMultiChip);
    }

    TFirmwareFile file(m_log);
    ASSERT_TRUE(file.open(Write(DataBlock(0, all) + End())));
    ASSERT_TRUE(file.scanFirmwareFile());
    file.findInfoKeys();
    std::ostringstream dump;
    file.writeExternalInfo(dump);
    // The external dump leaves out the serial number and lists the analog board revisions before
    // the CPU revisions.
    EXPECT_EQ(dump.str(), "External info:\nModule: He3 Module\nRevision: 1.07\n"
                          "Analog Board Min Rev: KH3-1001 B2\nAnalog Board Max Rev: KH3-1001 Z9\n"
                          "CPU Min Rev: A\nCPU Max Rev: C\n");
}

TEST_F(FirmwareFileTest, ChipImageErrors) {
    TFirmwareFile file(m_log);
    ASSERT_TRUE(file.open(Write(Rec(0, 0, {1}) + End())));
    ASSERT_TRUE(file.scanFirmwareFile());
    file.findInfoKeys();
    std::uint32_t sum = 0;
    // Chip number 1 is refused when only one chip is configured.
    EXPECT_FALSE(file.loadChipImage(1, Chips(1, 4, 0xFF), sum));
    EXPECT_EQ(m_log.str(), "Invalid chip number: 1\n");
    m_log.str("");
    // A zero size is refused, and the CRC sum stays at 0.
    EXPECT_FALSE(file.loadChipImage(0, Chips(1, 0, 0xFF), sum));
    EXPECT_EQ(m_log.str(), "Zero size detected for new buffer.\n");
    EXPECT_EQ(sum, 0u);
}

TEST(Crc32, MatchesTheCheckValueAndRunsInPieces) {
    const std::string check = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(check.data());
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(TCrc32::Of(p, check.size()), 0xCBF43926u);
    TCrc32 crc;
    // Running the CRC in two pieces must give the same result as one call over the whole text.
    crc.updateCrc(p, 4);
    crc.updateCrc(p + 4, 5);
    EXPECT_EQ(crc.value(), 0xCBF43926u);
    // Rebuilding the table also resets the running value to 0.
    crc.buildCrcTable();
    EXPECT_EQ(crc.value(), 0u);
}

} // namespace
