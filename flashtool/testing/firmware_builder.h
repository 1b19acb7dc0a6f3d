#pragma once
// Builds firmware files (.bxf) for tests and benchmarks: the module's
// information texts at the start of the image, then the image as Intel HEX
// data records.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace flashtool_testing {

using Bytes = std::vector<std::uint8_t>;

// One Intel HEX record line with its checksum.
inline std::string HexRecord(int type, unsigned address, const std::uint8_t* data, std::size_t count) {
    char buf[16];
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", unsigned(count), address & 0xFFFF, type);
    line += buf;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        line += buf;
        sum += data[i];
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf + "\r\n";
}

// The information texts of a single-chip module file, each ended by a zero.
inline Bytes InfoTexts(const std::string& minRev, const std::string& revision = "1.07") {
    std::string s;
    auto add = [&](const std::string& t) {
        s += t;
        s.push_back('\0');
    };
    add("Module name:He3 Module");
    add("Revision:" + revision);
    add("Serial Number:0042");
    add("CPU min rev:A");
    add("CPU max rev:C");
    add("Analog board min rev:" + minRev);
    add("Analog board max rev:KH3-1001 Z9");
    return Bytes(s.begin(), s.end());
}

// An image of `size` bytes: the information texts, then a pattern from seed;
// bytes past `used` are left out of the file.
inline Bytes Image(std::size_t used, unsigned seed, const std::string& minRev = "KH3-1001 B2",
                   const std::string& revision = "1.07") {
    Bytes image = InfoTexts(minRev, revision);
    std::uint32_t x = seed * 2654435761u + 1;
    while (image.size() < used) {
        x = x * 1103515245u + 12345u;
        image.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    image.resize(used);
    return image;
}

// The file text of an image placed at `base` (16-byte data records, with
// extended linear address records where the upper address changes).
inline std::string FileText(const Bytes& image, std::uint32_t base = 0, const std::string& preamble = "") {
    std::string text = preamble;
    std::uint32_t upper = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < image.size(); i += 16) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(i);
        if ((address >> 16) != upper) {
            upper = address >> 16;
            const std::uint8_t ext[2] = {std::uint8_t(upper >> 8), std::uint8_t(upper)};
            text += HexRecord(4, 0, ext, 2);
        }
        text += HexRecord(0, address & 0xFFFF, image.data() + i, std::min<std::size_t>(16, image.size() - i));
    }
    text += HexRecord(1, 0, nullptr, 0);
    return text;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace flashtool_testing
