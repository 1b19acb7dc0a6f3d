#pragma once
// The pace of the simulated insert's time as the stand-ins share it. A test
// that runs the programs on a fast clock sets the pace of the CAN network
// (node 0's "pace", standins/nodara/nodara_api.h), which the CAN library
// stand-in keeps as the line "pace N" of its state file in the shared folder
// ($NODARA_SIM_DIR, standins/host_system_temperature.h). The host controller
// of the host library stand-in times the same insert, one insert in one
// host, so it reads the pace from there. Without the folder, the file or the
// line, time runs at the real pace.
//
// Header-only: the stand-in libraries link nothing of ours.

#include "standins/host_system_temperature.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace standin_shared {

inline constexpr const char* kNetworkStateFile = "nodara.state";
// Real time up to a thousand times as fast.
inline constexpr std::int64_t kMaxPace = 1000;

// The pace in the text of the network's state file; 1 when it names none.
inline std::int64_t PaceOfState(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("pace ", 0) != 0)
            continue;
        const std::string digits = line.substr(5);
        std::int64_t pace = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pace);
        if (ec != std::errc() || end != digits.data() + digits.size() || pace < 1 || pace > kMaxPace)
            return 1;
        return pace;
    }
    return 1;
}

// The pace the network's state file in the shared folder holds now.
inline std::int64_t SharedPace() {
    const std::string folder = SharedFolder();
    if (folder.empty())
        return 1;
    // Read at every use, as the system temperature is: a few bytes.
    std::ifstream in(folder + "/" + kNetworkStateFile, std::ios::binary);
    if (!in)
        return 1;
    return PaceOfState(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Milliseconds of the insert's time: the steady clock at the shared pace. A
// change of pace goes on from where the time stood, without a jump.
class TPacedClock {
public:
    std::int64_t NowMs() {
        const std::int64_t steady = SteadyMs();
        const std::int64_t pace = SharedPace();
        if (pace != m_iPace) {
            m_iAtPaceMs += (steady - m_iPaceSinceMs) * m_iPace;
            m_iPaceSinceMs = steady;
            m_iPace = pace;
        }
        return m_iAtPaceMs + (steady - m_iPaceSinceMs) * m_iPace;
    }

private:
    static std::int64_t SteadyMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::int64_t m_iPace = 1;
    std::int64_t m_iPaceSinceMs = SteadyMs();
    std::int64_t m_iAtPaceMs = 0;
};

} // namespace standin_shared
