// Writes that fail at any step of the atomic replace or append: the file is
// then byte for byte what it was and nothing is left beside it; a write that
// succeeds leaves exactly what it wrote. The first byte picks the failing step
// (or none), the second the write, the rest is the file's old content.

#include "fuzz/fuzz_support.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int stepChoice = data[0] % 6; // 5: nothing fails
    const int write = data[1] % 4;
    const QByteArray old = fuzz_support::Bytes(data + 2, size - 2);
    const QString path = fuzz_support::InputFile(data + 2, size - 2, "replaced.ini");
    const QDir folder(fuzz_support::WorkFolder());
    const QStringList before = folder.entryList(QDir::Files);

    std::optional<platform::ScopedFileFault> fault;
    if (stepChoice < 5)
        fault.emplace(static_cast<platform::FileStep>(stepChoice), stepChoice == 1 ? ENOSPC : EIO);
    QByteArray expected;
    bool failed = false;
    switch (write) {
    case 0: // a whole new content, the old one reversed
        expected = old;
        std::reverse(expected.begin(), expected.end());
        failed = platform::ReplaceFile(path, expected).Failed();
        break;
    case 1: // a record at the end
        expected = old + "  4006376514.00,0.102\r\n";
        failed = platform::AppendRecord(path, "  4006376514.00,0.102\r\n").Failed();
        break;
    default: // one key of an INI file (content unknown beforehand: checked by reading back)
        try {
            platform::TIniFile ini(path);
            if (write == 2)
                ini.WriteString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QStringLiteral("value"));
            else
                ini.EraseSection(QStringLiteral("Fuzz"));
        } catch (const Exception&) {
            failed = true;
        }
        break;
    }
    FUZZ_CHECK(!failed || stepChoice < 5);
    if (failed) {
        FUZZ_CHECK(fuzz_support::ReadAll(path) == old);
    } else if (write < 2) {
        FUZZ_CHECK(fuzz_support::ReadAll(path) == expected);
    }
    if (!failed && write == 2) {
        fault.reset();
        FUZZ_CHECK(platform::TIniFile(path).ReadString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QString()) ==
                   QLatin1String("value"));
    }
    FUZZ_CHECK(folder.entryList(QDir::Files) == before);
    return 0;
}
