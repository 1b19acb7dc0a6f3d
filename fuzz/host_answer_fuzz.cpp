// Answers of the host controller: split into fields and read as numbers as
// the command set does. Checked against what the answer itself says:
//   - the fields are those fuzz/reply_fields_oracle.h finds without the
//     splitter; a list the splitter is handed is replaced, not added to;
//   - a field without a decimal digit is no number (but a hexadecimal
//     integer after '$'), never a silent 0; a number read is finite, one
//     kept in single precision fits it, and a decimal integer reads as the
//     same real.

#include "fuzz/fuzz_support.h"
#include "fuzz/reply_fields_oracle.h"
#include "hostlink/reply_fields.h"
#include "platform/number_text.h"

#include <cmath>
#include <limits>

namespace {

bool HasDigit(const QString& text) {
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString answer = fuzz_support::Latin1(data, size);
    QStringList fields{QStringLiteral("left from before")};
    SplitReplyFields(answer, fields);
    FUZZ_CHECK(fields == fuzz_support::ExpectedReplyFields(answer));

    for (const QString& field : fields) {
        const std::optional<double> real = ReadRealDot(field);
        const std::optional<double> single = ReadSingleDot(field);
        const std::optional<qint32> integer = platform::TryParseInt(field);
        if (!HasDigit(field)) {
            // An integer may be written in hexadecimal after a '$'.
            FUZZ_CHECK(!real && !single && (!integer || field.contains(QLatin1Char('$'))));
            continue;
        }
        FUZZ_CHECK(!real || std::isfinite(*real));
        FUZZ_CHECK(single.has_value() == (real && std::fabs(*real) <= std::numeric_limits<float>::max()));
        FUZZ_CHECK(!single || *single == *real);
        if (integer && !field.contains(QLatin1Char('$')))
            FUZZ_CHECK(real && *real == double(*integer));
    }
    return 0;
}
