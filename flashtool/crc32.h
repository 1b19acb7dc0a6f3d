#pragma once
// CRC-32 of the firmware images and of the module's flash sectors: the common
// reflected CRC-32 (zlib, PNG), table-driven one byte at a time, as the module
// firmware computes it.

#include <cstddef>
#include <cstdint>

class TCrc32 {
public:
    TCrc32() { buildCrcTable(); }

    // Builds the shared table (once) and presets the register to all ones.
    void buildCrcTable();
    void updateCrc(const std::uint8_t* data, std::size_t size);
    // The complement of the register: the CRC of everything run through so far.
    std::uint32_t value() const { return ~m_iRegister; }

    static std::uint32_t Of(const std::uint8_t* data, std::size_t size);

private:
    std::uint32_t m_iRegister = 0xFFFFFFFFu;
};
