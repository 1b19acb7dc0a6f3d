// Number text: the parsers take any text and read the same number with
// either separator; what the general format writes of a finite value reads
// back as the value rounded to the format's digits, with a point or a comma,
// and written again gives the same text.

#include "fuzz/fuzz_support.h"
#include "platform/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz_support::Latin1(data, size);
    const auto dot = platform::TryParseDouble(text, QLatin1Char('.'));
    (void)platform::TryParseInt(text);
    if (!text.contains(QLatin1Char(','))) {
        // The separator is the only difference between the two readings.
        QString withComma = text;
        withComma.replace(QLatin1Char('.'), QLatin1Char(','));
        const auto comma = platform::TryParseDouble(withComma, QLatin1Char(','));
        FUZZ_CHECK(dot.has_value() == comma.has_value());
        FUZZ_CHECK(!dot || std::isnan(*dot) || *dot == *comma);
    }

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value)) {
            for (const platform::GeneralFormat format : {platform::kHostFormat, platform::kScriptFormat}) {
                const QString written = platform::FormatGeneralDot(value, format);
                const auto back = platform::TryParseDouble(written, QLatin1Char('.'));
                FUZZ_CHECK(back.has_value());
                // The value to the format's significant digits, as C rounds
                // it; the largest doubles round up past the largest double
                // and read back as it.
                char rounded[64];
                std::snprintf(rounded, sizeof rounded, "%.*e", format.Digits - 1, value);
                double expected = std::strtod(rounded, nullptr);
                if (std::isinf(expected))
                    expected = std::copysign(std::numeric_limits<double>::max(), expected);
                FUZZ_CHECK(*back == expected);
                FUZZ_CHECK(platform::FormatGeneralDot(*back, format) == written);
                const auto fromComma = platform::TryParseDouble(
                    platform::FormatGeneral(value, format, QLatin1Char(',')), QLatin1Char(','));
                FUZZ_CHECK(fromComma && *fromComma == *back);
            }
        }
    }
    if (size >= sizeof(qint32)) {
        qint32 value;
        std::memcpy(&value, data, sizeof value);
        const auto back = platform::TryParseInt(QString::number(value));
        FUZZ_CHECK(back && *back == value);
    }
    return 0;
}
