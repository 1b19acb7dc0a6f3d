/*
 * Computes the reflected CRC-32 with a 256-entry table built once, on first use. The register
 * shifts by one byte per table lookup; Of runs a single buffer through a fresh register.
 */
#include "flashtool/crc32.h"

#include <array>

namespace {

std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

const std::array<std::uint32_t, 256>& Table() {
    // A function-local static is initialised once, and that initialisation is thread-safe, so
    // every TCrc32 shares one table.
    static const std::array<std::uint32_t, 256> table = MakeTable();
    return table;
}

} // namespace

void TCrc32::buildCrcTable() {
    (void)Table();
    // Presetting the register means calling buildCrcTable again starts a new CRC.
    m_iRegister = 0xFFFFFFFFu;
}

void TCrc32::updateCrc(const std::uint8_t* data, std::size_t size) {
    const auto& table = Table();
    std::uint32_t reg = m_iRegister;
    for (std::size_t i = 0; i < size; ++i)
        reg = (reg >> 8) ^ table[(reg ^ data[i]) & 0xFFu];
    m_iRegister = reg;
}

std::uint32_t TCrc32::Of(const std::uint8_t* data, std::size_t size) {
    TCrc32 crc;
    crc.updateCrc(data, size);
    return crc.value();
}
