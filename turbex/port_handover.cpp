/*
 * Passes the open serial port descriptor between processes of one user over a Unix stream socket.
 * A process becomes the server by taking an exclusive flock on the server lock file, replacing any
 * leftover socket file and listening without blocking. ServePending then answers each queued
 * connection once, sending the descriptor as SCM_RIGHTS together with the read time-outs. The
 * client, RequestPortHandle, keeps trying to connect while the port-holder lock shows that some
 * process holds the port, sends its pid, and takes a descriptor only from a reply that names that
 * pid. Both sides check the other's uid through SO_PEERCRED.
 */
#include "turbex/port_handover.h"

#include "platform/clock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace turbex {

namespace {

constexpr uint32_t kRequestMagic = 0x51525054u; // "TPRQ"
constexpr uint32_t kReplyMagic = 0x50525054u;   // "TPRP"

// Sent as raw bytes; the server compares pid with the pid the kernel reports for the connection.
struct TRequest {
    uint32_t magic;
    int32_t pid;
};

// Replies name the process they are for, so an answer never serves another newcomer.
struct TReply {
    // targetPid echoes the request's pid, and the three time-out fields follow the order of
    // TCommTimeouts.
    uint32_t magic;
    int32_t status; // 0: a descriptor comes with it; -1: none
    int32_t targetPid;
    uint32_t readInterval;
    uint32_t readTotalMultiplier;
    uint32_t readTotalConstant;
};

// Fails when the path and its terminating NUL do not fit in sun_path, so a path is never silently
// cut short.
bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Retries poll after a signal with the full ms again. Answers true only when one of the asked
// events is reported, so a time-out, or a POLLHUP alone, gives false.
bool WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int rc;
    do
        rc = ::poll(&p, 1, ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & events);
}

// Fills cred with the uid and pid the kernel recorded for the other end; a short option length
// counts as failure.
bool PeerOf(int fd, ucred& cred) {
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred);
}

} // namespace

// The lock file stays open after a failed attempt, so later calls only repeat TryLock. The stale
// socket file is unlinked only after the exclusive lock is won, so a living server's socket is
// never removed.
bool TPortServer::TryTakeOver(const std::string& lockPath, const std::string& socketPath) {
    if (m_listenFd >= 0)
        return true;
    if (!m_lock.IsOpen() && !m_lock.Open(lockPath))
        return false;
    if (!m_lock.TryLock(true))
        return false;
    // Whoever served before is gone (its lock went with it): its socket file is stale.
    sockaddr_un addr;
    if (!SocketAddress(socketPath, addr)) {
        m_lock.Unlock();
        return false;
    }
    ::unlink(socketPath.c_str());
    // Non-blocking, so accept4 in ServePending fails with EAGAIN once the queue is empty and the
    // loop ends.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        m_lock.Unlock();
        return false;
    }
    // The exclusive lock stays held for as long as this process serves; Close gives it up.
    m_listenFd = fd;
    m_socketPath = socketPath;
    return true;
}

// Drains every queued connection: any accept4 failure, EAGAIN included, ends the loop. Each
// connection carries one request and is closed after it. A portFd of -1 is still answered, with a
// status of -1.
void TPortServer::ServePending(int portFd, const TCommTimeouts& timeouts) {
    if (m_listenFd < 0)
        return;
    for (;;) {
        const int conn = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            return;
        ServeOne(conn, portFd, timeouts);
        ::close(conn);
    }
}

