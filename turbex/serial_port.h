#pragma once
// The serial port of the pump controller: a tty driven through termios, with
// the Windows port settings (baud rate, parity and stop-bit codes) and the
// Windows read time-outs. Every failure raises CRS232Error.

#include "turbex/read_timeouts.h"

#include <cstdint>
#include <string>
#include <termios.h>

namespace turbex {

// Purge flags of the Windows port (only the receive side is used).
constexpr uint32_t PURGE_TXABORT = 0x1;
constexpr uint32_t PURGE_RXABORT = 0x2;
constexpr uint32_t PURGE_TXCLEAR = 0x4;
constexpr uint32_t PURGE_RXCLEAR = 0x8;

// The part of the Windows port state the library sets.
struct TDCB {
    uint32_t BaudRate = 9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
};

// "COM1" names the first serial port of the machine: "COMn" maps to
// /dev/ttyS(n-1); any other name is a device path used as it is.
std::string NativePortName(const std::string& name);

class CSerialPort {
public:
    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    void Open(const std::string& name, uint32_t baudRate, uint8_t parity, uint8_t byteSize, uint8_t stopBits,
              bool disableCtsDsr);
    // Takes over a descriptor received from another process.
    void Attach(int handle);
    void SetTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant);
    void Send(const char* data, int32_t length);
    // One read of at most size bytes, ended by the read time-outs; answers the count read.
    int32_t Receive(char* buffer, int32_t size);
    void Purge(uint32_t flags);
    void Close();

    int Handle() const { return m_hPort; }
    bool IsOpen() const { return m_hPort >= 0; }
    const TCommTimeouts& Timeouts() const { return m_Timeouts; }

private:
    void GetCommState();
    void SetCommState();

    int m_hPort = -1;
    char m_szPortName[10] = {};
    TDCB m_DCB;
    termios m_tio{};
    TCommTimeouts m_Timeouts;
};

} // namespace turbex
