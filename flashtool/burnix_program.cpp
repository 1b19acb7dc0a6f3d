#include "flashtool/burnix_program.h"

#include "flashtool/flash_procedure.h"
#include "platform/termination_signal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The null device: a run without a file argument reads an empty file.
constexpr const char* kNullDevice = "/dev/null";
constexpr std::size_t kMaxFileName = 260;

void WriteOutput(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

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
    std::fputs("Burnix - CAN module firmware flash utility\n", stdout);
    std::fputs("Built " __DATE__ " " __TIME__ "\n", stdout);
    std::fflush(stdout);

    if (argc < 2) {
        std::fputs("Usage: Burnix.exe nodenum file.bxf [stay|boot|verb|ready|dry]\n", stdout);
        std::fflush(stdout);
        return -1;
    }

    const unsigned node = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0) & 0xFFu);
    if (node == 0 || node > 63) {
        // Named as typed: "abc" or "256" read as node 0 would leave the
        // operator looking for a 0 that was never typed.
        if (std::to_string(node) == argv[1])
            std::fprintf(stderr, "Invalid node number: %u\n", node);
        else
            std::fprintf(stderr, "Invalid node number: %s (read as %u)\n", argv[1], node);
        return -2;
    }

    std::string file = kNullDevice;
    if (argc > 2) {
        file = argv[2];
        if (file.empty() || file.size() > kMaxFileName) {
            std::fputs("Invalid file name.\n", stderr);
            return -3;
        }
    }

    std::uint32_t flags = kDefaultFlashOptions;
    std::uint8_t dryRun = 0;
    for (int i = 3; i < argc; ++i) {
        const TKeyword* k = FindKeyword(argv[i]);
        if (!k) {
            std::fprintf(stderr, "Couldn't parse keyword: %s\n", argv[i]);
            return 4;
        }
        k->apply(flags, dryRun);
    }

    // A logout, Ctrl+C or a closed terminal ends the run where the module is safe, not in the
    // middle of a sector.
    platform::CatchTerminationSignals();
    std::string advice;
    const int result = flashModule(flags, static_cast<int>(node), file, WriteOutput, dryRun, &advice);
    WriteOutput(logStream().str().c_str());
    logStream().str(std::string());
    if (result == StoppedBeforeAnyChange)
        std::fprintf(stderr, "%s\n", kStoppedBeforeAnyChangeLine);
    else if (result != 0)
        std::fprintf(stderr, "Error Encountered: %s\n", errorName(result));
    if (!advice.empty())
        std::fprintf(stderr, "%s\n", advice.c_str());
    return result;
}
