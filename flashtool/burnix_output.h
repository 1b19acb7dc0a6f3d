#pragma once
// What Burnix writes to standard output and standard error. Each text goes
// out as it is given, the two streams in the order the program wrote them
// (a person reading both in one pipe, `2>&1 | tee`, reads them as they
// came). While the reader keeps up, a text is written at once by the caller,
// so that it also keeps its place among what the CAN library writes to the
// same streams. A reader that is slow or stops reading (its pipe full) never
// holds the flash up in the middle, where the module would wait in its
// loader and a Ctrl+C would go unheard: what it has not taken yet waits in
// memory, written by a thread of its own as the reader takes it, and
// Finish waits for it at the end. A stream that fails (its reader went
// away, a closed tee) is said once on standard error and written no more;
// the flash goes on to its end.
//
//   TBurnixOutput output;
//   output.Out("Rebooting into CanLoader,\n");
//   output.Err("Error Encountered: ErrBootApp\n");
//   output.Finish();

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace flashtool {

class TBurnixOutput {
public:
    // The descriptors of standard output and standard error (tests give others).
    explicit TBurnixOutput(int outFd = 1, int errFd = 2);
    // Finishes.
    ~TBurnixOutput();
    TBurnixOutput(const TBurnixOutput&) = delete;
    TBurnixOutput& operator=(const TBurnixOutput&) = delete;

    void Out(std::string text) { Put(kOut, std::move(text)); }
    void Err(std::string text) { Put(kErr, std::move(text)); }
    // Waits until everything given is written, or its stream has failed.
    void Finish();

private:
    enum TStream { kOut = 0, kErr = 1 };
    struct TPiece {
        TStream Stream;
        std::string Text;
    };

    void Put(TStream stream, std::string text);
    void Writer();
    // Writes what the stream takes without waiting; answers how much of the
    // text is done with (written, or dropped on a failed stream).
    std::size_t WriteWithoutWaiting(TStream stream, const std::string& text);
    // Writes the whole text, waiting for the reader.
    void WriteWaiting(TStream stream, const std::string& text);
    // Marks the stream failed; the text that says so (empty for standard error).
    std::string Fail(TStream stream, int error);

    int m_Fd[2];
    // Read by the writer without the lock.
    std::atomic<bool> m_bFailed[2] = {false, false};
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<TPiece> m_Queue;
    // The writer is writing a piece it took from the queue.
    bool m_bWriting = false;
    bool m_bFinishing = false;
    std::thread m_Writer;
};

} // namespace flashtool
