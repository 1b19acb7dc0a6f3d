/*
 * Drives the serial port through termios with Windows-style settings. Open checks the device,
 * opens it without blocking, reads its termios, asks for exclusive use, applies the line settings
 * and raises DTR. Attach adopts a handed-over descriptor and only reads its state. Send drops
 * unread input and then writes every byte; Receive reads until the buffer is full or TReadDeadline
 * ends the read. Each failure throws CRS232Error with a code, and Open and Attach close the
 * descriptor before rethrowing.
 */
#include "turbex/serial_port.h"

#include "platform/clock.h"
#include "turbex/rs232_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turbex {

namespace {

// Waits up to us microseconds (-1: no limit) for the events of p; answers as poll does.
int PollUs(pollfd* p, nfds_t count, int64_t us) {
    // A null timespec makes ppoll wait without limit.
    if (us < 0)
        return ::ppoll(p, count, nullptr, nullptr);
    // For example, 1500 us becomes 0 s and 1500000 ns.
    const timespec limit{time_t(us / 1000000), long(us % 1000000) * 1000L};
    return ::ppoll(p, count, &limit, nullptr);
}

// Only the rates listed are known; any other, such as 14400, answers false, and SetCommState then
// throws.
bool BaudConstant(uint32_t baud, speed_t& speed) {
    struct Rate {
        uint32_t baud;
        speed_t speed;
    };
    static const Rate rates[] = {{110, B110},       {300, B300},      {600, B600},       {1200, B1200},
                                 {2400, B2400},     {4800, B4800},    {9600, B9600},     {19200, B19200},
                                 {38400, B38400},   {57600, B57600},  {115200, B115200}, {230400, B230400},
                                 {460800, B460800}, {921600, B921600}};
    for (const Rate& r : rates)
        if (r.baud == baud) {
            speed = r.speed;
            return true;
        }
    return false;
}

} // namespace

// "com3" becomes /dev/ttyS2. "COM0", "COM1234" (four digits) and "COMx" are returned unchanged,
// and the limit of three digits keeps stoi in range.
std::string NativePortName(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        const std::string digits = name.substr(3);
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 4) {
            const int n = std::stoi(digits);
            if (n >= 1)
                return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return name;
}

CSerialPort::~CSerialPort() { Close(); }

void CSerialPort::Open(const std::string& name, uint32_t baudRate, uint8_t parity, uint8_t byteSize, uint8_t stopBits,
                       bool disableCtsDsr) {
    // Closes any previous descriptor first, so reopening does not leak it.
    Close();
    // Existing devices only: a name that is not there must not create a file.
    const std::string path = NativePortName(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw CRS232Error("Unable to create file", 0);
    // Only a terminal device is opened: opening other devices or files may
    // have effects of its own.
    if (!S_ISCHR(st.st_mode))
        throw CRS232Error("Unable to get comm state", 4);
    // O_NONBLOCK makes read and write answer EAGAIN, which Receive and Send handle themselves.
    // O_NOCTTY keeps the device from becoming this process's controlling terminal.
    m_hPort = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_hPort < 0)
        throw CRS232Error("Unable to create file", 0);
    // Copies at most 9 characters, so the last byte stays zero.
    std::strncpy(m_szPortName, name.c_str(), sizeof(m_szPortName) - 1);
    try {
        // Also throws when the descriptor is not a terminal.
        GetCommState();
        // Not shared: later opens of the device fail, the other processes get
        // this descriptor handed over.
        ::ioctl(m_hPort, TIOCEXCL);
        m_DCB.BaudRate = baudRate;
        m_DCB.ByteSize = byteSize;
        m_DCB.Parity = parity;
        m_DCB.StopBits = stopBits;
        if (disableCtsDsr) {
            m_DCB.fOutxCtsFlow = false;
            m_DCB.fOutxDsrFlow = false;
        }
        SetCommState();
        // Every Open resets the time-outs: a 50 ms interval and a 200 ms total constant.
        m_Timeouts = TCommTimeouts{50, 0, 200};
        int dtr = TIOCM_DTR;
        // A line without modem control (a pseudo-terminal, some adapters) has no DTR to raise.
        if (::ioctl(m_hPort, TIOCMBIS, &dtr) != 0 && errno != ENOTTY && errno != EINVAL)
            throw CRS232Error("Unable to send escape char", 5);
    } catch (...) {
        Close();
        throw;
    }
}

// Takes ownership of handle and closes it on failure. The line settings are only read, not
// changed, and m_Timeouts is left as it was.
void CSerialPort::Attach(int handle) {
    Close();
    if (handle < 0)
        throw CRS232Error("Unable to duplicate file handle", 1);
    m_hPort = handle;
    try {
        GetCommState();
    } catch (...) {
        Close();
        throw;
    }
}

void CSerialPort::GetCommState() {
    if (m_hPort < 0 || !::isatty(m_hPort) || ::tcgetattr(m_hPort, &m_tio) != 0)
        throw CRS232Error("Unable to get comm state", 4);
    m_DCB.fOutxCtsFlow = (m_tio.c_cflag & CRTSCTS) != 0;
    // DSR flow is always reported as off.
    m_DCB.fOutxDsrFlow = false;
}

