// Answers of the host controller: split into fields and read as numbers as
// the command set does.

#include "fuzz/fuzz_support.h"
#include "hostlink/reply_fields.h"
#include "platform/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QStringList fields;
    SplitReplyFields(fuzz_support::Latin1(data, size), fields);
    for (const QString& field : fields) {
        (void)platform::TryParseDouble(field, QLatin1Char('.'));
        (void)platform::TryParseInt(field);
    }
    return 0;
}
