#pragma once
// The flash run: writes one firmware file into one CAN module through the CAN
// library. It identifies the module, checks that the file suits its hardware,
// reboots it into its boot loader (CanLoader), erases and programs the flash
// sector by sector with a CRC-32 check of every sector, compares the CRC of
// the whole image with the file's, stores the new module CRC and restarts the
// application. Every step reports into the process-wide progress log.
//
// All waits go through platform::Clock(), so a manual clock runs a flash at
// once.

#include <cstdint>
#include <ostream>
#include <string>

// Error codes of a flash run (the Burnix exit codes 0..17).
enum TFlashError {
    ErrNone = 0,
    ErrInputFile = 1,
    ErrBoardHandle = 2,
    ErrAddNode = 3,
    ErrSearchNode = 4,
    ErrVersionBefore = 5,
    ErrHexFile = 6,
    ErrCompatibility = 7,
    ErrCanLoader = 8,
    ErrGetDetails = 9,
    ErrStartPDOs = 10,
    ErrFillingSpace = 11,
    ErrWritingSpace = 12,
    ErrTestingCRC = 13,
    ErrStopPDOs = 14,
    ErrBootApp = 15,
    ErrVersionAfter = 16,
    // No error: a termination signal stopped the run before it changed the
    // module's flash. A code of its own, so that neither the operator nor a
    // script reads a stop that left the flash as it was as a failed write.
    StoppedBeforeAnyChange = 17,
};

// Option word, one byte per option (an option is on when its byte is not 0),
// little-endian.
constexpr std::uint32_t kOptSkipChkByte = 0x000000FFu;
constexpr std::uint32_t kOptBootAppByte = 0x0000FF00u;
constexpr std::uint32_t kOptVerboseByte = 0x00FF0000u;
constexpr std::uint32_t kOptRebootToLoaderByte = 0xFF000000u;
// Each option switched on, as the command line sets it.
constexpr std::uint32_t kOptSkipChk = 0x00000001u;
constexpr std::uint32_t kOptBootApp = 0x00000100u;
constexpr std::uint32_t kOptVerbose = 0x00010000u;
constexpr std::uint32_t kOptRebootToLoader = 0x01000000u;
constexpr std::uint32_t kDefaultFlashOptions = kOptBootApp | kOptRebootToLoader; // 0x01000100

constexpr bool FlashOptionOn(std::uint32_t flags, std::uint32_t optionByte) { return (flags & optionByte) != 0; }

// The key a module's loader and application take in their reboot object. Its
// value belongs to the module firmware, so it is a setting: a 32-bit integer
// "LoaderRebootKey" under SOFTWARE\Veltrane\Burnix in the local-machine hive
// of the registry, kDefaultLoaderRebootKey when the value is missing.
constexpr const char* kBurnixRegistryKey = "SOFTWARE\\Veltrane\\Burnix";
constexpr const char* kLoaderRebootKeyValue = "LoaderRebootKey";
constexpr std::uint32_t kDefaultLoaderRebootKey = 0x746F6F62u;

// The reboot key from the settings; false with the reason in `error` when the
// setting holds no 32-bit integer or the registry cannot be read.
bool ReadLoaderRebootKey(std::uint32_t& key, std::string& error);

// Receives the progress text collected so far.
using TOutputCallback = void (*)(const char* text);

// The progress log of the run, one line per message: a text stream that
// keeps what is written to it until flushLog hands it on. While a run has an
// output callback, it hands each line on as soon as the line's break is
// written, so that a reader (a terminal, a pipe, a log file) sees each step
// when it starts, not when it ends: a real module's erase or reboot takes
// seconds.
class TLogStream : public std::ostream {
public:
    TLogStream();
    TLogStream(const TLogStream&) = delete;
    TLogStream& operator=(const TLogStream&) = delete;

    // The text not yet handed on; str(text) replaces it.
    std::string str() const { return m_Buffer.Text; }
    void str(const std::string& text) { m_Buffer.Text = text; }
    // From now on every completed line goes to `output` at once; null: kept
    // until flushLog.
    void ForwardLines(TOutputCallback output) { m_Buffer.Forward = output; }

private:
    struct TBuffer : std::streambuf {
        std::string Text;
        TOutputCallback Forward = nullptr;

        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        void HandOnLines();
    };
    TBuffer m_Buffer;
};

// Kept as every process-wide object is (platform/process_wide.h).
TLogStream& logStream();
void ResetLogStream();
// Hands the collected text to the callback (without one, to the debug
// output) and empties the log.
void flushLog(TOutputCallback output);

// What the operator is told after a failed run about the module's state
// and the one command that completes the flash, one line each.
// A module that refused the reboot into its loader because it is in it
// already, with no valid application to start:
constexpr const char* kAlreadyInLoaderAdvice =
    "The module is already in its loader (an interrupted flash leaves it there): run the same command again with "
    "the keyword ready.";
// A module whose loader took the reboot key to start its application, its
// flash and module CRC agreeing (a flash stopped after its new CRC was
// written, or before its erase, leaves it so):
constexpr const char* kStartedApplicationAdvice =
    "The module has started its application instead of its loader (its flash matches its module CRC, as a flash "
    "stopped after writing the new CRC or before the erase leaves it): run the same command again.";
// `ready` given, but the module runs its application:
constexpr const char* kRunsApplicationAdvice =
    "The module runs its application, not its loader: run the same command again without the keyword ready.";
// A run stopped by a termination signal, by where the module is then:
constexpr const char* kStoppedInLoaderAdvice =
    "The module waits in its loader: run the same command again with the keyword ready.";
constexpr const char* kStoppedInLoaderWithReadyAdvice = "The module waits in its loader: run the same command again.";
constexpr const char* kStoppedInApplicationAdvice = "The module runs its application: run the same command again.";
// What a run stopped before any change says in place of an error.
constexpr const char* kStoppedBeforeAnyChangeLine = "Stopped before any change: the module's flash is as it was.";

// Runs a flash of `file` into `node`; returns the error code (TFlashError).
// `advice`, when given, receives what the operator can do about the run's
// failure: one line, empty when the run has none.
//
// A termination signal the program caught stops the run where the module is
// safe. Before the erase of the first chip the flash is as it was, and the
// run answers StoppedBeforeAnyChange; later it answers the code of the step
// it stopped at.
//
// A dry run changes nothing in the module, and leaves it where it found
// it: once it has rebooted the module into its loader, a termination signal
// waits until the module is back in its application, and a step that fails
// there still reboots it into its application before the run ends (unless
// `staycan` asked to stay).
int flashModule(std::uint32_t flags, int node, const std::string& file, TOutputCallback output, std::uint8_t dryRun,
                std::string* advice = nullptr);

// "ErrNone" .. "ErrVersionAfter", "StoppedBeforeAnyChange", "Unknown Error"
// for any other code.
const char* errorName(int code);
