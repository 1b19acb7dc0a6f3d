#pragma once
// Hand-over of the serial port descriptor from a process that holds it to a
// process that loads the library later: a Unix socket in the user's private
// folder carries the descriptor, and each side checks the other's user and
// process id. One process at a time serves (it holds the server lock); when
// it ends, another process holding the port takes over. The read time-outs
// travel with the descriptor: on Windows they belong to the port itself, so
// every process sharing it reads with the ones the opening process set.

#include "turbex/named_objects.h"
#include "turbex/read_timeouts.h"

#include <string>

namespace turbex {

class TPortServer {
public:
    TPortServer() = default;
    ~TPortServer() { Close(); }
    TPortServer(const TPortServer&) = delete;
    TPortServer& operator=(const TPortServer&) = delete;

    // Becomes the serving process when no other process serves.
    bool TryTakeOver(const std::string& lockPath, const std::string& socketPath);
    bool IsServing() const { return m_listenFd >= 0; }
    // The descriptor to wait on for requests (-1 when not serving).
    int ListenFd() const { return m_listenFd; }
    // Serves the requests that are waiting; portFd -1 answers "no port".
    void ServePending(int portFd, const TCommTimeouts& timeouts);
    void Close();

private:
    void ServeOne(int conn, int portFd, const TCommTimeouts& timeouts);

    TLockFile m_lock;
    int m_listenFd = -1;
    std::string m_socketPath;
};

// Asks the serving process for the port. Tries to reach it for up to gateMs
// (while some process holds the port, see portHolderLockPath), then waits up
// to replyMs for the answer. Answers the received descriptor or -1, and
// with a descriptor the port's read time-outs.
int RequestPortHandle(const std::string& socketPath, const std::string& portHolderLockPath, int gateMs, int replyMs,
                      TCommTimeouts& timeouts);

} // namespace turbex
