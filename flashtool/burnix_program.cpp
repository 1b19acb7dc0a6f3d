#include "flashtool/burnix_program.h"

#include "flashtool/burnix_output.h"
#include "flashtool/flash_procedure.h"
#include "platform/termination_signal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The null device: a run without a file argument reads an empty file.
constexpr const char* kNullDevice = "/dev/null";
constexpr std::size_t kMaxFileName = 260;

// The run's standard output and standard error, for the flash's output
// callback.
flashtool::TBurnixOutput* g_Output = nullptr;

void WriteOutput(const char* text) { g_Output->Out(text); }

struct TKeyword {
    const char* word;
    void (*apply)(std::uint32_t& flags, std::uint8_t& dryRun);
};

const TKeyword kKeywords[] = {
    {"bootapp", [](std::uint32_t& f, std::uint8_t&) { f |= kOptBootApp; }},
    {"staycan", [](std::uint32_t& f, std::uint8_t&) { f &= ~kOptBootAppByte; }},
    {"verbose", [](std::uint32_t& f, std::uint8_t&) { f |= kOptVerbose; }},
    {"skipchk", [](std::uint32_t& f, std::uint8_t&) { f |= kOptSkipChk; }},
    {"ready", [](std::uint32_t& f, std::uint8_t&) { f &= ~kOptRebootToLoaderByte; }},
    {"dryrun", [](std::uint32_t&, std::uint8_t& d) { d = 1; }},
};

// Keywords count by their first three characters, the first match deciding.
const TKeyword* FindKeyword(const char* arg) {
    if (std::strlen(arg) < 3)
        return nullptr;
    for (const TKeyword& k : kKeywords)
        if (std::strncmp(arg, k.word, 3) == 0)
            return &k;
    return nullptr;
}

} // namespace

int BurnixMain(int argc, char** argv) {
    // A reader that went away (a closed tee) is a failed write the output
    // says, never the end of the program in the middle of a flash.
    std::signal(SIGPIPE, SIG_IGN);
    flashtool::TBurnixOutput output;
    g_Output = &output;
    struct TDone {
        ~TDone() { g_Output = nullptr; }
    } done;

    output.Out("Burnix - CAN module firmware flash utility\n");
    output.Out("Built " __DATE__ " " __TIME__ "\n");

    if (argc < 2) {
        output.Out("Usage: Burnix.exe nodenum file.bxf [stay|boot|verb|ready|dry]\n");
        return -1;
    }

    const unsigned node = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0) & 0xFFu);
    if (node == 0 || node > 63) {
        // Named as typed: "abc" or "256" read as node 0 would leave the
        // operator looking for a 0 that was never typed.
        if (std::to_string(node) == argv[1])
            output.Err("Invalid node number: " + std::to_string(node) + "\n");
        else
            output.Err(std::string("Invalid node number: ") + argv[1] + " (read as " + std::to_string(node) + ")\n");
        return -2;
    }

    std::string file = kNullDevice;
    if (argc > 2) {
        file = argv[2];
        if (file.empty() || file.size() > kMaxFileName) {
            output.Err("Invalid file name.\n");
            return -3;
        }
    }

    std::uint32_t flags = kDefaultFlashOptions;
    std::uint8_t dryRun = 0;
    for (int i = 3; i < argc; ++i) {
        const TKeyword* k = FindKeyword(argv[i]);
        if (!k) {
            output.Err(std::string("Couldn't parse keyword: ") + argv[i] + "\n");
            return 4;
        }
        k->apply(flags, dryRun);
    }

    // A logout, Ctrl+C or a closed terminal ends the run where the module is safe, not in the
    // middle of a sector.
    platform::CatchTerminationSignals();
    std::string advice;
    const int result = flashModule(flags, static_cast<int>(node), file, WriteOutput, dryRun, &advice);
    output.Out(logStream().str());
    logStream().str(std::string());
    if (result == StoppedBeforeAnyChange)
        output.Err(std::string(kStoppedBeforeAnyChangeLine) + "\n");
    else if (result != 0)
        output.Err(std::string("Error Encountered: ") + errorName(result) + "\n");
    if (!advice.empty())
        output.Err(advice + "\n");
    // The flash is over: what the reader has not taken yet is waited for.
    output.Finish();
    return result;
}
