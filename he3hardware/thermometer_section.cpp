/*
 * Reads one thermometer section of the configuration file into a TThermometerSection. It tells an
 * absent key from a present one that holds no number, so each case can take its own default. The
 * excitation table is loaded from the companion section, or from a built-in table when that fails.
 */
#include "he3hardware/thermometer_section.h"

#include "platform/ini_file.h"
#include "platform/number_text.h"

#include <exception>

std::optional<QString> SectionValue(const platform::TIniFile& ini, const QString& Section, const char* Key) {
    const QString key = QString::fromLatin1(Key);
    if (!ini.ValueExists(Section, key))
        return std::nullopt;
    return ini.ReadString(Section, key, QString());
}

void TThermometerSection::Read(const platform::TIniFile& ini, const QString& FileName, const QString& Section) {
    auto text = [&](const char* key) { return SectionValue(ini, Section, key); };
    // Absent: nullopt; present: the number, or an empty optional when it is none.
    auto real = [&](const char* key) -> std::optional<std::optional<double>> {
        const auto t = text(key);
        if (!t)
            return std::nullopt;
        return platform::TryParseDoubleDotOrComma(*t);
    };

    if (const auto t = text("InitialSetUp"))
        InitialSetUp = *t;
    const auto min = real("MinimumResistance");
    // Absent and unparsable values both end here: "abc" gives an empty inner optional and so 0.0,
    // just as a missing key does.
    MinimumResistance = min ? min->value_or(0.0) : 0.0;
    const auto max = real("MaximumResistance");
    MaximumResistance = max ? max->value_or(1000000.0) : 1000000.0;
    // An absent key keeps the earlier BaseTemperature; only a present value that does not parse
    // gives 0.3.
    if (const auto v = real("BaseTemperature"))
        BaseTemperature = v->value_or(0.3);

    // Any std::exception while reading the table section leaves the built-in table in its place.
    try {
        Excitation.ReadFromFile(FileName, Section + QStringLiteral(" Excitation Table"), QStringLiteral("Temperature"),
                                QStringLiteral("Excitation"));
    } catch (const std::exception&) {
        Excitation.StringToTable(QStringLiteral("0,0,0 #0 0.1,0.2,1,0.2,2.5,1,3.5,3;"));
    }
}