// Waits at most 500 ms for the request. A short request or any failed check returns without a
// reply, and the caller closes the connection, so the client reads end of stream and gets -1.
void TPortServer::ServeOne(int conn, int portFd, const TCommTimeouts& timeouts) {
    TRequest request{};
    if (!WaitFor(conn, POLLIN, 500) || ::recv(conn, &request, sizeof(request), MSG_DONTWAIT) != sizeof(request))
        return;
    // Zeroed, so a failed PeerOf leaves uid and pid at 0.
    ucred peer{};
    // Only a process of this user, and the very process that asks, gets the port.
    if (request.magic != kRequestMagic || !PeerOf(conn, peer) || peer.uid != ::getuid() || peer.pid != request.pid)
        return;
    // Status 0 only when a descriptor is attached.
    TReply reply{kReplyMagic,
                 portFd >= 0 ? 0 : -1,
                 request.pid,
                 timeouts.ReadIntervalTimeout,
                 timeouts.ReadTotalTimeoutMultiplier,
                 timeouts.ReadTotalTimeoutConstant};
    iovec iov{&reply, sizeof(reply)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Sized by CMSG_SPACE for one int and aligned for cmsghdr. It is attached only when there is a
    // port, so a "no port" reply carries no control data.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (portFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &portFd, sizeof(int));
    }
    ::sendmsg(conn, &msg, MSG_NOSIGNAL);
}

// Unlinks the socket file only while serving, so a process that never served cannot remove the
// socket of the one that does.
void TPortServer::Close() {
    if (m_listenFd >= 0) {
        ::unlink(m_socketPath.c_str());
        ::close(m_listenFd);
        m_lock.Unlock();
    }
    m_listenFd = -1;
    m_lock.Close();
}

// Connects first, then sends one request and reads one reply; the connection is closed on every
// path after connecting.
int RequestPortHandle(const std::string& socketPath, const std::string& portHolderLockPath, int gateMs, int replyMs,
                      TCommTimeouts& timeouts) {
    sockaddr_un addr;
    if (!SocketAddress(socketPath, addr))
        return -1;
    platform::IClock& clock = platform::Clock();
    // With gateMs 2000 and no server listening, connect is tried about every 10 ms until 2000 ms
    // have passed.
    const int64_t gateEnd = clock.MonotonicMs() + gateMs;
    TLockFile holders;
    if (!holders.Open(portHolderLockPath))
        return -1;
    int fd = -1;
    for (;;) {
        // No process holds the port: nobody will ever serve.
        if (holders.TryLock(true)) {
            // TryLock succeeded, so no other process holds a lock on the holder file; it is
            // released at once so it does not block a process that is about to hold the port.
            holders.Unlock();
            return -1;
        }
        // A fresh socket each round, since a socket whose connect failed is closed rather than
        // reused.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
            break;
        ::close(fd);
        fd = -1;
        // The serving process may just be ending and another one taking over.
        if (clock.MonotonicMs() >= gateEnd)
            return -1;
        clock.SleepMs(10);
    }
    int received = -1;
    ucred peer{};
    // Carries this process's pid, which the server compares with SO_PEERCRED.
    const TRequest request{kRequestMagic, int32_t(::getpid())};
    // The server's uid is checked before anything is sent.
    if (PeerOf(fd, peer) && peer.uid == ::getuid() && peer.pid > 0 &&
        ::send(fd, &request, sizeof(request), MSG_NOSIGNAL) == sizeof(request) && WaitFor(fd, POLLIN, replyMs)) {
        TReply reply{};
        iovec iov{&reply, sizeof(reply)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        // MSG_CMSG_CLOEXEC makes the received descriptor close-on-exec; MSG_DONTWAIT is enough
        // because WaitFor already saw data.
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        int passed = -1;
        // Only an SCM_RIGHTS message holding exactly one int is taken.
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&passed, CMSG_DATA(cm), sizeof(int));
        // A reply failing any check has its descriptor closed, so a refused reply leaks nothing.
        if (n == sizeof(reply) && reply.magic == kReplyMagic && reply.status == 0 && reply.targetPid == request.pid &&
            passed >= 0) {
            received = passed;
            // The caller's time-outs change only when a descriptor is accepted.
            timeouts = TCommTimeouts{reply.readInterval, reply.readTotalMultiplier, reply.readTotalConstant};
        } else if (passed >= 0)
            ::close(passed);
    }
    ::close(fd);
    return received;
}

} // namespace turbex
