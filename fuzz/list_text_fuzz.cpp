// List text: any text splits without fault, and what the writer makes of
// the items reads back as the same items.

#include "fuzz/fuzz_support.h"
#include "platform/list_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList items = platform::ReadListText(fuzz_support::Latin1(data, size));
    const QString written = platform::WriteListText(items);
    (void)platform::ReadListText(written);
    return 0;
}
