/*
 * Finds TURBEX.INI in the folder that holds the registry root and reads the port, timeout and
 * debug values from it into TTurbexSettings. WindowsFolder feeds TurbexIniPath, and a caller
 * passes that path to ReadTurbexSettings. Every numeric value goes through AtoI, so text without a
 * leading number reads as 0.
 */
#include "turbex/turbex_settings.h"

#include "platform/ini_file.h"
#include "platform/registry.h"

#include <QDir>
#include <QFileInfo>
#include <cctype>

namespace turbex {

std::string WindowsFolder() {
    const QString root = platform::RegistryRoot();
    if (root.isEmpty())
        return {};
    // absolutePath of the cleaned root is the folder that contains it, so a root of <dir>/registry
    // gives <dir>.
    const QString folder = QFileInfo(QDir::cleanPath(root)).absolutePath();
    if (!QDir(folder).exists())
        return {};
    return folder.toStdString();
}

std::string TurbexIniPath() {
    const std::string folder = WindowsFolder();
    if (folder.empty())
        return {};
    // A folder that already ends in a slash (the root folder "/") gets no second one, so the
    // result is "/TURBEX.INI".
    return folder + (folder.back() == '/' ? "" : "/") + "TURBEX.INI";
}

int32_t AtoI(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i++] - '0');
        // The value is capped at INT32_MAX + 1 while digits are read, so int64 never overflows and
        // a negated cap is exactly INT32_MIN. For example, "-99999999999" gives -2147483648, and
        // "99999999999" gives INT32_MAX.
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return int32_t(value);
}

TTurbexSettings ReadTurbexSettings(const std::string& iniPath) {
    const platform::TIniFile ini(QString::fromStdString(iniPath));
    auto text = [&](const char* section, const char* key, const char* def) {
        return ini.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), QString::fromLatin1(def))
            .toStdString();
    };
    TTurbexSettings s;
    // The key is read as spelled here. A missing key gives "" and so 0.
    s.LogTraffic = AtoI(text("DEBUG", "LOG_TRAFIC", ""));
    // The port name is cut to its first 1023 characters.
    s.PortName = text("TURBOPUMP", "PORTNAME", "COM1").substr(0, 1023);
    s.BaudRate = AtoI(text("TURBOPUMP", "BAUDRATE", "9600"));
    s.Parity = AtoI(text("TURBOPUMP", "PARITY", "0"));
    s.BitsByte = AtoI(text("TURBOPUMP", "BITSBYTE", "8"));
    s.StopBits = AtoI(text("TURBOPUMP", "STOPBITS", "2"));
    s.Interval = AtoI(text("TIMEOUTS", "INTERVAL", "50"));
    s.TotalMult = AtoI(text("TIMEOUTS", "TOTALMULT", "0"));
    s.TotalConst = AtoI(text("TIMEOUTS", "TOTALCONST", "200"));
    s.DisableCtsDsr = AtoI(text("CONTROL", "DISABLE_CTS_DSR", "0"));
    return s;
}

} // namespace turbex
