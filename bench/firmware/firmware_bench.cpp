// Reading a 1 MiB firmware image: the flash utility's scan and chip image
// against objcopy's conversion of the same Intel HEX file to binary.

#include "flashtool/firmware_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets the image size, the chip 0 size and the bytes-processed count of all three benchmarks.
constexpr std::size_t kImageSize = 1024 * 1024;

// One data record per 16 bytes, an extended linear address record per 64 KiB.
std::string MakeHexFile() {
    // A 16-byte data record takes 45 characters: 9 of header, 32 of data, 2 of checksum and 2 of
    // CRLF. That is about 2.8 per byte, so three per byte covers the 16 address records and the
    // end record too.
    std::string out;
    out.reserve(kImageSize * 3);
    char line[64];
    // Sums count, both address bytes, type and data. The checksum is the two's complement of the
    // low byte, so all bytes of a record sum to 0 mod 256. Example: the end record (count 0,
    // address 0, type 1) sums to 1 and gets checksum 0xFF.
    auto record = [&](unsigned type, unsigned address, const unsigned char* data, unsigned count) {
        unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
        // Only the low 16 address bits go in the record; the upper bits travel in the type 4
        // records.
        int n = std::snprintf(line, sizeof line, ":%02X%04X%02X", count, address & 0xFFFF, type);
        out.append(line, static_cast<std::size_t>(n));
        for (unsigned i = 0; i < count; ++i) {
            n = std::snprintf(line, sizeof line, "%02X", data[i]);
            out.append(line, static_cast<std::size_t>(n));
            sum += data[i];
        }
        // The outer & 0xFF turns a low sum byte of 0 into checksum 00 instead of 100.
        n = std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out.append(line, static_cast<std::size_t>(n));
    };
    unsigned char bytes[16];
    // A fixed seed, so every run writes the same bytes and the bytes differ from record to record.
    std::uint32_t state = 12345;
    for (std::size_t offset = 0; offset < kImageSize; offset += 16) {
        // Emits 16 extended linear address records carrying offset >> 16 big-endian. At 0x30000
        // the record's data is 00 03.
        if (offset % 0x10000 == 0) {
            const unsigned char upper[2] = {static_cast<unsigned char>(offset >> 24),
                                            static_cast<unsigned char>(offset >> 16)};
            record(4, 0, upper, 2);
        }
        for (auto& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<unsigned char>(state >> 16);
        }
        record(0, static_cast<unsigned>(offset), bytes, 16);
    }
    // The end-of-file record closes the image.
    record(1, 0, nullptr, 0);
    return out;
}

// The constructor makes a unique folder under /tmp and writes the image once. The destructor
// removes the image and objcopy's output first, because rmdir removes only an empty folder.
struct HexFile {
    HexFile() {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. With no
        // folder no benchmark can run, hence the abort.
        char dir[] = "/tmp/quelvo-firmware-bench-XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        folder = dir;
        path = folder + "/image.bxf";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before any benchmark reads it.
        std::ofstream(path, std::ios::binary) << MakeHexFile();
    }
    ~HexFile() {
        std::remove(path.c_str());
        std::remove((folder + "/image.bin").c_str());
        rmdir(folder.c_str());
    }
    std::string folder, path;
};

// A function-local static: built by the first benchmark that calls it, shared by all of them, and
// destroyed at program exit.
HexFile& File() {
    static HexFile file;
    return file;
}

void BM_ReaderScanAndChipImage(benchmark::State& state) {
    std::ostringstream log;
    TModuleChips chips;
    // 1048576 / 1024 = 1024 KiB, so chip 0 spans the whole image.
    chips.m_iSizeKiB[0] = kImageSize / 1024;
    chips.m_iFillByte[0] = 0xFF;
    for (auto _ : state) {
        TFirmwareFile file(log);
        if (!file.open(File().path) || !file.scanFirmwareFile()) {
            state.SkipWithError("scan failed");
            // Stops at the first failure; SetBytesProcessed still counts only the iterations the
            // loop ran.
            break;
        }
        file.findInfoKeys();
        std::uint32_t crc = 0;
        if (!file.loadChipImage(0, chips, crc)) {
            state.SkipWithError("chip image failed");
            break;
        }
        // Keeps the CRC as an observed result so its computation is not dropped.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ReaderScanAndChipImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader's scan pass alone (the pass every run makes before the chip images).
void BM_ReaderScanOnly(benchmark::State& state) {
    std::ostringstream log;
    for (auto _ : state) {
        TFirmwareFile file(log);
        if (!file.open(File().path) || !file.scanFirmwareFile()) {
            state.SkipWithError("scan failed");
            break;
        }
        // The scan length serves as the observed result that keeps the scan from being optimised
        // away.
        benchmark::DoNotOptimize(file.m_iScanLength);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ReaderScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// objcopy -I ihex -O binary on the same file, process start included.
void BM_ObjcopyIhexToBinary(benchmark::State& state) {
    // The output goes into the HexFile folder, so its destructor removes it.
    const std::string out = File().folder + "/image.bin";
    for (auto _ : state) {
        // Forks once per iteration, so process start counts in the time. The child execs objcopy
        // found through PATH. If exec fails, _exit(127) ends the child without running static
        // destructors, which would otherwise delete the shared HexFile folder.
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("objcopy", "objcopy", "-I", "ihex", "-O", "binary", File().path.c_str(), out.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        // Fails on a failed fork, a failed wait, an abnormal end or a non-zero status. This
        // includes 127 when objcopy could not be started.
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("objcopy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ObjcopyIhexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
