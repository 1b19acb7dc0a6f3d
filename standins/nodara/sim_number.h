#pragma once
// Numbers in the simulator's set-up and control texts, read and written the
// same way whatever the locale of the process that loaded the library: a
// program running under a German locale must not read "4.2" as 4.

#include <charconv>
#include <optional>
#include <string>

namespace nodara_sim {

// The number at the start of text (0 when there is none), as strtod reads it in the C locale.
inline double LeadingReal(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : 0.0;
}

// The whole text as a number, or nothing.
inline std::optional<double> WholeReal(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    if (begin == end || result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

// Six significant digits, as "%.6g" writes them in the C locale.
inline std::string RealText(double value) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, result.ptr);
}

} // namespace nodara_sim
