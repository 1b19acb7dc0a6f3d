#pragma once
// Objects of a CAN module and of its boot loader (CanLoader) as the flash run
// reads and writes them, all on the module's own node. Values travel
// little-endian; the widths are those of unsigned integers unless a text.

#include <cstdint>

namespace flashtool {

struct TLoaderObject {
    std::uint16_t index;
    std::uint8_t sub;
};

// ---- The module's application (and, for the texts, its loader too) ----
constexpr TLoaderObject objDeviceName{0x1008, 0};       // text, shown
constexpr TLoaderObject objHardwareVersion{0x1009, 0};  // text; second source of the part number
constexpr TLoaderObject objFirmwareVersion{0x100A, 0};  // text, shown
constexpr TLoaderObject objTxPdo1Type{0x1800, 2};       // 8-bit: 0xFF while programming, 0 after
constexpr TLoaderObject objApplicationState{0x2000, 0}; // 8-bit: 0 once the application runs
constexpr TLoaderObject objPartNumber{0x2240, 1};       // text: part number and revision (first source)

// ---- The boot loader ----
constexpr TLoaderObject objLoaderBusy{0x5C00, 0};       // 16-bit: not 0 while the loader works
constexpr TLoaderObject objLoaderPartNumber{0x5F04, 1}; // text: part number (third source)
constexpr TLoaderObject objChipCrc{0x5F0B, 1};          // 32-bit: CRC of the selected chip; write 1 to compute
constexpr TLoaderObject objModuleCrc{0x5F0B, 2};        // 32-bit
constexpr TLoaderObject objChipSizeKiB{0x5F0B, 5};      // 16-bit, of the selected chip
constexpr TLoaderObject objChipCount{0x5F0B, 8};        // 16-bit
constexpr TLoaderObject objChipSelect{0x5F0B, 9};       // 16-bit
constexpr TLoaderObject objSectorSizeM1{0x5F10, 1};     // 32-bit: sector size minus 1
constexpr TLoaderObject objSectorCrc{0x5F10, 2};        // 32-bit: CRC-32 of the sector buffer
constexpr TLoaderObject objSectorCrcStart{0x5F10, 3};   // 8-bit 1: compute the sector CRC, or end a stuck task
constexpr TLoaderObject objSectorClear{0x5F10, 4};      // 8-bit 1: clear the sector buffer
constexpr TLoaderObject objDomainSize{0x5F10, 5};       // 32-bit: bytes per domain transfer, header included
constexpr TLoaderObject objSectorData{0x5F10, 6};       // domain: count, offset, data
constexpr TLoaderObject objChipFillByte{0x5F10, 7};     // 8-bit, of the selected chip
constexpr TLoaderObject objCommandStatus{0x5F11, 1};    // 16-bit: 0 before a command, 1 when done
constexpr TLoaderObject objEraseChip{0x5F11, 5};        // 8-bit 1: erase the selected chip
constexpr TLoaderObject objProgramSector{0x5F11, 7};    // 8-bit 1: program the sector buffer
constexpr TLoaderObject objReboot{0x5FFF, 1};           // 32-bit: the reboot key
constexpr TLoaderObject objLoaderPing{0x5FFF, 2};       // 8-bit 0: answers once the loader runs
constexpr TLoaderObject objSectorAddress{0x7204, 4};    // 32-bit: start address of the sector (multi-chip)

// The module's PDO that tells a finished command: number 1, 8 bytes.
constexpr std::uint8_t kCommandDonePdo = 1;
constexpr std::uint8_t kCommandDonePdoLength = 8;

// Values written to the objects above.
constexpr std::uint8_t kTxPdoTypeProgramming = 0xFF;
constexpr std::uint8_t kTxPdoTypeIdle = 0;
constexpr std::uint32_t kStart = 1; // the command objects take 1
constexpr std::uint16_t kCommandStatusDone = 1;

} // namespace flashtool
