#pragma once
// Failure of the serial port object, with the code the exchange results are built from.

#include <cstdint>
#include <stdexcept>
#include <string>

class CRS232Error : public std::runtime_error {
public:
    CRS232Error(const std::string& message, int32_t code) : std::runtime_error(message), m_nCode(code) {}
    int32_t Code() const noexcept { return m_nCode; }

private:
    int32_t m_nCode;
};
