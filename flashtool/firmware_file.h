#pragma once
// Reader of the firmware files (.bxf) that the flash utility writes into the
// CAN modules: Intel HEX records, optionally after a text preamble, carrying
// key:value information texts inside their data bytes.
//
// The file is read in passes over its records: the scan pass collects every
// data byte in file order (for the information texts), and one pass per flash
// chip places the bytes at their addresses in that chip's image. All messages
// go to the log stream given at construction, one line each.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class TFirmwareFile;

// One record of the file. Each record type has its own class whose action
// updates the reading state; an action that refuses the record ends the pass.
class hexRec {
public:
    virtual ~hexRec() = default;
    std::uint8_t m_iCount = 0;
    std::uint16_t m_iAddress = 0;
    std::uint8_t m_iType = 0;
    std::uint8_t m_Data[255] = {};

    virtual bool act(TFirmwareFile& file) const = 0;

protected:
    // Types 1..5 carry the address 0 and a fixed byte count.
    bool controlRecordValid(std::uint8_t requiredCount) const { return m_iCount == requiredCount && m_iAddress == 0; }
};

class dataRec : public hexRec {
public:
    bool act(TFirmwareFile& file) const override;
};
class endRec : public hexRec {
public:
    bool act(TFirmwareFile& file) const override;
};
class extSeg : public hexRec {
public:
    bool act(TFirmwareFile& file) const override;
};
class startSeg : public hexRec {
public:
    bool act(TFirmwareFile& file) const override;
};
class extLin : public hexRec {
public:
    bool act(TFirmwareFile& file) const override;
};
class startLin : public hexRec {
public:
    bool act(TFirmwareFile& file) const override;
};

// Flash geometry of the module, as its boot loader reports it.
constexpr int kMaxChips = 5;
struct TModuleChips {
    std::uint16_t m_iChipCount = 1;
    std::array<std::uint16_t, kMaxChips> m_iSizeKiB{};
    std::array<std::uint8_t, kMaxChips> m_iFillByte{};
};

// Data bytes of the file that no chip's image takes (outside every chip's
// window, or past its size): the format drops them, so they are not
// programmed.
struct TUnplacedBytes {
    std::uint64_t m_iCount = 0;
    // Address ranges (first, last), in address order, adjacent ones joined.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_Ranges;
};

// The information texts, in the order they must appear in the image.
enum TInfoKey {
    ikModuleName,
    ikRevision,
    ikSerialNumber,
    ikCpuMinRev,
    ikCpuMaxRev,
    ikAnalogMinRev,
    ikAnalogMaxRev,
    ikAddressSpaces,
    ikSpace0,
    ikSpace1,
    ikSpace2,
    ikSpace3,
    ikSpace4,
    ikKeyCount
};

class TFirmwareFile {
public:
    static constexpr std::size_t kScanBufferSize = 1048576;
    static constexpr int kAddressSpaces = 5;

    explicit TFirmwareFile(std::ostream& log);
    ~TFirmwareFile();
    TFirmwareFile(const TFirmwareFile&) = delete;
    TFirmwareFile& operator=(const TFirmwareFile&) = delete;

    // Opens the file for reading; False when it cannot be opened.
    bool open(const std::string& fileName);
    bool isOpen() const { return m_pFile != nullptr; }
    void close();

    bool seekFirstRecord();
    // The next record, or null at the end of the file or for an invalid record.
    std::unique_ptr<hexRec> readHexRecord();
    bool scanFirmwareFile();
    void findInfoKeys();
    // Builds the image of one chip and adds its CRC-32 to imageCrcSum.
    bool loadChipImage(unsigned chip, const TModuleChips& chips, std::uint32_t& imageCrcSum);
    // A pass that finds the data bytes no chip of the module takes.
    TUnplacedBytes findUnplacedBytes(const TModuleChips& chips);

    // The verbose dumps of the reading state and of the information keys.
    void writeInternalInfo(std::ostream& out) const;
    void writeExternalInfo(std::ostream& out) const;

    // ---- Reading state ----
    bool m_bEndSeen = false;
    bool m_bLinear = true;
    std::uint32_t m_iSegmentBase = 0;
    std::uint32_t m_iLinearBase = 0;
    std::uint32_t m_iLastOffset = 0;
    std::uint32_t m_iDataRecCount = 0;
    std::uint32_t m_iEndRecCount = 0;
    std::uint32_t m_iExtSegCount = 0;
    std::uint32_t m_iStartSegCount = 0;
    std::uint32_t m_iExtLinCount = 0;
    std::uint32_t m_iStartLinCount = 0;

    // Scan buffer: the data bytes in file order, at most kScanBufferSize
    // (released by the first chip image).
    std::vector<std::uint8_t> m_ScanBuffer;
    std::uint32_t m_iScanLength = 0;

    // Information keys: position of each key in the scan buffer (-1 absent)
    // and its value text.
    std::array<std::int64_t, ikKeyCount> m_iKeyPos{};
    std::array<std::string, ikKeyCount> m_sKeyValue{};
    bool keyFound(TInfoKey key) const { return m_iKeyPos[key] >= 0; }
    const std::string& keyValue(TInfoKey key) const { return m_sKeyValue[key]; }
    std::array<std::uint32_t, kAddressSpaces> m_iSpace{};
    bool m_bMultiChip = false;

    // Image of the chip last loaded.
    std::vector<std::uint8_t> m_Image;
    std::uint32_t m_iChipBase = 0;
    std::uint32_t m_iHighestOffset = 0;

    static const char* const kKeyText[];

private:
    friend class dataRec;
    friend class endRec;
    friend class extSeg;
    friend class startSeg;
    friend class extLin;
    friend class startLin;

    enum class TPass { Scan, Image, Unplaced };
    bool runPass(TPass pass);
    void startPass(TPass pass);
    bool storeScanData(const hexRec& rec);
    void placeImageData(const hexRec& rec);
    void noteUnplacedData(const hexRec& rec);

    // Buffered reading of the file, with positions for going back to a line.
    int getChar() {
        if (m_iBufferPos < m_iBufferLen)
            return static_cast<unsigned char>(m_Buffer[m_iBufferPos++]);
        return refill();
    }
    int refill();
    std::int64_t position() const { return m_iBufferStart + static_cast<std::int64_t>(m_iBufferPos); }
    bool seekTo(std::int64_t pos);
    bool readHexByte(std::uint8_t& value);

    std::ostream& m_Log;
    std::FILE* m_pFile = nullptr;
    std::vector<char> m_Buffer;
    std::size_t m_iBufferPos = 0;
    std::size_t m_iBufferLen = 0;
    std::int64_t m_iBufferStart = 0;
    TPass m_Pass = TPass::Scan;
    bool m_bScanReleased = false;
    bool m_bRecordRejected = false; // the last record read was present but corrupt
    bool m_bOverflow = false;       // the scan ran out of buffer (already reported)
    // The unplaced pass: the chips' windows, and what falls outside all of them.
    const TModuleChips* m_pChips = nullptr;
    TUnplacedBytes m_Unplaced;
};
