#pragma once
// The settings file TURBEX.INI. On Windows it sat in the Windows folder; here
// that folder is the one that holds the registry folder (by default
// $XDG_CONFIG_HOME/quelvo, beside "registry"), so a test that points
// QUELVO_REGISTRY at <dir>/registry finds its own <dir>/TURBEX.INI.

#include <cstdint>
#include <string>

namespace turbex {

struct TTurbexSettings {
    int32_t LogTraffic = 0;
    std::string PortName = "COM1";
    int32_t BaudRate = 9600;
    int32_t Parity = 0;
    int32_t BitsByte = 8;
    int32_t StopBits = 2;
    int32_t Interval = 50;
    int32_t TotalMult = 0;
    int32_t TotalConst = 200;
    int32_t DisableCtsDsr = 0;
};

// The folder standing in for the Windows folder; empty when it cannot be found.
std::string WindowsFolder();
std::string TurbexIniPath();
// Reads every value as text converted like the C library's atoi (a
// non-number gives 0); a missing file or key gives the default.
TTurbexSettings ReadTurbexSettings(const std::string& iniPath);
// atoi without the undefined behaviour on overflow: the value is clamped.
int32_t AtoI(const std::string& text);

} // namespace turbex
