#pragma once
// The host's system temperature as the stand-ins share it. The helium-3
// insert sits in the host's sample chamber, so the simulated helium-3 module
// (CAN library stand-in) and the simulated host (the host controller in the
// host communication library stand-in, the host application stand-in) are
// one insert: the host stand-ins leave the temperature of their system
// thermometer in the file "system-temperature" of the CAN network's state
// folder ($NODARA_SIM_DIR), and the module's thermometer follows it while
// the insert is warm. Without that folder nothing is shared.
//
// Header-only: the stand-in libraries link nothing of ours.

#include "standins/nodara/sim_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace standin_shared {

inline constexpr const char* kSystemTemperatureFile = "system-temperature";

// The shared folder: $NODARA_SIM_DIR when it names a folder, else "".
inline std::string SharedFolder() {
    const char* dir = std::getenv("NODARA_SIM_DIR");
    struct stat st {};
    if (!dir || !*dir || ::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return std::string(dir);
}

inline std::string SystemTemperaturePath(const std::string& folder) { return folder + "/" + kSystemTemperatureFile; }

// The temperature in the file's text (kelvin, a decimal point whatever the
// locale), or nothing when the text holds no such temperature.
inline std::optional<double> ParseSystemTemperature(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        --end;
    const std::optional<double> kelvin = nodara_sim::WholeReal(text.substr(0, end));
    if (!kelvin || !(*kelvin > 0 && *kelvin < 1000))
        return std::nullopt;
    return kelvin;
}

// Leaves the host's system temperature for the module, whole or not at all
// (a temporary file renamed over the old one), and only when it changed.
class TSystemTemperatureWriter {
public:
    void Write(double kelvin) {
        if (!(kelvin > 0 && kelvin < 1000) || kelvin == m_dWritten)
            return;
        const std::string folder = SharedFolder();
        if (folder.empty())
            return;
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text - 1, kelvin, std::chars_format::general, 9);
        *result.ptr = '\n';
        const std::string path = SystemTemperaturePath(folder);
        // A temporary file of this process's own: the host controller of
        // every program that loads the host library and a host application
        // may write at once.
        const std::string tmp = path + ".tmp" + std::to_string(::getpid());
        bool written = false;
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(text, result.ptr + 1 - text);
            out.flush();
            written = static_cast<bool>(out);
        }
        // A write that failed leaves the old file and no temporary one, and
        // is tried again with the next temperature given, the same or not.
        if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
            std::remove(tmp.c_str());
            return;
        }
        m_dWritten = kelvin;
    }

private:
    double m_dWritten = std::nan("");
};

} // namespace standin_shared
