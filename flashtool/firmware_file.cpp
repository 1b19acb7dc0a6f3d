/*
 * Reads firmware files made of Intel HEX records, each a ':' followed by hex digits for the count,
 * address, type, data and checksum, after a text preamble that may end in a "[Data]" line. Each
 * run reads every record again from the first one, and each record's act works according to the
 * current pass. The Scan pass gathers every data byte in file order, and findInfoKeys reads the
 * text keys out of those bytes. The Image pass lays the data into one chip's image, and the
 * Unplaced pass lists addresses that no chip covers. The needed order is open, scanFirmwareFile,
 * findInfoKeys, then loadChipImage for each chip, because the first loadChipImage frees the scan
 * bytes.
 */
#include "flashtool/firmware_file.h"

#include "flashtool/crc32.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// The file is read 64 KiB at a time into m_Buffer.
constexpr std::size_t kReadChunk = 65536;

// Digit value of every character, taken modulo 128 as the file format reads
// them; -1 for a character that is no hexadecimal digit (and for end of file).
struct HexTable {
    // Entry c+1 holds the value of character c, so the -1 that getChar answers at end of file
    // lands on entry 0.
    signed char value[257];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) {
            // Only the low seven bits count, so byte 0xB1 reads as '1' and 0xC1 as 'A'.
            const int d = c & 0x7F;
            value[c + 1] = static_cast<signed char>(d >= '0' && d <= '9'   ? d - '0'
                                                    : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : d >= 'a' && d <= 'f' ? d - 'a' + 10
                                                                           : -1);
        }
        value[0] = -1; // end of file
    }
};
constexpr HexTable kHex;

