/*
 * Sends text to the two streams. Put writes from the caller's thread while nothing is queued and
 * the writer is idle, and queues whatever the pipe did not take. The writer thread takes queued
 * pieces in order and writes each with blocking writes outside the lock. All state except the
 * failed flags is shared under m_Mutex, and m_Wake wakes the writer both for new pieces and for
 * Finish. After Finish has joined the writer, Put writes by itself.
 */
#include "flashtool/burnix_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace flashtool {

TBurnixOutput::TBurnixOutput(int outFd, int errFd) : m_Fd{outFd, errFd} {
    // The program's termination signals go to the flash, which stops where the
    // module is safe (and to the CAN library that waits for them), never to
    // the writer.
    sigset_t all, before;
    // A new thread inherits the signal mask in force when it is made, so every signal is blocked
    // around the writer's creation. The caller's own mask is then restored unchanged.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    m_Writer = std::thread([this] { Writer(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TBurnixOutput::~TBurnixOutput() { Finish(); }

// The flag is set under the lock before notifying, so the writer cannot miss the wake between its
// predicate check and its wait. A second Finish skips the join, since the thread is no longer
// joinable.
void TBurnixOutput::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bFinishing = true;
    }
    m_Wake.notify_all();
    if (m_Writer.joinable())
        m_Writer.join();
}

void TBurnixOutput::Put(TStream stream, std::string text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (text.empty() || m_bFailed[stream])
        return;
    // Once the writer has been joined, nothing would drain the queue, so late text is written here
    // with blocking writes.
    if (m_bFinishing && !m_Writer.joinable()) {
        WriteWaiting(stream, text);
        return;
    }
    // Writing directly while something is queued or in flight would let this text overtake earlier
    // output. Example: a pipe that takes 300 of 1000 bytes leaves the last 700 queued.
    if (m_Queue.empty() && !m_bWriting) {
        text.erase(0, WriteWithoutWaiting(stream, text));
        if (text.empty())
            return;
    }
    m_Queue.push_back({stream, std::move(text)});
    m_Wake.notify_all();
}

void TBurnixOutput::Writer() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        // The loop returns only when finishing and the queue is empty, so Finish's join waits for
        // every queued piece.
        m_Wake.wait(lock, [this] { return !m_Queue.empty() || m_bFinishing; });
        if (m_Queue.empty())
            return;
        const TPiece piece = std::move(m_Queue.front());
        m_Queue.pop_front();
        // The lock is released for the blocking write; m_bWriting makes Put queue behind this
        // piece instead of writing ahead of it.
        m_bWriting = true;
        lock.unlock();
        WriteWaiting(piece.Stream, piece.Text);
        lock.lock();
        m_bWriting = false;
    }
}

std::size_t TBurnixOutput::WriteWithoutWaiting(TStream stream, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && !m_bFailed[stream]) {
        pollfd writable{m_Fd[stream], POLLOUT, 0};
        // A zero timeout only asks whether the descriptor can take bytes now, never waiting.
        const int ready = ::poll(&writable, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return done;
        // A pipe that polls writable takes PIPE_BUF bytes without waiting.
        const std::size_t chunk = std::min<std::size_t>(PIPE_BUF, text.size() - done);
        const ssize_t n = ::write(m_Fd[stream], text.data() + done, chunk);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return done;
        } else {
            // Said after what has been written, before anything given later.
            std::string note = Fail(stream, n < 0 ? errno : EIO);
            // The note is queued for the writer, as Put holds the lock here. With m_bFailed set,
            // the loop ends at once.
            if (!note.empty())
                m_Queue.push_back({kErr, std::move(note)});
            m_Wake.notify_all();
        }
    }
    // Reached when every byte is written or the stream has failed; either way the caller drops the
    // whole text.
    return text.size();
}

void TBurnixOutput::WriteWaiting(TStream stream, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && !m_bFailed[stream]) {
        // No chunk limit applies here: a partial write simply goes round the loop again for the
        // rest.
        const ssize_t n = ::write(m_Fd[stream], text.data() + done, text.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone made non-blocking.
            pollfd writable{m_Fd[stream], POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else {
            const std::string note = Fail(stream, n < 0 ? errno : EIO);
            // Fail answers an empty note for standard error, so this recursion goes at most one
            // level deep.
            if (!note.empty())
                WriteWaiting(kErr, note);
        }
    }
}

std::string TBurnixOutput::Fail(TStream stream, int error) {
    // The flag is atomic because the writer reads it without the lock; later texts for this stream
    // are dropped in Put.
    m_bFailed[stream] = true;
    if (stream != kOut)
        return std::string();
    return std::string("burnix: standard output failed (") + std::strerror(error) +
           "): the flash goes on to its end without showing its progress; the exit code tells how it ended.\n";
}

} // namespace flashtool
