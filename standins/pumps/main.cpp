// Pump controller stand-in: simulates a turbo-pump controller on the master
// side of a pseudo-terminal, so the pump drivers run over a real tty.
//
//   pump-standin --protocol=v70|v81
//
// The first line on standard output is the slave's path (give it to the
// serial library as PORTNAME in TURBEX.INI). Every frame received is logged
// to standard error as "frame <hex bytes>". Test controls, one per line on
// standard input, each answered by one line on standard output ("ok ...",
// "error ...", or for "state" the pump's state):
//
//   mode normal|silent|badcheck|badlength|lowercase   how answers go out
//   status <0..15>|auto      status value the controller reports
//   refuse on|off            writes answered with 0x15, nothing changes
//   fail on|off              pump failure (status 6)
//   speed|current|voltage <n>|auto   pin a reading (kRPM, mA, V)
//   temp <n>                 pump temperature (degrees Celsius)
//   rate <n>                 spin-up and braking rate in kRPM/s (0: at once)
//   run | stop               jump to full speed / standstill
//   state                    -> state phase <p> speed <n> setspeed <n> softstart <0|1> status <n>
//   conditions <8 hex>|auto  (v70) raw current, voltage, speed, temperature bytes
//   counters <time> <number> (v70) cycle counters
//
// End of standard input ends the program.

#include "pump_controller.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace pumpstandin;

namespace {

void Reply(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Log(const char* kind, const Bytes& bytes) {
    std::fprintf(stderr, "%s %s\n", kind, Hex(bytes).c_str());
    std::fflush(stderr);
}

bool WriteAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<TController> controller;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--protocol=v70")
            controller = std::make_unique<TV70Controller>();
        else if (arg == "--protocol=v81")
            controller = std::make_unique<TV81Controller>();
    }
    if (!controller) {
        std::fprintf(stderr, "usage: %s --protocol=v70|v81\n", argv[0]);
        return 2;
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const std::string slaveName = ::ptsname(master);
    // Held open so the line stays up while no process has the port.
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        std::perror(slaveName.c_str());
        return 1;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    Reply(slaveName);

    std::string input;
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // An incomplete frame is dropped after 50 ms of silence.
        const int rc = ::poll(fds, 2, controller->HasPending() ? 50 : -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0) {
            Log("dropped", controller->DropPending());
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                std::vector<Bytes> frames;
                Bytes answers;
                controller->Feed(Bytes(buf, size_t(n)), frames, answers);
                for (const Bytes& f : frames)
                    Log("frame", f);
                if (!answers.empty())
                    WriteAll(master, answers);
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[512];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0)
                break;
            input.append(buf, size_t(n));
            size_t eol;
            while ((eol = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, eol);
                input.erase(0, eol + 1);
                Reply(controller->Control(line));
            }
        }
    }
    ::close(slave);
    ::close(master);
    return 0;
}