// Same rule as the table, used where a single character must be checked.
int HexDigitValue(int c) {
    c &= 0x7F;
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Unsigned number with automatic base ("0x" hexadecimal, leading 0 octal,
// else decimal) up to the first character that is no digit of that base.
// Values past 32 bits saturate, as the 32-bit conversion of the firmware does.
std::uint32_t ParseAutoBase(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    unsigned base = 10;
    // "0x" counts as a prefix only when a hex digit below 0x80 follows it. Otherwise the leading 0
    // makes the number octal, so "0xg" parses as 0 and stops at 'x'.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        HexDigitValue(static_cast<unsigned char>(text[i + 2])) >= 0 && (text[i + 2] & 0x80) == 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        // Example: "017" reads as 15, while "08" reads as 0 because '8' is no octal digit.
        base = 8;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            break;
        value = value * base + static_cast<unsigned>(digit);
        // Pinning the value at 2^32 keeps the next multiplication far below the 64-bit limit.
        // Example: "0x100000000" answers 0xFFFFFFFF.
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull + 1; // keeps growing past the limit from wrapping back
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

} // namespace

// This order is the one in which findInfoKeys looks for the keys in the data.
const char* const TFirmwareFile::kKeyText[] = {
    "Module name:",
    "Revision:",
    "Serial Number:",
    "CPU min rev:",
    "CPU max rev:",
    "Analog board min rev:",
    "Analog board max rev:",
    "Address Spaces:",
    "Space0:",
    "Space1:",
    "Space2:",
    "Space3:",
    "Space4:",
};
static_assert(std::size(TFirmwareFile::kKeyText) == ikKeyCount, "one text per key");

// ---- Record actions --------------------------------------------------------

bool dataRec::act(TFirmwareFile& file) const {
    // Scan can fail when the data overflows its limit; the other passes always accept data
    // records.
    if (file.m_Pass == TFirmwareFile::TPass::Scan) {
        if (!file.storeScanData(*this))
            return false;
    } else if (file.m_Pass == TFirmwareFile::TPass::Image) {
        file.placeImageData(*this);
    } else {
        file.noteUnplacedData(*this);
    }
    ++file.m_iDataRecCount;
    // Data after an end record clears the end flag, so scanFirmwareFile reports the end record as
    // missing.
    file.m_bEndSeen = false;
    return true;
}

bool endRec::act(TFirmwareFile& file) const {
    if (!controlRecordValid(0))
        return false;
    ++file.m_iEndRecCount;
    file.m_bEndSeen = true;
    return true;
}

bool extSeg::act(TFirmwareFile& file) const {
    if (!controlRecordValid(2))
        return false;
    ++file.m_iExtSegCount;
    // Example: data 0x12 0x34 gives segment base 0x1234 × 16 = 0x12340. Only one base applies at a
    // time, so the linear base is cleared.
    file.m_iSegmentBase = (static_cast<std::uint32_t>(m_Data[0]) * 256u + m_Data[1]) * 16u;
    file.m_iLinearBase = 0;
    file.m_bLinear = false;
    return true;
}

bool startSeg::act(TFirmwareFile& file) const {
    if (!controlRecordValid(4))
        return false;
    ++file.m_iStartSegCount;
    return true;
}

bool extLin::act(TFirmwareFile& file) const {
    if (!controlRecordValid(2))
        return false;
    ++file.m_iExtLinCount;
    // Example: data 0x00 0x01 gives linear base 0x10000, and the segment base is cleared.
    file.m_iLinearBase = (static_cast<std::uint32_t>(m_Data[0]) * 256u + m_Data[1]) * 65536u;
    file.m_iSegmentBase = 0;
    file.m_bLinear = true;
    return true;
}

bool startLin::act(TFirmwareFile& file) const {
    if (!controlRecordValid(4))
        return false;
    ++file.m_iStartLinCount;
    return true;
}

// ---- File access -------------------------------------------------------------

TFirmwareFile::TFirmwareFile(std::ostream& log) : m_Log(log) { m_iKeyPos.fill(-1); }

TFirmwareFile::~TFirmwareFile() { close(); }

bool TFirmwareFile::open(const std::string& fileName) {
    close();
    // Opened in binary mode, so bytes reach the parser unchanged.
    m_pFile = std::fopen(fileName.c_str(), "rb");
    if (!m_pFile)
        return false;
    m_Buffer.resize(kReadChunk);
    m_iBufferPos = m_iBufferLen = 0;
    m_iBufferStart = 0;
    return true;
}

void TFirmwareFile::close() {
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_iBufferPos = m_iBufferLen = 0;
    m_iBufferStart = 0;
}

int TFirmwareFile::refill() {
    if (!m_pFile)
        return -1;
    // m_iBufferStart follows the file offset of m_Buffer[0], moving on by the length of the chunk
    // just used.
    m_iBufferStart += static_cast<std::int64_t>(m_iBufferLen);
    m_iBufferPos = 0;
    m_iBufferLen = std::fread(m_Buffer.data(), 1, m_Buffer.size(), m_pFile);
    // End of file and a read error both answer -1.
    if (m_iBufferLen == 0)
        return -1;
    return static_cast<unsigned char>(m_Buffer[m_iBufferPos++]);
}

bool TFirmwareFile::seekTo(std::int64_t pos) {
    if (!m_pFile)
        return false;
    // A target inside the loaded bytes, or just past them, only moves the read index. Otherwise
    // the file is repositioned and the buffer emptied, so the next read starts at pos.
    if (pos >= m_iBufferStart && pos <= m_iBufferStart + static_cast<std::int64_t>(m_iBufferLen)) {
        m_iBufferPos = static_cast<std::size_t>(pos - m_iBufferStart);
        return true;
    }
    if (std::fseek(m_pFile, static_cast<long>(pos), SEEK_SET) != 0)
        return false;
    m_iBufferStart = pos;
    m_iBufferPos = m_iBufferLen = 0;
    return true;
}

bool TFirmwareFile::seekFirstRecord() {
    if (!seekTo(0)) {
        m_Log << "Failed to find first hex record.\n";
        return false;
    }
    static const char kDataMark[] = "[Data]";
    for (;;) {
        const std::int64_t lineStart = position();
        int c = getChar();
        if (c < 0)
            break;
        // A line that begins with ':' is the first record and is read again from its start.
        if (c == ':')
            return seekTo(lineStart);
        // Does the line begin with "[Data]"? Compare while skipping to its end.
        std::size_t matched = 0;
        bool dataMark = false;
        while (c >= 0 && c != '\n') {
            // matched counts characters that agree with "[Data]" so far: 6 means a full match, and
            // 7 means a mismatch. Example: "[Dat]" stops at ']' against 'a'. Text after the mark
            // on the same line does not matter.
            if (matched < 6) {
                if (c == kDataMark[matched]) {
                    if (++matched == 6)
                        dataMark = true;
                } else {
                    matched = 7; // mismatch: the rest of the line is preamble
                }
            }
            c = getChar();
        }
        if (dataMark)
            return true; // records follow on the next line
        if (c < 0)
            break;
    }
    m_Log << "Failed to find first hex record.\n";
    return false;
}

bool TFirmwareFile::readHexByte(std::uint8_t& value) {
    // Through the table, an end of file or a non-digit both read as -1.
    const int hi = kHex.value[getChar() + 1];
    if (hi < 0)
        return false;
    const int lo = kHex.value[getChar() + 1];
    if (lo < 0)
        return false;
    value = static_cast<std::uint8_t>(hi * 16 + lo);
    return true;
}

std::unique_ptr<hexRec> TFirmwareFile::readHexRecord() {
    // The flag is cleared so runPass can tell the end of the records (nullptr, not rejected) from
    // a record that failed.
    m_bRecordRejected = false;
    int c;
    // Any characters between records are skipped up to the next ':'.
    do {
        c = getChar();
        if (c < 0)
            return nullptr;
    } while (c != ':');

    std::uint8_t count, addrHi, addrLo, type;
    if (!readHexByte(count) || !readHexByte(addrHi) || !readHexByte(addrLo) || !readHexByte(type))
        return nullptr;
    std::unique_ptr<hexRec> rec;
    switch (type) {
    case 0: rec = std::make_unique<dataRec>(); break;
    case 1: rec = std::make_unique<endRec>(); break;
    case 2: rec = std::make_unique<extSeg>(); break;
    case 3: rec = std::make_unique<startSeg>(); break;
    case 4: rec = std::make_unique<extLin>(); break;
    case 5: rec = std::make_unique<startLin>(); break;
    default:
        m_Log << "Unknown record type: " << unsigned(type) << '\n';
        m_bRecordRejected = true;
        return nullptr;
    }
    rec->m_iCount = count;
    rec->m_iAddress = static_cast<std::uint16_t>(addrHi * 256 + addrLo);
    rec->m_iType = type;
    // The count, address, type, data and checksum bytes must sum to 0 modulo 256. Example: count
    // 02, address 0000, type 00 and data 01 02 need checksum FB, since 5 + 0xFB = 0x100.
    unsigned sum = count + addrHi + addrLo + type;
    for (unsigned i = 0; i < count; ++i) {
        if (!readHexByte(rec->m_Data[i]))
            return nullptr;
        sum += rec->m_Data[i];
    }
    std::uint8_t checksum;
    if (!readHexByte(checksum))
        return nullptr;
    sum = (sum + checksum) & 0xFFu;
    if (sum != 0) {
        m_Log << "Checksum failed: " << sum << '\n';
        m_bRecordRejected = true;
        return nullptr;
    }
    return rec;
}

// ---- Passes ------------------------------------------------------------------

void TFirmwareFile::startPass(TPass pass) {
    m_Pass = pass;
    m_iSegmentBase = 0;
    m_iLinearBase = 0;
    // Every pass starts with both bases zero and in linear mode, so each pass reads the addresses
    // the same way.
    m_bLinear = true;
}

bool TFirmwareFile::runPass(TPass pass) {
    startPass(pass);
    if (!seekFirstRecord())
        return false;
    for (;;) {
        std::unique_ptr<hexRec> rec = readHexRecord();
        if (!rec)
            // A record that was there but is corrupt fails the pass: its data
            // would otherwise be missing from an image reported as good.
            return !m_bRecordRejected;
        if (!rec->act(*this)) {
            // An overflow has already been reported by storeScanData, so it is not reported a
            // second time.
            if (!m_bOverflow)
                m_Log << "Invalid record: type " << unsigned(rec->m_iType) << ", byte count " << unsigned(rec->m_iCount)
                      << ", address " << rec->m_iAddress << '\n';
            return false;
        }
    }
}

bool TFirmwareFile::storeScanData(const hexRec& rec) {
    // The check comes before anything is stored, so an overflowing record adds none of its bytes.
    if (m_iScanLength + rec.m_iCount > kScanBufferSize) {
        m_Log << "Input file holds more than " << kScanBufferSize << " data bytes.\n";
        m_bOverflow = true;
        return false;
    }
    m_ScanBuffer.insert(m_ScanBuffer.end(), rec.m_Data, rec.m_Data + rec.m_iCount);
    m_iScanLength += rec.m_iCount;
    // In Scan, the last offset equals the number of data bytes gathered so far.
    m_iLastOffset = m_iScanLength;
    return true;
}

void TFirmwareFile::placeImageData(const hexRec& rec) {
    // The unsigned subtraction makes an address below the chip base wrap to a huge offset, which
    // then fails the size test. Example: base 0x8000 and address 0x7FFF give 0xFFFFFFFF, so the
    // byte is skipped.
    const std::uint32_t start = m_iSegmentBase + m_iLinearBase + rec.m_iAddress - m_iChipBase;
    const std::size_t size = m_Image.size();
    for (unsigned i = 0; i < rec.m_iCount; ++i) {
        const std::uint32_t offset = start + i;
        // The last offset is recorded even for bytes skipped as out of range.
        m_iLastOffset = offset;
        if (offset >= size)
            continue;
        m_Image[offset] = rec.m_Data[i];
        if (offset > m_iHighestOffset)
            m_iHighestOffset = offset;
    }
}

void TFirmwareFile::noteUnplacedData(const hexRec& rec) {
    const std::uint32_t start = m_iSegmentBase + m_iLinearBase + rec.m_iAddress;
    for (unsigned i = 0; i < rec.m_iCount; ++i) {
        const std::uint32_t address = start + i;
        bool placed = false;
        for (unsigned chip = 0; chip < m_pChips->m_iChipCount && chip < unsigned(kMaxChips) && !placed; ++chip) {
            // The offset as the chip's image pass computes it.
            const std::uint32_t base = m_bMultiChip ? m_iSpace[chip] : 0;
            // One unsigned comparison checks both bounds. Example: base 0x10000 with 64 KiB places
            // 0x1FFFF (offset 0xFFFF) but not 0x20000, and 0xFFFF wraps below the base and is not
            // placed.
            placed = address - base < std::uint32_t(m_pChips->m_iSizeKiB[chip]) * 1024u;
        }
        if (placed)
            continue;
        auto& ranges = m_Unplaced.m_Ranges;
        // Consecutive addresses extend the last range, so a run of bytes costs a single entry.
        if (!ranges.empty() && ranges.back().second + 1 == address)
            ranges.back().second = address;
        else
            ranges.emplace_back(address, address);
    }
}

TUnplacedBytes TFirmwareFile::findUnplacedBytes(const TModuleChips& chips) {
    m_Unplaced = TUnplacedBytes{};
    m_pChips = &chips;
    // The pass result is not checked: the ranges are those gathered up to any failing record.
    runPass(TPass::Unplaced);
    m_pChips = nullptr;
    // A file may give an address twice or out of order: count each once.
    auto ranges = std::move(m_Unplaced.m_Ranges);
    std::sort(ranges.begin(), ranges.end());
    TUnplacedBytes result;
    for (const auto& r : ranges) {
        // After sorting, overlapping or adjacent ranges merge; widening to 64 bits keeps the +1
        // from wrapping at 0xFFFFFFFF. Example: (5,9), (7,12) and (13,13) become (5,13), which
        // counts 9 bytes.
        if (!result.m_Ranges.empty() && std::uint64_t(r.first) <= std::uint64_t(result.m_Ranges.back().second) + 1)
            result.m_Ranges.back().second = std::max(result.m_Ranges.back().second, r.second);
        else
            result.m_Ranges.push_back(r);
    }
    for (const auto& r : result.m_Ranges)
        result.m_iCount += std::uint64_t(r.second) - r.first + 1;
    return result;
}

bool TFirmwareFile::scanFirmwareFile() {
    // The buffer holds what the file holds (up to the limit): a full-size
    // buffer cleared for every small file cost more than reading it.
    m_ScanBuffer.clear();
    m_bScanReleased = false;
    m_iScanLength = 0;
    m_iLastOffset = 0;
    m_bEndSeen = false;
    m_bOverflow = false;
    m_iDataRecCount = m_iEndRecCount = m_iExtSegCount = m_iStartSegCount = 0;
    m_iExtLinCount = m_iStartLinCount = 0;
    bool ok = runPass(TPass::Scan);
    // The end flag holds only if an end record comes after the last data record.
    if (!m_bEndSeen) {
        m_Log << "Input file missing end record.\n";
        ok = false;
    }
    return ok;
}

void TFirmwareFile::findInfoKeys() {
    m_iKeyPos.fill(-1);
    for (auto& value : m_sKeyValue)
        value.clear();
    m_iSpace.fill(0);
    m_bMultiChip = false;
    // Once an image has freed the scan bytes, every key stays absent and every space stays 0.
    if (m_bScanReleased)
        return;

    const std::uint8_t* data = m_ScanBuffer.data();
    const std::size_t length = std::min<std::size_t>(m_iScanLength, m_ScanBuffer.size());
    std::size_t pos = 0;
    // Each search starts where the previous key was found, so the keys count only in kKeyText
    // order.
    for (int key = 0; key < ikKeyCount; ++key) {
        const std::size_t keyLen = std::strlen(kKeyText[key]);
        bool found = false;
        // pos is not moved past the key, so the next key may begin inside this key's value.
        for (; pos < length; ++pos) {
            if (pos + keyLen <= length && std::memcmp(data + pos, kKeyText[key], keyLen) == 0) {
                found = true;
                break;
            }
        }
        if (!found)
            break; // this key and every later one count as absent
        m_iKeyPos[key] = static_cast<std::int64_t>(pos);
        // The value ends at the next zero byte; one that runs to the end of
        // the data ends there.
        const std::uint8_t* valueStart = data + pos + keyLen;
        const std::uint8_t* end = data + length;
        const std::uint8_t* zero = std::find(valueStart, end, std::uint8_t{0});
        m_sKeyValue[key].assign(reinterpret_cast<const char*>(valueStart), static_cast<std::size_t>(zero - valueStart));
    }
    // The presence of "Address Spaces:" makes the file multi-chip, and each SpaceN value becomes
    // that chip's base. A space whose key is absent keeps base 0.
    m_bMultiChip = keyFound(ikAddressSpaces);
    if (m_bMultiChip)
        for (int n = 0; n < kAddressSpaces; ++n)
            if (keyFound(static_cast<TInfoKey>(ikSpace0 + n)))
                m_iSpace[n] = ParseAutoBase(m_sKeyValue[ikSpace0 + n]);
}

bool TFirmwareFile::loadChipImage(unsigned chip, const TModuleChips& chips, std::uint32_t& imageCrcSum) {
    if (chip >= chips.m_iChipCount || chip >= static_cast<unsigned>(kMaxChips)) {
        m_Log << "Invalid chip number: " << chip << '\n';
        return false;
    }
    m_Image.clear();
    // The old image's memory is freed before the new one is allocated, so the two never coexist.
    m_Image.shrink_to_fit();
    // The scan bytes are freed at the first image, since by then findInfoKeys should have run.
    if (!m_bScanReleased) {
        m_ScanBuffer.clear();
        m_ScanBuffer.shrink_to_fit();
        m_bScanReleased = true;
    }
    const std::size_t size = static_cast<std::size_t>(chips.m_iSizeKiB[chip]) * 1024u;
    if (size == 0) {
        m_Log << "Zero size detected for new buffer.\n";
        return false;
    }
    try {
        // Filling with the chip's fill byte makes every byte no record gives keep that value.
        m_Image.assign(size, chips.m_iFillByte[chip]);
    } catch (const std::bad_alloc&) {
        m_Log << "Failed to allocate memory for image buffer.\n";
        return false;
    }
    // On a single-chip file, addresses are offsets into the image as they stand.
    m_iChipBase = m_bMultiChip ? m_iSpace[chip] : 0;
    m_iHighestOffset = 0;
    m_bOverflow = false;

    const bool ok = runPass(TPass::Image);
    // The CRC is added even when the pass failed, and the sum wraps modulo 2^32.
    imageCrcSum += TCrc32::Of(m_Image.data(), m_Image.size());
    return ok;
}

// ---- Dumps -------------------------------------------------------------------

void TFirmwareFile::writeInternalInfo(std::ostream& out) const {
    out << "Internal info:\n"
        << "       linear: " << (m_bLinear ? "true" : "false") << "\n         done: " << (m_bEndSeen ? "true" : "false")
        << "\n      segAddr: " << m_iSegmentBase << "\n      linAddr: " << m_iLinearBase
        << "\n     lastOffs: " << m_iLastOffset << "\n dataRecCount: " << m_iDataRecCount
        << "\n  endRecCount: " << m_iEndRecCount << "\n  extSegCount: " << m_iExtSegCount
        << "\nstartSegCount: " << m_iStartSegCount << "\n  extLinCount: " << m_iExtLinCount
        << "\nstartLinCount: " << m_iStartLinCount;
    for (int n = 0; n < kAddressSpaces; ++n)
        out << "\n   startAddr" << n << ": " << m_iSpace[n];
    out << '\n';
}

void TFirmwareFile::writeExternalInfo(std::ostream& out) const {
    struct Line {
        TInfoKey key;
        const char* label;
    };
    // The lines come out in this order, analog board revisions before CPU ones, and a key that is
    // absent prints nothing.
    static const Line kLines[] = {
        {ikModuleName, "Module: "},
        {ikRevision, "Revision: "},
        {ikAnalogMinRev, "Analog Board Min Rev: "},
        {ikAnalogMaxRev, "Analog Board Max Rev: "},
        {ikCpuMinRev, "CPU Min Rev: "},
        {ikCpuMaxRev, "CPU Max Rev: "},
        {ikAddressSpaces, "Address Spaces: "},
        {ikSpace0, "Space0: "},
        {ikSpace1, "Space1: "},
        {ikSpace2, "Space2: "},
        {ikSpace3, "Space3: "},
        {ikSpace4, "Space4: "},
    };
    out << "External info:";
    for (const Line& line : kLines)
        if (keyFound(line.key))
            out << '\n' << line.label << m_sKeyValue[line.key];
    out << '\n';
}
