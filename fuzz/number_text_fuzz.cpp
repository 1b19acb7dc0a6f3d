// Number text: the parsers take any text; what the general format writes of
// a finite value reads back.

#include "fuzz/fuzz_support.h"
#include "platform/number_text.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz_support::Latin1(data, size);
    (void)platform::TryParseDouble(text, QLatin1Char('.'));
    (void)platform::TryParseDouble(text, QLatin1Char(','));
    (void)platform::TryParseInt(text);

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value)) {
            for (const platform::GeneralFormat format : {platform::kHostFormat, platform::kScriptFormat}) {
                const QString written = platform::FormatGeneralDot(value, format);
                FUZZ_CHECK(platform::TryParseDouble(written, QLatin1Char('.')).has_value());
            }
        }
    }
    return 0;
}
