// INI files: any file reads without fault; a UTF-8 byte order mark on the
// first line is no text (the file reads as without it); a write replaces its
// key (a reader then sees the new value) and keeps the number of sections.

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Everything a reader sees of the file: each section with its lines.
QList<QStringList> Seen(const QString& path) {
    platform::TIniFile ini(path);
    QList<QStringList> seen;
    for (const QString& section : ini.ReadSections())
        seen << (QStringList(section) + ini.ReadSectionValues(section));
    return seen;
}

// The file with a byte order mark before its first line and without one read
// alike (the mark is taken off an input that has it, put on one that has not).
// Only the first mark is no text: a file that starts with two keeps the
// second as text, so there the two files differ rightly.
void ByteOrderMarkIsNoText(const std::uint8_t* data, std::size_t size, const QString& path) {
    const QByteArray bytes = fuzz_support::Bytes(data, size);
    const bool marked = bytes.startsWith(kByteOrderMark);
    const QByteArray other = marked ? bytes.mid(3) : kByteOrderMark + bytes;
    if ((marked ? other : bytes).startsWith(kByteOrderMark))
        return;
    const QString otherPath = fuzz_support::InputFile(reinterpret_cast<const std::uint8_t*>(other.constData()),
                                                      std::size_t(other.size()), "fuzz-mark.ini");
    try {
        FUZZ_CHECK(Seen(path) == Seen(otherPath));
    } catch (const Exception&) {
        // A file that cannot be read: nothing to compare.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = fuzz_support::InputFile(data, size, "fuzz.ini");
    ByteOrderMarkIsNoText(data, size, path);
    try {
        platform::TIniFile ini(path);
        const QStringList sections = ini.ReadSections();
        for (const QString& section : sections) {
            for (const QString& key : ini.ReadSection(section)) {
                (void)ini.ReadString(section, key, QString());
                (void)ini.ReadFloat(section, key, 0.0);
                (void)ini.ReadInteger(section, key, 0);
            }
            (void)ini.ReadSectionValues(section);
        }
        // Rewrite the first key of the first section with blanks around its
        // name: the key is replaced, not added a second time.
        for (const QString& section : sections) {
            const QStringList keys = ini.ReadSection(section);
            if (keys.isEmpty())
                continue;
            ini.WriteString(section, QLatin1Char(' ') + keys.first() + QLatin1Char(' '), QStringLiteral("fuzzed"));
            FUZZ_CHECK(ini.ReadString(section, keys.first(), QString()) == QLatin1String("fuzzed"));
            FUZZ_CHECK(ini.ReadSection(section).size() == keys.size());
            FUZZ_CHECK(ini.ReadSections().size() == sections.size());
            break;
        }
    } catch (const Exception&) {
        // Refusals (a name that would add a line, an unreadable file) are answers.
    }
    return 0;
}
