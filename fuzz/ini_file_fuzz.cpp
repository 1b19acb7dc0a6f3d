// INI files: any file reads without fault; a write replaces its key (a
// reader then sees the new value) and keeps the number of sections.

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = fuzz_support::InputFile(data, size, "fuzz.ini");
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