void CSerialPort::SetCommState() {
    // Starts from the current termios, so bits not set below keep their values; cfmakeraw turns
    // off echo, line editing and signal characters.
    termios tio = m_tio;
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem status lines and CREAD turns on the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN and VTIME of 0 make read answer at once with whatever has arrived; all waiting is done
    // through TReadDeadline.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed;
    // Every check feeds ok, so one throw covers a bad rate, byte size, parity or stop-bit code.
    bool ok = BaudConstant(m_DCB.BaudRate, speed);
    if (ok)
        ok = ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
    switch (m_DCB.ByteSize) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: ok = false;
    }
    switch (m_DCB.Parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    // Mark parity is CMSPAR with PARODD, and space parity is CMSPAR without it.
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: ok = false;
    }
    switch (m_DCB.StopBits) {
    case 0: break;
    case 2: tio.c_cflag |= CSTOPB; break;
    default: ok = false; // one and a half stop bits: termios has none
    }
    if (m_DCB.fOutxCtsFlow)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    if (!ok || ::tcsetattr(m_hPort, TCSANOW, &tio) != 0)
        throw CRS232Error("Unable to set comm state", 5);
    // Stored only after tcsetattr succeeds, so m_tio always holds the last settings applied.
    m_tio = tio;
}

// Only stored; each Receive builds its deadline from them.
void CSerialPort::SetTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant) {
    if (m_hPort < 0)
        throw CRS232Error("Unable to set comm timeouts", 5);
    m_Timeouts = TCommTimeouts{interval, multiplier, constant};
}

// Flags naming neither side leave queue at -1: nothing is flushed, but a closed port still throws.
void CSerialPort::Purge(uint32_t flags) {
    int queue = -1;
    const bool rx = flags & (PURGE_RXCLEAR | PURGE_RXABORT);
    const bool tx = flags & (PURGE_TXCLEAR | PURGE_TXABORT);
    if (rx && tx)
        queue = TCIOFLUSH;
    else if (rx)
        queue = TCIFLUSH;
    else if (tx)
        queue = TCOFLUSH;
    if (m_hPort < 0 || (queue >= 0 && ::tcflush(m_hPort, queue) != 0))
        throw CRS232Error("Unable to purge", 8);
}

void CSerialPort::Send(const char* data, int32_t length) {
    // Drops unread input, so a stale byte is not taken as part of the answer to this command.
    Purge(PURGE_RXCLEAR);
    int32_t done = 0;
    // Partial writes go on from where they stopped; a length of 0 or less writes nothing.
    while (done < length) {
        const ssize_t n = ::write(m_hPort, data + done, size_t(length - done));
        if (n > 0) {
            done += int32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // No write time-outs: wait until the line takes more.
            pollfd p{m_hPort, POLLOUT, 0};
            // No limit on the wait; after a signal the loop simply writes again.
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                throw CRS232Error("Unable to send", 6);
            continue;
        }
        throw CRS232Error("Unable to send", 6);
    }
}

int32_t CSerialPort::Receive(char* buffer, int32_t size) {
    if (m_hPort < 0)
        throw CRS232Error("Unable to receive", 7);
    if (size <= 0)
        return 0;
    platform::IClock& clock = platform::Clock();
    // The total starts before the first read, counting the whole call.
    TReadDeadline deadline(m_Timeouts, uint32_t(size), clock.MonotonicUs());
    int32_t got = 0;
    for (;;) {
        const ssize_t n = ::read(m_hPort, buffer + got, size_t(size - got));
        if (n > 0) {
            got += int32_t(n);
            // A full buffer ends the read at once, even if time remains.
            if (got >= size)
                return got;
            deadline.BytesArrived(clock.MonotonicUs());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw CRS232Error("Unable to receive", 7);
        // Nothing waiting (n == 0 on a tty in non-canonical mode, or EAGAIN).
        const int64_t wait = deadline.WaitUs(clock.MonotonicUs());
        if (wait == 0)
            return got;
        pollfd p{m_hPort, POLLIN, 0};
        // After readiness, a time-out or a signal, the loop reads again and asks the deadline
        // anew.
        const int rc = PollUs(&p, 1, wait);
        if (rc < 0 && errno != EINTR)
            throw CRS232Error("Unable to receive", 7);
        if (rc > 0 && (p.revents & (POLLERR | POLLNVAL)))
            throw CRS232Error("Unable to receive", 7);
        // Hangup with no data pending.
        if (rc > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            // The far end is gone: nothing more will come, the read ends by its time-outs.
            const int64_t rest = deadline.WaitUs(clock.MonotonicUs());
            if (rest == 0)
                return got;
            pollfd none{-1, 0, 0};
            // Sleeps out the rest of the time-out, as ppoll with no descriptors; with no limit
            // (-1) it returns at once.
            PollUs(&none, 0, rest < 0 ? 0 : rest);
            return got;
        }
    }
}

// Safe to call again: the descriptor is reset to -1.
void CSerialPort::Close() {
    if (m_hPort >= 0)
        ::close(m_hPort);
    m_hPort = -1;
}

} // namespace turbex
